// Base of every report element: tag, attributes, an ordered store of fields,
// parent link, start and stop stamps, log-file offsets and the one generic
// XML serialisation rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/xmlnode.hpp"

#include "platform/framework.hpp"
#include "platform/value.hpp"

namespace ledgra {

using platform::DateTime;
using platform::Duration;
using platform::List;
using platform::Map;
using platform::Nil;
using platform::Tuple;

class LedgraNode;
using NodePtr = std::shared_ptr<LedgraNode>;
class IdIndex;

// A log file that an element's stop could not measure: the path its record
// names and the error that measuring it met.
struct UnmeasuredLog {
    std::string path;
    std::string error;
};

// Static descriptor of an element class: its bare name, its module and its
// base class's descriptor. Exact-kind checks compare descriptors; is-a
// checks use the C++ class hierarchy.
struct NodeKind {
    const char* name;
    const char* module;
    const NodeKind* base;
    // "zorvat.ledgra.infra.LogFile"
    std::string full_name() const;
};

// Declares the descriptor of an element class. Use inside the class body.
#define LEDGRA_NODE_KIND(Class)                   \
public:                                           \
    static const ::ledgra::NodeKind& static_kind(); \
    const ::ledgra::NodeKind& kind() const override { return static_kind(); }

// Defines the descriptor, in the class's source file.
#define LEDGRA_DEFINE_NODE_KIND(Class, Module, Base)                        \
    const ::ledgra::NodeKind& Class::static_kind() {                        \
        static const ::ledgra::NodeKind k{#Class, Module, &Base::static_kind()}; \
        return k;                                                           \
    }

// A field name whose shared copy is looked up once. Code that reads the
// same fields of many elements (a report walk) keeps one as a static and
// finds fields by it, without looking the name's text up on every read.
class FieldName {
public:
    explicit FieldName(std::string_view name);
    std::string_view text() const { return *interned_; }

private:
    friend class LedgraNode;
    const std::string* interned_;
};

class LedgraNode : public platform::Object {
public:
    struct Field {
        const std::string* name;  // interned
        Value value;
    };

    static constexpr std::string_view NO_VALUE = "NA";
    static constexpr std::string_view NO_TAG = "notag";
    static constexpr std::string_view DEFAULT_DATE_FORMAT = "%Y-%m-%dT%H:%M:%S";

    LedgraNode();
    LedgraNode(const LedgraNode&) = delete;
    LedgraNode& operator=(const LedgraNode&) = delete;
    ~LedgraNode() override;

    static const NodeKind& static_kind();
    virtual const NodeKind& kind() const { return static_kind(); }

    NodePtr self() { return std::static_pointer_cast<LedgraNode>(shared_from_this()); }

    // ---- tag and attributes ----
    std::string tag{NO_TAG};
    std::optional<Map> attrs;  // none unless the class sets a map
    Map& ensure_attrs();

    // ---- the field store (first-assignment order) ----
    bool has(std::string_view name) const;
    const Value* find(std::string_view name) const;
    const Value* find(const FieldName& name) const;
    Value* find(std::string_view name);
    // The field's value; AttributeError when the element has no such field.
    const Value& get(std::string_view name) const;
    const Value& get(const FieldName& name) const;
    Value& ref(std::string_view name);
    // Sets a field; the first assignment fixes its place in the order.
    void set(std::string_view name, Value value);
    // Sets a child record that most elements keep at its defaults. Until
    // the element first reaches the field through this store (find, get,
    // get_node, fields...), the field holds one instance that `make` gave
    // for every element, which the XML writer writes as it is; that first
    // reach gives the element its own record from `make`. The record's own
    // fields must all be plain (set). When the element stops, each such
    // record that holds plain values only and that nothing else holds is
    // kept as the tuple of its values until it is reached again.
    using RecordMaker = NodePtr (*)();
    void set_on_first_use(std::string_view name, RecordMaker make);
    // The field as an element of class T, or null.
    template <class T = LedgraNode>
    std::shared_ptr<T> get_node(std::string_view name) const;
    // Field `field` of the record in field `record`, read where the record
    // is kept: the element's own, the shared one, or the tuple of its values
    // once the element stopped. Unlike get_node, it never makes the record
    // the element's own, so that a walk over many stopped elements neither
    // allocates nor scatters records. `record` is null when the field holds
    // no element (for a tuple: the shared record it stands for), `value`
    // when the record has no such field; AttributeError when the element
    // has no field `record`.
    struct RecordField {
        const LedgraNode* record;
        const Value* value;
    };
    RecordField record_field(const FieldName& record, const FieldName& field) const;
    // The field as a list; AttributeError when absent, TypeError when not a list.
    List& list(std::string_view name);
    // Every field, each record the element's own.
    const std::vector<Field>& fields() const;
    // Every field as stored, for walks that must leave the tree as it is
    // (counting, measuring): where `holds_stand_in(i)`, field i holds the
    // shared record, or the tuple of its values, for a record not used yet.
    const std::vector<Field>& stored_fields() const { return fields_; }
    bool holds_stand_in(size_t index) const { return index < 32 && (shared_records_ >> index & 1) != 0; }

    // Hints that the element's field store, or the element held in field
    // `name` (for a packed record: its values), is read soon. A walk over
    // many elements asks a few elements ahead: reading a large tree waits on
    // memory more than it computes. Neither changes anything, a record not
    // used yet included.
    void prefetch_fields() const;
    void prefetch_element(const FieldName& name) const;
    // The field store of the element held in field `name`, once that
    // element's first lines have come.
    void prefetch_element_fields(const FieldName& name) const;
    // The same for an element not yet known to be one: its first lines.
    static void prefetch_object(const platform::Object* object);

    // ---- look-up by id ----
    // The id index of the child list `name`, made on its first use.
    IdIndex& id_index(std::string_view name) const;
    // Set once an id index has taken this element in, so that a change of
    // its id makes the indexes look again.
    mutable bool listed_by_id = false;

    // ---- parent, flags, time ----
    virtual void set_parent(const NodePtr& parent);
    virtual NodePtr get_parent() const;
    virtual void start();
    virtual void stop();
    virtual bool isstarted() const { return isstarted_; }
    virtual bool isstopped() const { return isstopped_; }

    // ---- log file ----
    virtual Value get_logging_mode() const;
    virtual void start_logfile(const std::string& filepath);
    // Records the log's size at the stop. A log that cannot be measured is
    // recorded as not measured (-1 minus begin); a testcase or subtest hands
    // it back, with the error, for its stop request to log (elements do not
    // log), every other element gives none.
    virtual std::optional<UnmeasuredLog> stop_logfile();
    virtual NodePtr get_logfile() const;
    virtual std::string get_logfilepath() const;

    // ---- names ----
    virtual std::string _get_type_as_str() const;
    virtual std::string ctx_name() const { return _get_type_as_str(); }
    std::string repr() const override { return _get_type_as_str(); }
    bool is_element() const final { return true; }
    virtual bool less_than(const LedgraNode& other) const;

    // ---- XML ----
    virtual std::string get_tag() const { return tag; }
    virtual const std::optional<Map>& get_attrs() const { return attrs; }
    // The fixed child order of the class, or the field names in the order
    // they were first set.
    virtual std::vector<std::string_view> get_children() const;
    // The value written for a name of `get_children()`: the field of that
    // name as stored (a record not used yet is the shared one, which only
    // the writer may see); classes whose `children` name a derived
    // attribute override it.
    virtual const Value& child_value(std::string_view name) const;
    Map get_unicode_attrs() const;
    virtual void generate_dom(platform::XmlNode parent);
    virtual platform::XmlNode generate_simple_elt_dom(platform::XmlNode parent, std::string_view child);
    virtual std::string_view date_format() const { return DEFAULT_DATE_FORMAT; }

protected:
    // Classes with a fixed child order point this at their static list.
    const std::vector<std::string>* children_ = nullptr;

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> make_node(Args&&... args);

    struct IdIndexes;
    static constexpr size_t NO_FIELD = static_cast<size_t>(-1);
    size_t index_of(std::string_view name) const;
    size_t index_of(const std::string* interned) const;
    // Stores `value` in the field named `key`, found at `index` or new when
    // that is NO_FIELD; returns the field's index.
    size_t put(const std::string* key, size_t index, Value value);
    // The field at `index`, its record made the element's own if the field
    // held a stand-in.
    Value& own_value(size_t index) const;
    // The record a field of this store holds, for writing: its own, the
    // shared one, or one made for the moment from its tuple; null for
    // other values.
    NodePtr written_record(const Value& value) const;
    // Keeps each own record that has the form of a shared one, holds plain
    // values and that nothing else holds as the tuple of its values.
    void pack_records();
    // Drops the room the constructor's pushes left over.
    void fit_fields() { fields_.shrink_to_fit(); }
    // Room for the fields the next element's constructor, on this thread, is
    // expected to set, so that its store is allocated once.
    static thread_local size_t expected_fields_;

    // Reading a field may replace a shared record by the element's own.
    mutable std::vector<Field> fields_;
    mutable std::unique_ptr<IdIndexes> id_indexes_;  // none until a list is looked up by id
    std::weak_ptr<LedgraNode> parent_;
    // Bit i: field i holds a stand-in for its record, the shared one or the
    // tuple of its values (a record set past the 32nd field is made at once).
    mutable uint32_t shared_records_ = 0;
    bool isstarted_ = false;
    bool isstopped_ = false;
};

// Whether class T declares its own kind (LEDGRA_NODE_KIND), so that an
// element's kind tells whether it is a T.
template <class T>
constexpr bool declares_own_kind = std::is_same_v<decltype(&T::kind), const NodeKind& (T::*)() const>;

// `object` as an element of class T, or null. Elements are told by their
// kind chain, a few loads, where dynamic_cast across the element libraries
// compares type names; classes without a kind of their own (tests') still
// use dynamic_cast.
template <class T = LedgraNode>
const T* element_cast(const platform::Object* object) {
    if (!object || !object->is_element()) return nullptr;
    const auto* node = static_cast<const LedgraNode*>(object);
    if constexpr (std::is_same_v<T, LedgraNode>) {
        return node;
    } else if constexpr (declares_own_kind<T>) {
        for (const NodeKind* k = &node->kind(); k; k = k->base)
            if (k == &T::static_kind()) return static_cast<const T*>(node);
        return nullptr;
    } else {
        return dynamic_cast<const T*>(node);
    }
}

// The element a value holds as class T, or null; no reference is taken.
template <class T = LedgraNode>
const T* element_of(const Value& value) {
    return value.is_node() ? element_cast<T>(value.as_object().get()) : nullptr;
}

// `node` as an element of class T, sharing its ownership, or null.
template <class T>
std::shared_ptr<T> node_cast(const std::shared_ptr<LedgraNode>& node) {
    return element_cast<T>(node.get()) ? std::static_pointer_cast<T>(node) : nullptr;
}

template <class T>
std::shared_ptr<T> LedgraNode::get_node(std::string_view name) const {
    const Value* v = find(name);
    if (!v || !element_of<T>(*v)) return nullptr;
    return std::static_pointer_cast<T>(v->as_object());
}

// Text for a simple XML child: booleans as 1/0, dates with the element's
// date format, durations as run times, none as "".
std::string simple_child_text(const Value& value, std::string_view date_format);

// A whole number from an integer or its text (`read_whole_number`: blanks
// either side, one optional sign straight before ASCII digits), as log
// offsets set by clients are read.
int64_t whole_number(const Value& v);

// A log offset as the answers take it: a truth value a
// client set counts as 1 or 0, as `whole_number` reads it; any other value
// as stored.
Value log_offset(const Value& v);

// A log file's size when an element stops, or -1 (not measured) when it
// cannot be read; `why` then takes the error, for a caller that reports it.
int64_t log_end(const std::string& path, std::string* why = nullptr);

// A log record's size: `end` (a file's size, or -1 when it has none) minus
// the whole number `begin`; ValueError when the difference leaves 64 bits.
int64_t log_size(int64_t end, const Value& begin);

// Builds an element held by shared pointer, as every element must be, its
// field store no larger than the fields its constructor set. The store
// starts with room for as many fields as the class's last element had.
template <class T, class... Args>
std::shared_ptr<T> make_node(Args&&... args) {
    static std::atomic<size_t> fields_set{0};
    LedgraNode::expected_fields_ = fields_set.load(std::memory_order_relaxed);
    auto node = std::make_shared<T>(std::forward<Args>(args)...);
    node->fit_fields();
    fields_set.store(node->fields_.size(), std::memory_order_relaxed);
    return node;
}

// A default record of class T, as `set_on_first_use` makes them.
template <class T>
NodePtr make_record() {
    return make_node<T>();
}

}  // namespace ledgra

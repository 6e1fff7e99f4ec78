#include "toplevel/ledgranode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/number_text.hpp"
#include "toplevel/id_index.hpp"

namespace ledgra {

namespace {

// Field names are few and repeat across hundreds of thousands of elements:
// each element stores a pointer to one shared copy, and fields are found by
// comparing those pointers. The shared table is locked; a small cache in
// front of it, read without the lock, serves the names used over and over.
// Any copy a cache slot holds is a valid one (copies never move nor go), so
// a hit needs only the comparison of its text.
class FieldNames {
public:
    // The shared copy of `name`, made on its first use.
    static const std::string* intern(std::string_view name) { return look_up(name, true); }
    // The shared copy of `name`, or null when no field was ever given that
    // name: a look-up of a name that nothing set (a client's, say) adds
    // nothing to the table.
    static const std::string* known(std::string_view name) { return look_up(name, false); }

private:
    static const std::string* look_up(std::string_view name, bool add) {
        static std::array<std::atomic<const std::string*>, 256> recent{};
        std::atomic<const std::string*>& slot = recent[slot_of(name)];
        const std::string* cached = slot.load(std::memory_order_acquire);
        if (cached && *cached == name) return cached;
        const std::string* shared = in_table(name, add);
        if (shared) slot.store(shared, std::memory_order_release);
        return shared;
    }

    static const std::string* in_table(std::string_view name, bool add) {
        static std::mutex mutex;
        static std::unordered_set<std::string> names;
        std::lock_guard lock(mutex);
        std::string key(name);
        auto it = names.find(key);
        if (it != names.end()) return &*it;
        return add ? &*names.insert(std::move(key)).first : nullptr;
    }

    // One of the cache's 256 slots, from the name's length and three of its
    // bytes: field names differ there, and this is cheaper than hashing
    // every byte.
    static size_t slot_of(std::string_view name) {
        if (name.empty()) return 0;
        auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(name[i])); };
        uint32_t h = static_cast<uint32_t>(name.size()) ^ byte(0) << 8 ^ byte(name.size() / 2) << 16 ^
                     byte(name.size() - 1) << 24;
        return (h * 0x9E3779B1u) >> 24;
    }
};

}  // namespace

FieldName::FieldName(std::string_view name) : interned_(FieldNames::intern(name)) {}

std::string NodeKind::full_name() const { return std::string(module) + "." + name; }

const NodeKind& LedgraNode::static_kind() {
    static const NodeKind k{"LedgraNode", "zorvat.ledgra.toplevel.ledgranode", nullptr};
    return k;
}

Map& LedgraNode::ensure_attrs() {
    if (!attrs) attrs.emplace();
    return *attrs;
}

// ---- field store ----

namespace {

// The records that stand for many elements' own until first used, each with
// the maker that gives an element its own.
struct SharedRecord {
    LedgraNode::RecordMaker make;
    NodePtr record;
};

std::mutex shared_records_mutex;
std::vector<SharedRecord>& shared_record_list() {
    static std::vector<SharedRecord> list;
    return list;
}

NodePtr shared_record(LedgraNode::RecordMaker make) {
    auto known = [make]() -> NodePtr {
        for (const auto& entry : shared_record_list())
            if (entry.make == make) return entry.record;
        return nullptr;
    };
    {
        std::lock_guard lock(shared_records_mutex);
        if (NodePtr record = known()) return record;
    }
    NodePtr made = make();  // outside the lock: a maker may make elements
    std::lock_guard lock(shared_records_mutex);
    if (NodePtr record = known()) return record;
    shared_record_list().push_back(SharedRecord{make, made});
    return made;
}

// The maker of the shared record `record`.
LedgraNode::RecordMaker maker_of(const Value& record) {
    const platform::Object* object = record.as_object().get();
    std::lock_guard lock(shared_records_mutex);
    for (const auto& entry : shared_record_list())
        if (entry.record.get() == object) return entry.make;
    throw std::logic_error("a field marked shared holds no shared record");
}

}  // namespace

size_t LedgraNode::index_of(std::string_view name) const {
    const std::string* key = FieldNames::known(name);
    return key ? index_of(key) : NO_FIELD;
}

namespace {

// Where a field name was last found. Elements of one class keep their
// fields in one order, so that place is tried first; a wrong guess (another
// class, a name sharing the slot) only costs the scan it would have cost.
std::atomic<uint32_t>& position_hint(const std::string* interned) {
    static std::array<std::atomic<uint32_t>, 512> hints{};
    auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(interned));
    return hints[(bits * 0x9E3779B97F4A7C15ULL) >> 55];
}

}  // namespace

size_t LedgraNode::index_of(const std::string* interned) const {
    std::atomic<uint32_t>& hint = position_hint(interned);
    const size_t guess = hint.load(std::memory_order_relaxed);
    if (guess < fields_.size() && fields_[guess].name == interned) return guess;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name == interned) {
            hint.store(static_cast<uint32_t>(i), std::memory_order_relaxed);
            return i;
        }
    }
    return NO_FIELD;
}

namespace {

// A packed record is a tuple: the index of its shared record's entry, then
// its attribute values and its field values in the shared record's order.
// Entries are never removed, so the shared record outlives the lock: no
// reference to it is taken.
struct SharedEntry {
    LedgraNode::RecordMaker make;
    const LedgraNode* record;
};
SharedEntry entry_of(const Tuple& packed) {
    std::lock_guard lock(shared_records_mutex);
    const SharedRecord& entry = shared_record_list().at(static_cast<size_t>(packed.items.at(0).as_int()));
    return {entry.make, entry.record.get()};
}

NodePtr unpacked(const Value& packed) {
    const auto& items = packed.as_tuple().items;
    NodePtr record = entry_of(packed.as_tuple()).make();
    size_t next = 1;
    if (record->attrs)
        for (auto& attr : *record->attrs) attr.second = items.at(next++);
    for (size_t i = 0; i < record->fields().size(); ++i) record->set(*record->fields()[i].name, items.at(next++));
    return record;
}

bool plain(const Value& v) { return !v.is_node() && !v.is_list() && !v.is_tuple() && !v.is_map(); }

}  // namespace

LedgraNode::RecordField LedgraNode::record_field(const FieldName& record, const FieldName& field) const {
    const size_t i = index_of(record.interned_);
    if (i == NO_FIELD) get(record);  // the missing field's error
    const Value& stored = fields_[i].value;
    if (holds_stand_in(i) && stored.is_tuple()) {
        // The tuple holds the attributes, then the fields in the shared record's order.
        const auto& items = stored.as_tuple().items;
        const LedgraNode& model = *entry_of(stored.as_tuple()).record;
        const size_t f = model.index_of(field.interned_);
        if (f == NO_FIELD) return {&model, nullptr};
        return {&model, &items.at(1 + (model.attrs ? model.attrs->size() : 0) + f)};
    }
    const LedgraNode* node = element_of(stored);
    return {node, node ? node->find(field) : nullptr};
}

Value& LedgraNode::own_value(size_t index) const {
    Value& value = fields_[index].value;
    if (holds_stand_in(index)) {
        value = value.is_tuple() ? unpacked(value) : maker_of(value)();
        shared_records_ &= ~(uint32_t{1} << index);
    }
    return value;
}

NodePtr LedgraNode::written_record(const Value& value) const {
    if (value.is_node()) return value.node_as<LedgraNode>();
    if (!value.is_tuple()) return nullptr;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (&fields_[i].value == &value && holds_stand_in(i)) return unpacked(value);
    return nullptr;
}

void LedgraNode::pack_records() {
    std::lock_guard lock(shared_records_mutex);
    const auto& entries = shared_record_list();
    for (size_t i = 0; i < fields_.size() && i < 32; ++i) {
        Value& value = fields_[i].value;
        if (holds_stand_in(i) || !value.is_node() || value.as_object().use_count() != 1) continue;
        const LedgraNode* record = element_cast(value.as_object().get());
        for (size_t e = 0; record && e < entries.size(); ++e) {
            const LedgraNode& model = *entries[e].record;
            if (&record->kind() != &model.kind() || record->tag != model.tag || record->isstarted_ ||
                record->isstopped_ || record->id_indexes_ || record->get_parent() ||
                record->attrs.has_value() != model.attrs.has_value() || record->fields_.size() != model.fields_.size())
                continue;
            Tuple packed;
            packed.items.reserve(1 + (record->attrs ? record->attrs->size() : 0) + record->fields_.size());
            packed.items.emplace_back(static_cast<int64_t>(e));
            bool fits = true;
            if (record->attrs) {
                fits = record->attrs->size() == model.attrs->size();
                for (auto a = record->attrs->begin(), m = model.attrs->begin(); fits && a != record->attrs->end(); ++a, ++m) {
                    fits = a->first == m->first && plain(a->second);
                    packed.items.push_back(a->second);
                }
            }
            for (size_t f = 0; fits && f < record->fields_.size(); ++f) {
                fits = record->fields_[f].name == model.fields_[f].name && plain(record->fields_[f].value) &&
                       !record->holds_stand_in(f);
                packed.items.push_back(record->fields_[f].value);
            }
            if (!fits) continue;
            value = std::move(packed);
            shared_records_ |= uint32_t{1} << i;
            break;
        }
    }
}

const Value* LedgraNode::find(std::string_view name) const {
    size_t i = index_of(name);
    return i == NO_FIELD ? nullptr : &own_value(i);
}

const Value* LedgraNode::find(const FieldName& name) const {
    size_t i = index_of(name.interned_);
    return i == NO_FIELD ? nullptr : &own_value(i);
}

Value* LedgraNode::find(std::string_view name) {
    size_t i = index_of(name);
    return i == NO_FIELD ? nullptr : &own_value(i);
}

bool LedgraNode::has(std::string_view name) const { return index_of(name) != NO_FIELD; }

const Value& LedgraNode::get(std::string_view name) const {
    if (const Value* v = find(name)) return *v;
    throw platform::AttributeError("'" + _get_type_as_str() + "' object has no attribute '" + std::string(name) + "'");
}

const Value& LedgraNode::get(const FieldName& name) const {
    if (const Value* v = find(name)) return *v;
    return get(name.text());  // the missing field's error
}

Value& LedgraNode::ref(std::string_view name) {
    if (Value* v = find(name)) return *v;
    throw platform::AttributeError("'" + _get_type_as_str() + "' object has no attribute '" + std::string(name) + "'");
}

size_t LedgraNode::put(const std::string* key, size_t index, Value value) {
    if (index == NO_FIELD) {
        fields_.push_back(Field{key, std::move(value)});
        return fields_.size() - 1;
    }
    fields_[index].value = std::move(value);
    return index;
}

void LedgraNode::set(std::string_view name, Value value) {
    const std::string* key = FieldNames::intern(name);
    const size_t i = put(key, index_of(key), std::move(value));
    if (i < 32) shared_records_ &= ~(uint32_t{1} << i);
}

void LedgraNode::set_on_first_use(std::string_view name, RecordMaker make) {
    const std::string* key = FieldNames::intern(name);
    const size_t i = index_of(key);
    const size_t place = i == NO_FIELD ? fields_.size() : i;
    put(key, i, place < 32 ? Value(shared_record(make)) : Value(make()));
    if (place < 32) shared_records_ |= uint32_t{1} << place;
}

const std::vector<LedgraNode::Field>& LedgraNode::fields() const {
    for (size_t i = 0; shared_records_ != 0 && i < fields_.size(); ++i) own_value(i);
    return fields_;
}

namespace {

// Elements keep their field store's handle in their first cache lines.
constexpr size_t PREFETCHED_OBJECT_LINES = 3;
// The stores of report elements are shorter than this.
constexpr size_t PREFETCHED_FIELD_LINES = 16;

}  // namespace

void LedgraNode::prefetch_object(const platform::Object* object) {
    const char* at = reinterpret_cast<const char*>(object);
    for (size_t line = 0; object && line < PREFETCHED_OBJECT_LINES; ++line) __builtin_prefetch(at + 64 * line);
}

void LedgraNode::prefetch_fields() const {
    const char* begin = reinterpret_cast<const char*>(fields_.data());
    const size_t bytes = std::min(fields_.size() * sizeof(Field), 64 * PREFETCHED_FIELD_LINES);
    for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(begin + offset);
}

void LedgraNode::prefetch_element(const FieldName& name) const {
    const size_t i = index_of(name.interned_);
    if (i == NO_FIELD) return;
    const Value& value = fields_[i].value;
    if (value.is_node()) prefetch_object(value.as_object().get());
    // A packed record's values: the first line holds its first few.
    if (holds_stand_in(i) && value.is_tuple()) __builtin_prefetch(value.as_tuple().items.data());
}

void LedgraNode::prefetch_element_fields(const FieldName& name) const {
    const size_t i = index_of(name.interned_);
    if (i == NO_FIELD) return;
    if (const LedgraNode* element = element_of(fields_[i].value)) element->prefetch_fields();
}

const Value& LedgraNode::child_value(std::string_view name) const {
    size_t i = index_of(name);
    if (i == NO_FIELD) return get(name);  // the missing field's error
    return fields_[i].value;
}

List& LedgraNode::list(std::string_view name) { return ref(name).as_list(); }

// ---- look-up by id ----

struct LedgraNode::IdIndexes {
    std::vector<std::pair<const std::string*, IdIndex>> by_list;  // interned list name
};

thread_local size_t LedgraNode::expected_fields_ = 0;

LedgraNode::LedgraNode() {
    fields_.reserve(std::exchange(expected_fields_, 0));
}
LedgraNode::~LedgraNode() = default;

IdIndex& LedgraNode::id_index(std::string_view name) const {
    if (!id_indexes_) id_indexes_ = std::make_unique<IdIndexes>();
    for (auto& [list_name, index] : id_indexes_->by_list)
        if (*list_name == name) return index;
    return id_indexes_->by_list.emplace_back(FieldNames::intern(name), IdIndex()).second;
}

// ---- parent, flags, time ----

void LedgraNode::set_parent(const NodePtr& parent) { parent_ = parent; }

NodePtr LedgraNode::get_parent() const { return parent_.lock(); }

void LedgraNode::start() {
    if (Value* st = find("starttime")) *st = platform::get_time().whole_seconds();
    isstarted_ = true;
}

void LedgraNode::stop() {
    if (Value* sp = find("stoptime")) {
        *sp = platform::get_time();
        if (has("runtime")) {
            const Value& st = get("starttime");
            if (!st.is_datetime()) {
                throw platform::TypeError("unsupported operand type(s) for -: 'datetime' and '" +
                                          std::string(st.kind_name()) + "'");
            }
            DateTime stop_whole = find("stoptime")->as_datetime().whole_seconds();
            set("runtime", stop_whole - st.as_datetime().whole_seconds());
        }
    }
    isstopped_ = true;
    pack_records();
}

// ---- log file ----

Value LedgraNode::get_logging_mode() const {
    const LedgraNode* node = this;
    NodePtr hold;  // keeps the walked ancestor alive
    while (node) {
        if (const Value* mode = node->find("_logging")) return *mode;
        hold = node->get_parent();
        node = hold.get();
    }
    return platform::LoggingMode::SingleFile();
}

NodePtr LedgraNode::get_logfile() const {
    if (const Value* lf = find("logfile")) return lf->node_as<LedgraNode>();
    if (auto info = get_node<LedgraNode>("initinfo")) return info->get_node<LedgraNode>("logfile");
    return nullptr;
}

std::string LedgraNode::get_logfilepath() const {
    NodePtr lf = get_logfile();
    if (!lf) return "";
    const Value* path = lf->find("filepath");
    return path && path->is_text() ? path->as_text() : "";
}

void LedgraNode::start_logfile(const std::string& filepath) {
    NodePtr lf = get_logfile();
    if (!lf) return;
    lf->set("filepath", filepath);
    int64_t begin = 0;
    try {
        begin = platform::get_file_size(filepath);
    } catch (const std::exception&) {
        begin = 0;
    }
    lf->ensure_attrs().set("begin", begin);
}

int64_t whole_number(const Value& v) {
    if (v.is_int() || v.is_bool()) return v.as_int();
    if (!v.is_text()) {
        throw platform::TypeError("int() argument must be a string or a number, not '" +
                                  std::string(v.kind_name()) + "'");
    }
    // The text of a whole number as a counter's is read (read_whole_number);
    // any other text, or one past 64 bits, is refused with int()'s message.
    const std::string& s = v.as_text();
    int64_t n = 0;
    if (platform::read_whole_number(s, n) != std::errc())
        throw platform::ValueError("invalid literal for int() with base 10: " + platform::quote_text(s));
    return n;
}

Value log_offset(const Value& v) { return v.is_bool() ? Value(v.as_int()) : v; }

int64_t log_end(const std::string& path, std::string* why) {
    try {
        return platform::get_file_size(path);
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return -1;
    }
}

int64_t log_size(int64_t end, const Value& begin) {
    int64_t first = whole_number(begin);
    int64_t size = 0;
    if (__builtin_sub_overflow(end, first, &size))
        throw platform::ValueError("log size from byte " + std::to_string(first) + " to byte " +
                                   std::to_string(end) + " does not fit in 64 bits");
    return size;
}

std::optional<UnmeasuredLog> LedgraNode::stop_logfile() {
    {
        NodePtr lf = get_logfile();
        if (!lf) return std::nullopt;
        const Value* path = lf->find("filepath");
        int64_t size = log_end(path && path->is_text() ? path->as_text() : std::string());
        if (!lf->attrs) throw platform::KeyError("begin");
        lf->attrs->set("size", log_size(size, lf->attrs->at("begin")));
    }
    // The log is measured after the stop: the record reached for it is
    // packed again, as the stop left it.
    if (isstopped_) pack_records();
    return std::nullopt;
}

// ---- names ----

std::string LedgraNode::_get_type_as_str() const {
    const NodeKind& k = kind();
    if (k.name == nullptr || *k.name == '\0') return "UnkownLedgraNode";
    return k.name;
}

bool LedgraNode::less_than(const LedgraNode& other) const {
    const Value* a = find("starttime");
    const Value* b = other.find("starttime");
    if (!a || !b) throw platform::AttributeError("starttime");
    if (!a->is_datetime() || !b->is_datetime())
        throw platform::TypeError("'<' not supported between these start times");
    return a->as_datetime() < b->as_datetime();
}

// ---- XML ----

std::vector<std::string_view> LedgraNode::get_children() const {
    std::vector<std::string_view> names;
    if (children_) {
        names.reserve(children_->size());
        for (const auto& n : *children_) names.emplace_back(n);
        return names;
    }
    names.reserve(fields_.size());
    for (const auto& f : fields_) names.emplace_back(*f.name);
    return names;
}

Map LedgraNode::get_unicode_attrs() const {
    Map out;
    const auto& a = get_attrs();
    if (!a) return out;
    for (const auto& [k, v] : *a) out.set(k, platform::text_form(v));
    return out;
}

void LedgraNode::generate_dom(platform::XmlNode parent) {
    Map attributes = get_unicode_attrs();
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    for (const auto& [k, v] : attributes) node.append_attribute(k).set_value(v.as_text());
    for (std::string_view name : get_children()) {
        const Value& value = child_value(name);
        if (value.is_nil()) continue;
        if (auto child = written_record(value)) {
            child->generate_dom(node);
            continue;
        }
        if (value.is_list()) {
            // Copy: a child's serialisation must not invalidate the iteration.
            List items = value.as_list();
            for (const Value& item : items) {
                if (auto child = item.node_as<LedgraNode>()) {
                    child->generate_dom(node);
                } else if (item.is_text()) {
                    generate_simple_elt_dom(node, item.as_text());
                }
            }
            continue;
        }
        generate_simple_elt_dom(node, name);
    }
}

std::string simple_child_text(const Value& value, std::string_view date_format) {
    using K = Value::Kind;
    switch (value.kind()) {
        case K::Bool: return value.as_bool() ? "1" : "0";
        case K::Text: return value.as_text();
        case K::Int: return std::to_string(value.as_int());
        case K::Double: return platform::double_text(value.as_double());
        case K::DateTime: return platform::format_datetime(value.as_datetime(), date_format);
        case K::Duration: return platform::format_timedelta(value.as_duration());
        case K::Nil: return "";
        default: return platform::text_form(value);
    }
}

platform::XmlNode LedgraNode::generate_simple_elt_dom(platform::XmlNode parent, std::string_view child) {
    std::string name(child);
    std::string text = simple_child_text(child_value(name), date_format());
    platform::XmlNode node = parent.append_child(name.c_str());
    if (!text.empty()) node.text().set(text);
    return node;
}

}  // namespace ledgra

// The dynamic value that report elements, request arguments and XML-RPC
// messages are made of, with its one text form and quoted form.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ledgra {

namespace platform {

class Value;

// Base of every object a value can hold by reference (report elements):
// gives the printable form used by the text form.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    virtual std::string repr() const = 0;
    // The printable form appended to `out`; objects that are named often
    // (in every debug record of a report) write it there without a copy.
    virtual void append_repr(std::string& out) const { out += repr(); }
    // Report elements answer true, so that their code can reach an element
    // held here without a dynamic_cast, which compares type names across
    // the element libraries.
    virtual bool is_element() const { return false; }
};
using ObjectPtr = std::shared_ptr<Object>;

struct Nil {
    bool operator==(const Nil&) const = default;
};

// A point in time, microseconds since the Unix epoch, local wall-clock time.
struct DateTime {
    int64_t micros = 0;
    auto operator<=>(const DateTime&) const = default;
    // The same moment with the fraction of a second cut off.
    DateTime whole_seconds() const;
    int microsecond() const;
};

// A length of time in microseconds.
struct Duration {
    int64_t micros = 0;
    auto operator<=>(const Duration&) const = default;
    double total_seconds() const { return static_cast<double>(micros) / 1e6; }
};

inline Duration operator-(DateTime a, DateTime b) { return Duration{a.micros - b.micros}; }

struct Binary {
    std::string bytes;
    bool operator==(const Binary&) const = default;
};

// Enum-like values the system stores (logging mode, strictness, results).
// Type and member names are string literals.
struct EnumValue {
    const char* type = "";  // "LoggingMode"
    const char* name = "";  // "SingleFile"
    int code = 0;
    bool operator==(const EnumValue& o) const { return std::string_view(type) == o.type && code == o.code; }
};

using List = std::vector<Value>;

// A fixed-size sequence (a pair, a tuple): written "(a, b)", never as a list.
struct Tuple {
    std::vector<Value> items;
    bool operator==(const Tuple&) const;
};

// An insertion-ordered map from text to value; setting a key that exists
// replaces its value in place. A map of more than INDEXED_FROM entries keeps
// a hash index of its keys beside the entries, so that look-ups stay
// constant-time however many members a client sends; smaller maps (nearly
// all) are scanned. Keys must not be changed through the iterators.
class Map {
public:
    using Entry = std::pair<std::string, Value>;
    static constexpr size_t INDEXED_FROM = 32;

    Map();
    Map(std::initializer_list<Entry> entries);
    Map(const Map& other);
    Map(Map&&) noexcept;
    Map& operator=(const Map& other);
    Map& operator=(Map&&) noexcept;
    ~Map();

    bool contains(std::string_view key) const;
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Throws KeyError when absent.
    const Value& at(std::string_view key) const;
    Value& operator[](std::string_view key);
    void set(std::string_view key, Value value);
    // Adds an entry at the end without looking for the key: for builders
    // that know the key is new.
    void append_new(std::string key, Value value);
    bool erase(std::string_view key);
    // Room for `count` entries in all.
    void reserve(size_t count);

    // Defined below Value: clang instantiates these bodies at once, and an
    // entry needs the whole Value.
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;
    size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();
    std::vector<std::string> keys() const;

    bool operator==(const Map& other) const;

private:
    struct KeyIndex;
    // The position of `key` among the entries, or size() when absent.
    size_t position(std::string_view key) const;
    // Appends an entry whose key is known to be new.
    Entry& append(std::string key, Value value);
    // Drops the index and makes it afresh when the map is large enough.
    void reindex();

    std::vector<Entry> entries_;
    std::unique_ptr<KeyIndex> index_;  // null while the map is small
};

class Value {
public:
    enum class Kind { Nil, Bool, Int, Double, Text, DateTime, Duration, Binary, Enum, List, Tuple, Map, Node };

    Value() = default;
    Value(Nil) {}
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t{i}) {}
    Value(long i) : v_(int64_t{i}) {}
    Value(long long i) : v_(int64_t{i}) {}
    Value(unsigned i) : v_(int64_t{i}) {}
    Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(DateTime t) : v_(t) {}
    Value(Duration d) : v_(d) {}
    Value(Binary b) : v_(std::move(b)) {}
    Value(EnumValue e) : v_(std::move(e)) {}
    Value(List l) : v_(std::move(l)) {}
    Value(Tuple t) : v_(std::move(t)) {}
    Value(Map m) : v_(std::move(m)) {}
    template <class T>
        requires std::is_base_of_v<Object, T>
    Value(std::shared_ptr<T> n) {
        if (n) v_ = ObjectPtr(std::move(n));
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_nil() const { return kind() == Kind::Nil; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_double() const { return kind() == Kind::Double; }
    bool is_text() const { return kind() == Kind::Text; }
    bool is_datetime() const { return kind() == Kind::DateTime; }
    bool is_duration() const { return kind() == Kind::Duration; }
    bool is_binary() const { return kind() == Kind::Binary; }
    bool is_enum() const { return kind() == Kind::Enum; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_tuple() const { return kind() == Kind::Tuple; }
    bool is_map() const { return kind() == Kind::Map; }
    bool is_node() const { return kind() == Kind::Node; }

    // Typed access; each throws TypeError when the value is of another kind.
    bool as_bool() const;
    int64_t as_int() const;
    double as_double() const;
    const std::string& as_text() const;
    DateTime as_datetime() const;
    Duration as_duration() const;
    const Binary& as_binary() const;
    const EnumValue& as_enum() const;
    const List& as_list() const;
    List& as_list();
    const Tuple& as_tuple() const;
    const Map& as_map() const;
    Map& as_map();
    const ObjectPtr& as_object() const;
    // The held object as T, or null when the value holds none of that class.
    template <class T>
    std::shared_ptr<T> node_as() const {
        return is_node() ? std::dynamic_pointer_cast<T>(as_object()) : nullptr;
    }

    // Python-like truthiness: nil, false, 0, "" and empty containers are false.
    bool truthy() const;

    bool operator==(const Value& other) const;

    // Name of the kind as the system writes it in messages ("str", "int", ...).
    static std::string_view kind_name(Kind k);
    std::string_view kind_name() const { return kind_name(kind()); }

private:
    static double as_double_or_int(const Value& v);
    std::variant<Nil, bool, int64_t, double, std::string, DateTime, Duration, Binary, EnumValue, List, Tuple, Map,
                 ObjectPtr>
        v_;
};

inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline Map::const_iterator Map::begin() const { return entries_.begin(); }
inline Map::const_iterator Map::end() const { return entries_.end(); }
inline Map::iterator Map::begin() { return entries_.begin(); }
inline Map::iterator Map::end() { return entries_.end(); }

// A hash under a key drawn once per process, so that a client cannot pick
// values that all collide; values that compare equal hash alike (numbers by
// their value, whether int, bool or float).
uint64_t keyed_hash(const Value& v);

// The one rule by which values become text (attributes, messages, log lines).
std::string text_form(const Value& v);
// Texts in quotes with backslash escapes; every other kind as its text form.
std::string quoted_form(const Value& v);
std::string quote_text(std::string_view s);
// The same forms appended to `out`, for writers that build one text of many
// values (a log record) without a string per value.
void append_text_form(std::string& out, const Value& v);
void append_text_form(std::string& out, const Map& m);
void append_quoted_form(std::string& out, const Value& v);
void append_quoted_text(std::string& out, std::string_view s);
// A binary value's form, b'...', which is ASCII: Python's repr of bytes.
void append_quoted_bytes(std::string& out, std::string_view bytes);
// Shortest round-trip digits, plain between 1e-4 and 1e16, else exponent form.
std::string double_text(double d);

// Writes the quoted form of `v` ('abc', 5, [1, 'x'], None). GoogleTest finds
// it by argument-dependent look-up, so a failed assertion shows a value, in
// a list or a map too, by its form instead of its bytes; declared here,
// beside the value, so that every translation unit that prints one prints it
// alike.
void PrintTo(const Value& v, std::ostream* os);

}  // namespace platform

using platform::Value;

}  // namespace ledgra

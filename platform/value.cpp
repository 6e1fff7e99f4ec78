/*
 * Implements the dynamic Value, the insertion-ordered Map it can hold, and the Python-style text
 * forms of both. A Map keeps its entries in a vector and looks keys up by scanning; past
 * INDEXED_FROM entries it also keeps a hash index of positions, which must be kept in step with
 * the vector. Value's accessors check the kind and throw TypeError on a mismatch, while equality
 * and keyed_hash follow the same numeric rules so that equal numbers hash alike. The text forms
 * are mutually recursive: a text stands bare on its own but is quoted inside a container.
 */
#include "platform/value.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "platform/byte_scan.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"

namespace ledgra::platform {

// ---- DateTime ----

DateTime DateTime::whole_seconds() const {
    // The remainder takes the sign of the dividend, so times before the epoch need the correction
    // to round down, not towards zero: for micros = -1, frac goes from -1 to 999999 and the result
    // is -1000000.
    int64_t frac = micros % 1000000;
    if (frac < 0) frac += 1000000;
    return DateTime{micros - frac};
}

int DateTime::microsecond() const {
    // The same correction as in whole_seconds() keeps the result within 0 to 999999, so the two
    // parts add up to micros again.
    int64_t frac = micros % 1000000;
    if (frac < 0) frac += 1000000;
    return static_cast<int>(frac);
}

// ---- Tuple and Map ----

bool Tuple::operator==(const Tuple& o) const { return items == o.items; }

namespace {

// SipHash-1-3 under a key drawn once per process: a client cannot pick
// member names that all land in one place of the index and turn its
// look-ups back into scans, as it could with a fixed, unkeyed hash.
class KeyedHash {
public:
    KeyedHash() {
        if (getrandom(key_, sizeof key_, 0) != sizeof key_) {
            // No entropy to be had: still unpredictable from outside.
            key_[0] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            key_[1] = static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL;
        }
    }

    uint64_t operator()(std::string_view text) const {
        uint64_t v0 = key_[0] ^ 0x736f6d6570736575ULL, v1 = key_[1] ^ 0x646f72616e646f6dULL;
        uint64_t v2 = key_[0] ^ 0x6c7967656e657261ULL, v3 = key_[1] ^ 0x7465646279746573ULL;
        auto round = [&] {
            v0 += v1;
            v1 = std::rotl(v1, 13) ^ v0;
            v0 = std::rotl(v0, 32);
            v2 += v3;
            v3 = std::rotl(v3, 16) ^ v2;
            v0 += v3;
            v3 = std::rotl(v3, 21) ^ v0;
            v2 += v1;
            v1 = std::rotl(v1, 17) ^ v2;
            v2 = std::rotl(v2, 32);
        };
        auto absorb = [&](uint64_t word) {
            v3 ^= word;
            round();
            v0 ^= word;
        };
        // Full eight-byte words are absorbed first; what is left is 0 to 7 bytes. A text of 11
        // bytes gives one full word and a tail of 3.
        const size_t whole = text.size() / 8 * 8;
        for (size_t i = 0; i < whole; i += 8) absorb(little_endian(text.substr(i, 8)));
        // The tail fills at most the low seven bytes, which leaves the top byte for the length
        // (modulo 256). The length keeps apart texts that differ only in trailing NUL bytes. This
        // word is absorbed even when the tail is empty.
        absorb(little_endian(text.substr(whole)) | static_cast<uint64_t>(text.size()) << 56);
        v2 ^= 0xff;
        for (int i = 0; i < 3; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static uint64_t little_endian(std::string_view bytes) {
        uint64_t word = 0;
        for (size_t i = 0; i < bytes.size(); ++i) word |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
        return word;
    }
    uint64_t key_[2];
};

// The key is drawn on first use and then shared by the whole process. Map indexes depend on this:
// a copied index is searched with the same hash that placed its entries. Hashes must not be stored
// or compared across processes.
const KeyedHash& key_hash() {
    static const KeyedHash hash;
    return hash;
}

}  // namespace

// The entries' positions by key: open addressing with linear probing in a
// table of a power of two slots, at most half of them used; a slot holds a
// position plus one, 0 when free.
struct Map::KeyIndex {
    std::vector<uint32_t> slots;

    explicit KeyIndex(const std::vector<Entry>& entries) { rebuild(entries); }

    // The slot that holds `key`, else the free slot where it would go.
    size_t slot_of(std::string_view key, const std::vector<Entry>& entries) const {
        // The mask stands in for a modulo and works only because the slot count is a power of two:
        // with 64 slots, a hash of 130 starts at slot 2.
        const size_t mask = slots.size() - 1;
        // The probe wraps round at the end of the table. It ends for an absent key because at
        // least half of the slots are free, which add_last and rebuild see to.
        for (size_t i = key_hash()(key) & mask;; i = (i + 1) & mask)
            if (slots[i] == 0 || entries[slots[i] - 1].first == key) return i;
    }

    // Takes in the last entry, whose key is new.
    void add_last(const std::vector<Entry>& entries) {
        // The new entry must already be in the vector. With 64 slots the 33rd entry (66 > 64)
        // forces a rebuild, which places that entry too.
        if (entries.size() * 2 > slots.size()) return rebuild(entries);
        slots[slot_of(entries.back().first, entries)] = static_cast<uint32_t>(entries.size());
    }

    void rebuild(const std::vector<Entry>& entries) {
        // The table starts at most a quarter full, so it can take in many entries before the next
        // rebuild: 33 entries need 132 slots, rounded up to 256.
        size_t size = 64;
        while (size < entries.size() * 4) size *= 2;
        slots.assign(size, 0);
        // slot_of compares keys only through slots already filled, so the entries can be placed
        // one after another into the cleared table.
        for (size_t i = 0; i < entries.size(); ++i) slots[slot_of(entries[i].first, entries)] = static_cast<uint32_t>(i + 1);
    }
};

Map::Map(std::initializer_list<Entry> entries) {
    // Going through set() keeps keys unique: a key listed twice stays at its first place and takes
    // its last value.
    for (const auto& e : entries) set(e.first, e.second);
}

// The index holds positions, not pointers, so a plain copy of it fits the copied entries without
// rehashing.
Map::Map(const Map& other)
    : entries_(other.entries_), index_(other.index_ ? std::make_unique<KeyIndex>(*other.index_) : nullptr) {}
Map::Map() = default;
Map::Map(Map&&) noexcept = default;
Map& Map::operator=(Map&&) noexcept = default;
Map::~Map() = default;

Map& Map::operator=(const Map& other) {
    // The copy is complete before the old entries go. A failed copy therefore leaves this map as
    // it was, and `other` may even be a map nested inside this one.
    if (this != &other) *this = Map(other);
    return *this;
}

// Returns entries_.size() for an absent key; find() and erase() test for exactly that value.
size_t Map::position(std::string_view key) const {
    if (index_) {
        uint32_t held = index_->slots[index_->slot_of(key, entries_)];
        // A slot holds the position plus one, so 1 means the first entry and 0 means the key is
        // absent.
        return held == 0 ? entries_.size() : held - 1;
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return i;
    return entries_.size();
}

// The key must not be in the map yet; nothing here checks it. The entry goes into the vector first
// because the index reads it from there. The returned reference holds only until the vector grows
// or an entry is erased.
Map::Entry& Map::append(std::string key, Value value) {
    entries_.emplace_back(std::move(key), std::move(value));
    if (index_)
        index_->add_last(entries_);
    else if (entries_.size() > INDEXED_FROM)
        index_ = std::make_unique<KeyIndex>(entries_);
    return entries_.back();
}

// Drops the old index before deciding on a new one, so a map that has shrunk to INDEXED_FROM
// entries or fewer goes back to scanning.
void Map::reindex() {
    index_.reset();
    if (entries_.size() > INDEXED_FROM) index_ = std::make_unique<KeyIndex>(entries_);
}

const Value* Map::find(std::string_view key) const {
    size_t at = position(key);
    return at < entries_.size() ? &entries_[at].second : nullptr;
}

Value* Map::find(std::string_view key) {
    size_t at = position(key);
    return at < entries_.size() ? &entries_[at].second : nullptr;
}

bool Map::contains(std::string_view key) const { return find(key) != nullptr; }

const Value& Map::at(std::string_view key) const {
    if (const Value* v = find(key)) return *v;
    throw KeyError(std::string(key));
}

// A missing key is added with a default Value, so even a mere read through this operator can grow
// the map and invalidate earlier references. Use find() or at() to look without adding.
Value& Map::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    return append(std::string(key), Value()).second;
}

// An existing key keeps its place in the order and only its value changes; a new key goes to the
// end.
void Map::set(std::string_view key, Value value) { (*this)[key] = std::move(value); }

// Skips the look-up that set() makes, so the caller must know that the key is new. Look-ups and
// operator== rely on there being one entry per key.
void Map::append_new(std::string key, Value value) { append(std::move(key), std::move(value)); }

void Map::reserve(size_t count) { entries_.reserve(count); }

// Keeps the order of the remaining entries by moving the later ones down, then rebuilds the index
// if one is needed. The cost of an erase thus grows with the size of the map.
bool Map::erase(std::string_view key) {
    size_t at = position(key);
    if (at == entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    reindex();  // the positions behind it moved
    return true;
}

std::vector<std::string> Map::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

// Order does not matter for equality, as for any mapping.
bool Map::operator==(const Map& other) const {
    // With equal sizes and unique keys, finding each of this map's keys in the other is enough; no
    // second pass the other way is needed.
    if (size() != other.size()) return false;
    for (const auto& e : entries_) {
        const Value* v = other.find(e.first);
        if (!v || !(*v == e.second)) return false;
    }
    return true;
}

// ---- Value ----

namespace {
[[noreturn]] void wrong_kind(const Value& v, std::string_view wanted) {
    throw TypeError(fmt::format("expected {}, got {}", wanted, v.kind_name()));
}
}  // namespace

bool Value::as_bool() const {
    if (!is_bool()) wrong_kind(*this, "bool");
    return std::get<bool>(v_);
}
int64_t Value::as_int() const {
    // A bool reads as 1 or 0. A double is refused, not truncated.
    if (is_bool()) return std::get<bool>(v_) ? 1 : 0;
    if (!is_int()) wrong_kind(*this, "int");
    return std::get<int64_t>(v_);
}
double Value::as_double() const {
    // An int is widened, and beyond 2^53 it may be rounded. A bool is refused here, although
    // as_int() takes it.
    if (is_int()) return static_cast<double>(std::get<int64_t>(v_));
    if (!is_double()) wrong_kind(*this, "float");
    return std::get<double>(v_);
}
// The reference points into this Value, so it must not be used after the Value is assigned or
// destroyed. The same goes for the other accessors that return references.
const std::string& Value::as_text() const {
    if (!is_text()) wrong_kind(*this, "str");
    return std::get<std::string>(v_);
}
DateTime Value::as_datetime() const {
    if (!is_datetime()) wrong_kind(*this, "datetime");
    return std::get<DateTime>(v_);
}
Duration Value::as_duration() const {
    if (!is_duration()) wrong_kind(*this, "timedelta");
    return std::get<Duration>(v_);
}
const Binary& Value::as_binary() const {
    if (!is_binary()) wrong_kind(*this, "bytes");
    return std::get<Binary>(v_);
}
const EnumValue& Value::as_enum() const {
    if (!is_enum()) wrong_kind(*this, "enum");
    return std::get<EnumValue>(v_);
}
const List& Value::as_list() const {
    if (!is_list()) wrong_kind(*this, "list");
    return std::get<List>(v_);
}
List& Value::as_list() {
    if (!is_list()) wrong_kind(*this, "list");
    return std::get<List>(v_);
}
const Tuple& Value::as_tuple() const {
    if (!is_tuple()) wrong_kind(*this, "tuple");
    return std::get<Tuple>(v_);
}
const Map& Value::as_map() const {
    if (!is_map()) wrong_kind(*this, "dict");
    return std::get<Map>(v_);
}
Map& Value::as_map() {
    if (!is_map()) wrong_kind(*this, "dict");
    return std::get<Map>(v_);
}
const ObjectPtr& Value::as_object() const {
    if (!is_node()) wrong_kind(*this, "element");
    return std::get<ObjectPtr>(v_);
}

// Empty texts, bytes and containers count as false, as do zero numbers and durations. Kinds
// without an empty or zero form fall to the default and are true, even an enum whose code is 0.
bool Value::truthy() const {
    switch (kind()) {
        case Kind::Nil: return false;
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Int: return std::get<int64_t>(v_) != 0;
        case Kind::Double: return std::get<double>(v_) != 0.0;
        case Kind::Text: return !std::get<std::string>(v_).empty();
        case Kind::Duration: return std::get<Duration>(v_).micros != 0;
        case Kind::Binary: return !std::get<Binary>(v_).bytes.empty();
        case Kind::List: return !std::get<List>(v_).empty();
        case Kind::Tuple: return !std::get<Tuple>(v_).items.empty();
        case Kind::Map: return !std::get<Map>(v_).empty();
        default: return true;
    }
}

bool Value::operator==(const Value& other) const {
    // Numbers compare by value across int, bool and double, as in the
    // dynamic languages the clients are written in.
    auto numeric = [](const Value& v) { return v.is_int() || v.is_bool() || v.is_double(); };
    if (numeric(*this) && numeric(other)) {
        // One double is enough to compare both sides as doubles, so 1 equals 1.0 and true equals
        // 1.0. Without a double the comparison stays in 64-bit integers, which keeps large
        // neighbouring values apart.
        if (is_double() || other.is_double()) return as_double_or_int(*this) == as_double_or_int(other);
        return as_int() == other.as_int();
    }
    // Outside the numbers, different kinds are never equal: a list and a tuple with the same items
    // differ.
    return v_ == other.v_;
}

// Values that compare equal must hash equal; the reverse does not hold, so a match still has to be
// confirmed with operator==. A change to the equality rules needs the matching change here.
uint64_t keyed_hash(const Value& v) {
    // The kind goes in first, so that equal bytes of different kinds part.
    std::string bytes(1, static_cast<char>(v.kind()));
    auto add_word = [&bytes](uint64_t word) { bytes.append(reinterpret_cast<const char*>(&word), sizeof word); };
    switch (v.kind()) {
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::Double: {
            // Numbers compare as doubles across kinds, so they hash as one.
            double d = v.is_double() ? v.as_double() : static_cast<double>(v.as_int());
            if (d == 0.0) d = 0.0;  // -0.0 equals 0.0
            bytes[0] = static_cast<char>(Value::Kind::Double);
            add_word(std::bit_cast<uint64_t>(d));
            break;
        }
        case Value::Kind::Text: bytes += v.as_text(); break;
        case Value::Kind::DateTime: add_word(static_cast<uint64_t>(v.as_datetime().micros)); break;
        case Value::Kind::Duration: add_word(static_cast<uint64_t>(v.as_duration().micros)); break;
        case Value::Kind::Binary: bytes += v.as_binary().bytes; break;
        case Value::Kind::Enum:
            bytes += v.as_enum().type;
            add_word(static_cast<uint64_t>(v.as_enum().code));
            break;
        case Value::Kind::List:
        case Value::Kind::Tuple:
            // Each item adds its own eight-byte hash, not its raw bytes, so item borders count:
            // ["ab", "c"] and ["a", "bc"] feed different words.
            for (const Value& item : v.is_list() ? v.as_list() : v.as_tuple().items) add_word(keyed_hash(item));
            break;
        // A map's members compare in any order: its size stands for it.
        case Value::Kind::Map: add_word(v.as_map().size()); break;
        case Value::Kind::Node: add_word(reinterpret_cast<uintptr_t>(v.as_object().get())); break;
        case Value::Kind::Nil: break;
    }
    return key_hash()(bytes);
}

// Reads a number of any kind as a double for operator==. It goes through as_int() because that
// also takes a bool, which as_double() refuses.
double Value::as_double_or_int(const Value& v) {
    if (v.is_double()) return std::get<double>(v.v_);
    return static_cast<double>(v.as_int());
}

std::string_view Value::kind_name(Kind k) {
    switch (k) {
        case Kind::Nil: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Double: return "float";
        case Kind::Text: return "str";
        case Kind::DateTime: return "datetime";
        case Kind::Duration: return "timedelta";
        case Kind::Binary: return "bytes";
        case Kind::Enum: return "enum";
        case Kind::List: return "list";
        case Kind::Tuple: return "tuple";
        case Kind::Map: return "dict";
        case Kind::Node: return "element";
    }
    return "unknown";
}

// ---- text forms ----

std::string double_text(double d) {
    // NaN, the infinities and zero leave early, so the digit placement below deals only with
    // finite, non-zero numbers.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 gives 1e-01 and not a long tail of digits.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci is [-]D[.DDD]e[+-]XX
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    int exponent = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out;
    // Plain notation covers exponents -4 to 15: 0.0001 stays as it is while 0.00001 becomes 1e-05,
    // and 1e16 becomes 1e+16.
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            if (static_cast<int>(digits.size()) <= exponent + 1) {
                // All digits lie before the point: 1500 has digits "15" and exponent 3, so two
                // zeros are added and ".0" marks it as a float.
                out = digits + std::string(exponent + 1 - digits.size(), '0') + ".0";
            } else {
                // The point falls inside the digits: 12.5 has digits "125" and exponent 1, so two
                // digits go before it.
                out = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
            }
        } else {
            // 0.00123 has digits "123" and exponent -3, so two zeros follow the point before the
            // digits.
            out = "0." + std::string(-exponent - 1, '0') + digits;
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        // The exponent has a sign and at least two digits: 1.5e-7 is written as 1.5e-07.
        out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    return negative ? "-" + out : out;
}

std::string quote_text(std::string_view s) {
    std::string out;
    append_quoted_text(out, s);
    return out;
}

namespace {

// The quote Python chooses: a double one for a text that holds a single
// quote and no double one, else a single one.
char quote_for(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // A text with both kinds of quote gets single quotes outside, and its own single quotes are
    // then escaped.
    return has_single && !has_double ? '"' : '\'';
}

// A byte that cannot stand as it is inside quotes `q`: the backslash, the
// quote and tab, line feed and carriage return by their escapes, any other
// as \xNN.
void append_byte_escape(std::string& out, unsigned char c, char q) {
    switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c == static_cast<unsigned char>(q)) {
                out += '\\';
                out += static_cast<char>(c);
            } else {
                fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
            }
    }
}

}  // namespace

// Alternates between copying a run that needs no escape and writing one escape, until the text
// ends. Bytes from 0x80 up pass unchanged except for the C1 controls, so other UTF-8 text stays
// readable.
void append_quoted_text(std::string& out, std::string_view s) {
    const char q = quote_for(s);
    auto plain = [q](unsigned char c) { return c >= 0x20 && c != 0x7f && c != '\\' && c != static_cast<unsigned char>(q); };
    // U+0080 to U+009F, the C1 controls, are two bytes in UTF-8: 0xC2 and
    // the code point's own byte. Raw, U+0085 ends a line for many readers
    // and U+009B starts a terminal's control sequence.
    auto c1_control = [s](size_t at) {
        return static_cast<unsigned char>(s[at]) == 0xC2 && at + 1 < s.size() &&
               static_cast<unsigned char>(s[at + 1]) >= 0x80 && static_cast<unsigned char>(s[at + 1]) <= 0x9F;
    };
    out.reserve(out.size() + s.size() + 2);
    out += q;
    // Runs of characters that need no escape go over whole; a long text is
    // searched eight bytes at a time.
    using namespace byte_scan;
    for (size_t i = 0; i < s.size();) {
        size_t run = i;
        for (; run + 8 <= s.size(); run += 8) {
            uint64_t w = word_at(s, run);
            // A hit only hands over to the byte loop below, which makes the exact decision. 0xC2
            // also starts harmless characters, such as the pound sign (C2 A3), and those pass
            // there as part of the run.
            if (has_below(w, 0x20) | has_byte(w, 0x7f) | has_byte(w, 0xC2) | has_byte(w, '\\') |
                has_byte(w, static_cast<unsigned char>(q)))
                break;
        }
        while (run < s.size() && plain(static_cast<unsigned char>(s[run])) && !c1_control(run)) ++run;
        out.append(s, i, run - i);
        if (run == s.size()) break;
        // Both bytes are replaced by one escape that names the code point: C2 85 becomes \x85.
        // Testing this first matters because the lead byte alone would be escaped as \xc2.
        if (c1_control(run)) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(s[run + 1]));
            i = run + 2;
            continue;
        }
        append_byte_escape(out, static_cast<unsigned char>(s[run]), q);
        i = run + 1;
    }
    out += q;
}

// As Python writes a bytes value: the quote chosen as for a text, then
// every byte outside printable ASCII as \xNN (tab, line feed and carriage
// return as \t, \n, \r), so the form is ASCII whatever the bytes are.
void append_quoted_bytes(std::string& out, std::string_view bytes) {
    const char q = quote_for(bytes);
    // Room for the b, the two quotes and the bytes as they are; escapes make the string grow
    // further.
    out.reserve(out.size() + bytes.size() + 3);
    out += 'b';
    out += q;
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != static_cast<unsigned char>(q))
            out += ch;
        else
            append_byte_escape(out, c, q);
    }
    out += q;
}

namespace {
void append_joined_quoted(std::string& out, const std::vector<Value>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_quoted_form(out, items[i]);
    }
}

void append_int(std::string& out, int64_t n) {
    // The longest int64_t, the minimum, takes 20 characters with its sign, so the conversion
    // cannot run out of room.
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

}  // namespace

// Gives what Python's str() would for the common kinds: a text is appended bare, but members of a
// container go through append_quoted_form. The text a is thus written as a, and a list holding it
// as ['a'].
void append_text_form(std::string& out, const Value& v) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::Nil: out += "None"; return;
        case K::Bool: out += v.as_bool() ? "True" : "False"; return;
        case K::Int: append_int(out, v.as_int()); return;
        case K::Double: out += double_text(v.as_double()); return;
        case K::Text: out += v.as_text(); return;
        case K::DateTime: out += format_datetime_text(v.as_datetime()); return;
        case K::Duration: out += format_duration_text(v.as_duration()); return;
        case K::Binary: append_quoted_bytes(out, v.as_binary().bytes); return;
        case K::Enum:
            out += v.as_enum().type;
            out += '.';
            out += v.as_enum().name;
            return;
        case K::List:
            out += '[';
            append_joined_quoted(out, v.as_list());
            out += ']';
            return;
        case K::Tuple: {
            const auto& items = v.as_tuple().items;
            out += '(';
            append_joined_quoted(out, items);
            // A tuple of one item keeps a trailing comma, as in (1,), which tells it from a value
            // in parentheses; an empty one is ().
            out += items.size() == 1 ? ",)" : ")";
            return;
        }
        case K::Map: append_text_form(out, v.as_map()); return;
        case K::Node: v.as_object()->append_repr(out); return;
    }
}

// Members appear in insertion order, so two maps that compare equal can have different text forms.
void append_text_form(std::string& out, const Map& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, val] : m) {
        if (!first) out += ", ";
        first = false;
        append_quoted_text(out, k);
        out += ": ";
        append_quoted_form(out, val);
    }
    out += '}';
}

// Differs from append_text_form only for a text at the top level; nested members are quoted either
// way.
void append_quoted_form(std::string& out, const Value& v) {
    if (v.is_text())
        append_quoted_text(out, v.as_text());
    else
        append_text_form(out, v);
}

std::string text_form(const Value& v) {
    if (v.is_text()) return v.as_text();
    std::string out;
    append_text_form(out, v);
    return out;
}

std::string quoted_form(const Value& v) {
    std::string out;
    append_quoted_form(out, v);
    return out;
}

// GoogleTest finds this function by its name and argument type and uses it to print values in
// failed assertions. The quoted form shows the text '1' apart from the number 1.
void PrintTo(const Value& v, std::ostream* os) { *os << quoted_form(v); }

}  // namespace ledgra::platform

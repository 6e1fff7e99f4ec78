// Reading XML-RPC messages. expat, a conforming XML parser, reads the body,
// so a body that is not well-formed XML is refused whole; each value is built
// straight from the parser's events, with no tree in between, and every
// element is checked against XML-RPC's shape as it opens, so that nothing a
// message holds is dropped or read as something else.
#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "platform/datetime.hpp"
#include "platform/number_text.hpp"
#include "platform/rpc/base64.hpp"
#include "platform/rpc/document_encoding.hpp"
#include "platform/rpc/xmlrpc.hpp"

namespace ledgra::platform::rpc {

namespace {

// ---- scalars ----

bool all_blank(std::string_view s) {
    for (char c : s)
        if (!is_xml_blank(c)) return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_xml_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_xml_blank(s.back())) s.remove_suffix(1);
    return s;
}

// One optional sign and decimal digits, in 64 bits.
int64_t parse_int(std::string_view raw) {
    std::string_view s = trimmed(raw);
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    int64_t v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars takes a '-' of its own, so one after a '+' is a second sign.
    if (s.empty() || (plus && s.front() == '-') || res.ec != std::errc() || res.ptr != s.data() + s.size())
        throw MessageError(fmt::format("invalid integer value '{}'", raw));
    return v;
}

bool equals_lower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] + ('a' - 'A') : s[i]) != lower[i]) return false;
    return true;
}

// A decimal number with an optional fraction and exponent, or "inf",
// "infinity" or "nan" in any case; each with an optional sign.
double parse_double(std::string_view raw) {
    const std::string_view s = trimmed(raw);
    auto fail = [&]() -> double { throw MessageError(fmt::format("invalid double value '{}'", raw)); };
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
    const std::string_view word = s.substr(i);
    if (equals_lower(word, "inf") || equals_lower(word, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_lower(word, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1 : 1);
    auto digits = [&]() {
        const size_t from = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        return i - from;
    };
    size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return fail();
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        if (digits() == 0) return fail();
    }
    if (i != s.size()) return fail();
    const std::string_view number = s.front() == '+' ? s.substr(1) : s;
    double d = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), d);
    if (res.ec == std::errc()) return d;
    // Out of range: as far as a double goes, to infinity or towards zero.
    return std::strtod(std::string(number).c_str(), nullptr);
}

bool parse_boolean(std::string_view raw) {
    const std::string_view s = trimmed(raw);
    if (s == "1") return true;
    if (s == "0") return false;
    throw MessageError(fmt::format("invalid boolean value '{}'", s));
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// "20240305T14:07:09" or "2024-03-05T14:07:09", each with an optional
// fraction of a second of one to six digits; a date of the calendar and a
// time of the day.
DateTime parse_datetime(std::string_view raw) {
    const std::string_view s = trimmed(raw);
    auto fail = [&]() -> DateTime { throw MessageError(fmt::format("invalid dateTime.iso8601 value '{}'", raw)); };
    const bool dashed = s.size() > 4 && s[4] == '-';
    const std::string_view layout = dashed ? "dddd-dd-ddTdd:dd:dd" : "ddddddddTdd:dd:dd";
    if (s.size() < layout.size()) return fail();
    for (size_t i = 0; i < layout.size(); ++i)
        if (layout[i] == 'd' ? !is_digit(s[i]) : s[i] != layout[i]) return fail();
    auto number = [&](size_t at, size_t length) {
        int v = 0;
        for (size_t i = at; i < at + length; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    const size_t date = dashed ? 2 : 0;  // the dashes before the day
    CivilTime c{number(0, 4), number(4 + date / 2, 2), number(6 + date, 2), number(9 + date, 2),
                number(12 + date, 2), number(15 + date, 2), 0};
    const std::string_view fraction = s.substr(layout.size());
    if (!fraction.empty()) {
        if (fraction.size() < 2 || fraction.size() > 7 || fraction[0] != '.') return fail();
        int micro = 0;
        for (size_t i = 1; i < 7; ++i) {
            if (i < fraction.size() && !is_digit(fraction[i])) return fail();
            micro = micro * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        }
        c.microsecond = micro;
    }
    if (c.year < 1 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month) ||
        c.hour > 23 || c.minute > 59 || c.second > 59)
        return fail();
    return from_civil(c);
}

// ---- the message's shape ----

enum class Tag : uint8_t {
    MethodCall,
    MethodResponse,
    MethodName,
    Params,
    Param,
    Fault,
    Value,
    String,
    Int,
    Boolean,
    Double,
    DateTime,
    Base64,
    Nil,
    Struct,
    Member,
    Name,
    Array,
    Data,
};

struct TypeName {
    std::string_view name;
    Tag tag;
};

// The elements a <value> may hold, as they are spelt.
constexpr TypeName VALUE_TYPES[] = {
    {"string", Tag::String},   {"int", Tag::Int},       {"i4", Tag::Int},
    {"i8", Tag::Int},          {"boolean", Tag::Boolean}, {"double", Tag::Double},
    {"struct", Tag::Struct},   {"array", Tag::Array},   {"nil", Tag::Nil},
    {"ex:nil", Tag::Nil},      {"base64", Tag::Base64}, {"dateTime.iso8601", Tag::DateTime},
};

// The children an element has had, as flags: VALUE a <value> child (of a
// param, a fault or a member), TYPED the typed element inside a <value>.
enum Seen : uint8_t { METHOD_NAME = 1, PARAMS = 2, VALUE = 4, FAULT = 8, DATA = 16, MEMBER_NAME = 32, TYPED = 64 };

// An element being read. Frames are kept and reused as the reader goes
// down and up again, so that their texts' space is allocated once.
struct Frame {
    Tag tag = Tag::Value;
    std::string_view name;  // as spelt, for messages
    uint8_t seen = 0;
    std::string text;  // the character data of an element that holds text
    Value value;       // the value a value, a param, a member or a fault holds
    std::string key;   // a member's name
    List items;        // a params' or a data's values
    Map map;           // a struct's members
};

bool holds_text(Tag tag) {
    switch (tag) {
        case Tag::MethodName:
        case Tag::Name:
        case Tag::Value:
        case Tag::String:
        case Tag::Int:
        case Tag::Boolean:
        case Tag::Double:
        case Tag::DateTime:
        case Tag::Base64: return true;
        default: return false;
    }
}

// The salt of the parser's hash tables, drawn once for the process: left to
// itself, the parser would ask the system for one at every message.
unsigned long hash_salt() {
    static const unsigned long salt = [] {
        std::random_device device;
        return static_cast<unsigned long>(device()) << 32 ^ device();
    }();
    return salt;
}

// Reads one message, a call or a response, from a document in UTF-8.
class MessageReader {
public:
    explicit MessageReader(Tag root) : root_(root), root_name_(root == Tag::MethodCall ? "methodCall" : "methodResponse") {}

    void read(std::string_view body) {
        const DocumentEncoding encoding(body);
        body_ = body;
        encoding_ = &encoding;
        std::string storage;
        const std::string_view text = encoding.text_in_utf8(body, storage);
        // The document's own encoding was read above; the parser gets UTF-8.
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
        if (!parser) throw std::bad_alloc();
        parser_ = parser.get();
        XML_SetHashSalt(parser_, hash_salt());
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, on_start, on_end);
        XML_SetCharacterDataHandler(parser_, on_text);
        XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
        frames_.reserve(8);
        // The parser takes lengths as int: a longer text goes in parts.
        constexpr size_t PART = size_t{1} << 30;
        for (size_t at = 0;;) {
            const size_t length = std::min(PART, text.size() - at);
            const bool last = at + length == text.size();
            if (XML_Parse(parser_, text.data() + at, static_cast<int>(length), last) != XML_STATUS_OK) refuse();
            if (last) break;
            at += length;
        }
    }

    MethodCall call;
    Response response;

private:
    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<MessageReader*>(self)->start(name);
    }
    static void XMLCALL on_end(void* self, const XML_Char*) { static_cast<MessageReader*>(self)->end(); }
    static void XMLCALL on_text(void* self, const XML_Char* s, int length) {
        static_cast<MessageReader*>(self)->text({s, static_cast<size_t>(length)});
    }
    static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        // No DTD is ever read: the entities it could declare are neither
        // expanded nor allowed.
        static_cast<MessageReader*>(self)->fail("a document type declaration is not allowed");
    }

    // Ends the reading with `message`; the parser may still report a few
    // events before it returns, and they are passed over.
    void fail(std::string message) {
        if (failure_) return;
        failure_ = std::move(message);
        XML_StopParser(parser_, XML_FALSE);
    }

    [[noreturn]] void refuse() {
        if (failure_) throw MessageError(*failure_);
        const XML_Error error = XML_GetErrorCode(parser_);
        // The parser has no position for a text that ends before any element.
        const XML_Index index = XML_GetCurrentByteIndex(parser_);
        const size_t offset = index < 0 ? body_.size() : encoding_->body_offset(body_, static_cast<size_t>(index));
        if (error == XML_ERROR_MISPLACED_XML_PI)
            throw MessageError(fmt::format("an XML declaration at offset {} is not at the document's start", offset));
        throw MessageError(fmt::format("not well-formed XML: {} at offset {}", XML_ErrorString(error), offset));
    }

    Frame& top() { return frames_[depth_ - 1]; }

    void push(Tag tag, std::string_view name) {
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.tag = tag;
        f.name = name;
        f.seen = 0;
        f.text.clear();
        f.value = Value();
        f.items.clear();
    }

    void refuse_element(const Frame& parent, std::string_view name) {
        if (parent.tag == Tag::Params) return fail("params holds something other than a param");
        if (parent.tag == Tag::Struct) return fail("struct holds something other than a member");
        if (parent.tag == Tag::Data) return fail("array data holds something other than a value");
        fail(fmt::format("unexpected element '{}' in {}", name, parent.name));
    }

    // Opens `name` as the one child `flag` marks, in `parent` that must not
    // have had any of `before`.
    void open_once(Frame& parent, std::string_view name, uint8_t flag, uint8_t before, Tag tag,
                   std::string_view spelt) {
        if (parent.seen & (flag | before)) return fail(fmt::format("unexpected element '{}' in {}", name, parent.name));
        parent.seen |= flag;
        push(tag, spelt);
    }

    void start(std::string_view name) {
        if (failure_) return;
        if (depth_ == 0) {
            if (name != root_name_) return fail(fmt::format("expected a {} element, got '{}'", root_name_, name));
            return push(root_, root_name_);
        }
        Frame& parent = top();
        switch (parent.tag) {
            case Tag::MethodCall:
                if (name == "methodName") return open_once(parent, name, METHOD_NAME, 0, Tag::MethodName, "methodName");
                if (name == "params" && parent.seen & METHOD_NAME)
                    return open_once(parent, name, PARAMS, 0, Tag::Params, "params");
                break;
            case Tag::MethodResponse:
                if (name == "params") return open_once(parent, name, PARAMS, FAULT, Tag::Params, "params");
                if (name == "fault") return open_once(parent, name, FAULT, PARAMS, Tag::Fault, "fault");
                break;
            case Tag::Params:
                if (name == "param") return push(Tag::Param, "param");
                break;
            case Tag::Param:
            case Tag::Fault:
                if (name == "value") return open_once(parent, name, VALUE, 0, Tag::Value, "value");
                break;
            case Tag::Member:
                if (name == "name") return open_once(parent, name, MEMBER_NAME, 0, Tag::Name, "name");
                if (name == "value") return open_once(parent, name, VALUE, 0, Tag::Value, "value");
                break;
            case Tag::Data:
                if (name == "value") return push(Tag::Value, "value");
                break;
            case Tag::Struct:
                if (name == "member") return push(Tag::Member, "member");
                break;
            case Tag::Array:
                if (name == "data") return open_once(parent, name, DATA, 0, Tag::Data, "data");
                break;
            case Tag::Value: return start_typed(parent, name);
            default: break;
        }
        refuse_element(parent, name);
    }

    void start_typed(Frame& value, std::string_view name) {
        for (const auto& [spelt, tag] : VALUE_TYPES) {
            if (name != spelt) continue;
            if (value.seen & TYPED)
                return fail(fmt::format("a value holds a second typed element '{}'", name));
            if (tag == Tag::Struct || tag == Tag::Array) {
                if (nesting_ == MAX_VALUE_NESTING)
                    return fail(fmt::format("values nested more than {} deep", MAX_VALUE_NESTING));
                ++nesting_;
            }
            value.seen |= TYPED;
            push(tag, spelt);
            if (tag == Tag::Struct) top().map = Map();
            return;
        }
        fail(fmt::format("unknown value type '{}'", name));
    }

    void text(std::string_view s) {
        if (failure_ || depth_ == 0) return;
        Frame& f = top();
        if (holds_text(f.tag))
            f.text.append(s);
        else if (f.tag != Tag::Nil && !all_blank(s))
            fail(fmt::format("unexpected text in {}", f.name));
    }

    // The value a finished element gives its <value>.
    void give(Value v) {
        Frame& value = frames_[depth_ - 2];
        value.value = std::move(v);
    }

    void end() {
        if (failure_) return;
        Frame& f = top();
        try {
            finish(f);
        } catch (const MessageError& e) {
            return fail(e.str());
        }
        if (f.tag == Tag::Struct || f.tag == Tag::Array) --nesting_;
        --depth_;
    }

    void finish(Frame& f) {
        switch (f.tag) {
            case Tag::MethodCall:
                if (!(f.seen & METHOD_NAME)) throw MessageError("methodCall without methodName");
                break;
            case Tag::MethodResponse:
                if (!f.seen) throw MessageError("a response holds exactly one value");
                break;
            case Tag::MethodName: call.method = std::move(f.text); break;
            case Tag::Params:
                if (root_ == Tag::MethodCall) {
                    call.params = std::move(f.items);
                } else {
                    if (f.items.size() != 1) throw MessageError("a response holds exactly one value");
                    response.value = std::move(f.items.front());
                }
                break;
            case Tag::Param:
                if (!(f.seen & VALUE)) throw MessageError("param without value");
                frames_[depth_ - 2].items.push_back(std::move(f.value));
                break;
            case Tag::Fault: finish_fault(f); break;
            case Tag::Value: finish_value(f); break;
            case Tag::String: give(Value(std::move(f.text))); break;
            case Tag::Int: give(Value(parse_int(f.text))); break;
            case Tag::Boolean: give(Value(parse_boolean(f.text))); break;
            case Tag::Double: give(Value(parse_double(f.text))); break;
            case Tag::DateTime: give(Value(parse_datetime(f.text))); break;
            case Tag::Base64: give(Value(Binary{base64_decode(f.text)})); break;
            case Tag::Nil: give(Value()); break;
            case Tag::Struct: give(Value(std::move(f.map))); break;
            case Tag::Member: {
                if ((f.seen & (MEMBER_NAME | VALUE)) != (MEMBER_NAME | VALUE))
                    throw MessageError("struct member without name or value");
                Map& map = frames_[depth_ - 2].map;
                // A repeated name keeps its first place and takes the last value.
                if (Value* held = map.find(f.key))
                    *held = std::move(f.value);
                else
                    map.append_new(std::move(f.key), std::move(f.value));
                break;
            }
            case Tag::Name: frames_[depth_ - 2].key = std::move(f.text); break;
            case Tag::Array:
                if (!(f.seen & DATA)) throw MessageError("array without data");
                give(std::move(f.value));
                break;
            case Tag::Data: frames_[depth_ - 2].value = Value(std::move(f.items)); break;
        }
    }

    // A value is its text alone (a string), or the one typed element it
    // holds with nothing but blanks beside it.
    void finish_value(Frame& f) {
        Frame& parent = frames_[depth_ - 2];
        Value v;
        if (f.seen & TYPED) {
            if (!all_blank(f.text)) throw MessageError("a value holds text beside its typed element");
            v = std::move(f.value);
        } else {
            v = Value(std::move(f.text));
        }
        if (parent.tag == Tag::Data)
            parent.items.push_back(std::move(v));
        else
            parent.value = std::move(v);
    }

    void finish_fault(Frame& f) {
        if (!(f.seen & VALUE)) throw MessageError("fault without value");
        const Value& v = f.value;
        const Value* code = v.is_map() ? v.as_map().find("faultCode") : nullptr;
        const Value* text = v.is_map() ? v.as_map().find("faultString") : nullptr;
        if (!code || !code->is_int() || !text) throw MessageError("malformed fault struct");
        response.is_fault = true;
        response.fault_code = code->as_int();
        response.fault_string = *text;
    }

    const Tag root_;
    const std::string_view root_name_;
    XML_Parser parser_ = nullptr;
    std::optional<std::string> failure_;
    std::string_view body_;
    const DocumentEncoding* encoding_ = nullptr;
    std::vector<Frame> frames_;
    size_t depth_ = 0;
    int nesting_ = 0;  // open structs and arrays
};

}  // namespace

MethodCall parse_call(std::string_view body) {
    MessageReader reader(Tag::MethodCall);
    reader.read(body);
    return std::move(reader.call);
}

Response parse_response(std::string_view body) {
    MessageReader reader(Tag::MethodResponse);
    reader.read(body);
    return std::move(reader.response);
}

}  // namespace ledgra::platform::rpc

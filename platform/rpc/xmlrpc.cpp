#include "platform/rpc/xmlrpc.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/datetime.hpp"
#include "platform/rpc/document_encoding.hpp"
#include "platform/xmlnode.hpp"

namespace ledgra::platform::rpc {

namespace {

constexpr int64_t INT32_MIN_VALUE = std::numeric_limits<int32_t>::min();
constexpr int64_t INT32_MAX_VALUE = std::numeric_limits<int32_t>::max();

// Texts are escaped for XML 1.0, a carriage return as a reference so that it
// survives the parser's line-end folding; a character XML 1.0 cannot hold (a
// control character, broken UTF-8) goes out as U+FFFD, so that every peer
// can parse the message.
void append_escaped(std::string& out, std::string_view text) {
    append_xml_escaped(out, text, {.carriage_return = true});
}

void encode_items(std::string& out, const std::vector<Value>& items) {
    out += "<array><data>";
    for (const auto& item : items) encode_value(out, item);
    out += "</data></array>";
}

// ---- decoding ----

std::string_view trimmed(std::string_view s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The character a reference names, in UTF-8 as the parser writes it.
void append_code_point(std::string& out, uint32_t c) {
    auto byte = [&](uint32_t b) { out += static_cast<char>(static_cast<uint8_t>(b)); };
    if (c < 0x80) return byte(c);
    if (c < 0x800) return byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F));
    if (c < 0x10000) return byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
    byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
}

// What decode_reference returns for a character reference that names no
// character (a surrogate, or a number past U+10FFFF).
constexpr size_t NO_CHARACTER = std::numeric_limits<size_t>::max();
constexpr uint32_t PAST_UNICODE = 0x110000;

// Decodes the reference at the start of `text` onto `out`; returns its
// length, 0 when it is none the parser knows (it then stays as it stands).
size_t decode_reference(std::string_view text, std::string& out) {
    static constexpr std::pair<std::string_view, char> NAMED[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (auto [name, c] : NAMED) {
        if (!text.starts_with(name)) continue;
        out += c;
        return name.size();
    }
    if (!text.starts_with("&#")) return 0;
    const bool hex = text.size() > 2 && text[2] == 'x';
    const size_t first = hex ? 3 : 2;
    uint32_t code = 0;  // held at PAST_UNICODE once past it, however many digits follow
    size_t i = first;
    for (; i < text.size() && text[i] != ';'; ++i) {
        const char c = text[i], lower = static_cast<char>(c | ' ');
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (hex && lower >= 'a' && lower <= 'f')
            digit = static_cast<uint32_t>(lower - 'a' + 10);
        else
            return 0;
        code = std::min(code * (hex ? 16 : 10) + digit, PAST_UNICODE);
    }
    if (i == text.size() || i == first) return 0;
    if (code >= PAST_UNICODE || (code >= 0xD800 && code <= 0xDFFF)) return NO_CHARACTER;
    append_code_point(out, code);
    return i + 1;
}

// A reference naming no character makes the document not well-formed XML.
[[noreturn]] void refuse_reference(pugi::xml_node text, std::string_view reference, size_t offset_in_text) {
    const size_t end = reference.find(';');
    throw MessageError(fmt::format("character reference '{}' at offset {} names no character",
                                   reference.substr(0, std::min<size_t>(end + 1, 24)),
                                   text.offset_debug() + static_cast<ptrdiff_t>(offset_in_text)));
}

// Appends a text child's characters with its references decoded here: the
// parser's texts end at a NUL, so it would cut "n&#0;abc" to "n". Here the
// NUL stays a character of the text, and the writers put U+FFFD for it, as
// for any other character XML 1.0 cannot hold.
void append_decoded(pugi::xml_node child, std::string& out) {
    std::string_view raw = child.value();
    out.reserve(out.size() + raw.size());
    for (size_t amp; (amp = raw.find('&')) != std::string_view::npos;) {
        out.append(raw.substr(0, amp));
        size_t used = decode_reference(raw.substr(amp), out);
        if (used == NO_CHARACTER)
            refuse_reference(child, raw.substr(amp), static_cast<size_t>(raw.data() - child.value()) + amp);
        if (used == 0) out += '&';
        raw.remove_prefix(amp + std::max<size_t>(used, 1));
    }
    out.append(raw);
}

// The text of an element: all its text and CDATA children in order, so that
// a comment or a CDATA section inside a text splits nothing off it.
std::string text_of(pugi::xml_node element) {
    std::string out;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_pcdata)
            append_decoded(child, out);
    }
    return out;
}

// The elements among `parent`'s children: what a struct or an array holds
// at most, so that its entries are placed once.
size_t element_count(pugi::xml_node parent) {
    size_t count = 0;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        count += child.type() == pugi::node_element;
    return count;
}

// Walked sibling by sibling: the parser's ranges cost several calls into
// its library per step, and a call's values are many small elements.
pugi::xml_node element_from(pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

pugi::xml_node first_element(pugi::xml_node parent) { return element_from(parent.first_child()); }

pugi::xml_node next_element(pugi::xml_node node) { return element_from(node.next_sibling()); }

bool named(pugi::xml_node element, const char* name) { return element && std::strcmp(element.name(), name) == 0; }

int64_t parse_int(std::string_view raw) {
    auto s = trimmed(raw);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size())
        throw MessageError(fmt::format("invalid integer value '{}'", raw));
    return v;
}

double parse_double(std::string_view raw) {
    std::string s(trimmed(raw));
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size()) throw MessageError(fmt::format("invalid double value '{}'", raw));
    return d;
}

// Accepts "20240305T14:07:09" and "2024-03-05T14:07:09", each with an
// optional fraction of a second.
DateTime parse_datetime(std::string_view raw) {
    std::string s;
    for (char c : trimmed(raw))
        if (c != '-' && c != ':') s += c;
    auto fail = [&]() -> DateTime { throw MessageError(fmt::format("invalid dateTime.iso8601 value '{}'", raw)); };
    if (s.size() < 15 || s[8] != 'T') return fail();
    auto num = [&](size_t pos, size_t len) {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') fail();
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    CivilTime c{num(0, 4), num(4, 2), num(6, 2), num(9, 2), num(11, 2), num(13, 2), 0};
    if (s.size() > 15) {
        if (s[15] != '.' || s.size() == 16 || s.size() > 22) fail();
        std::string frac = s.substr(16);
        frac.resize(6, '0');
        s = s.substr(0, 16) + frac;
        c.microsecond = num(16, 6);
    }
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 60)
        fail();
    return from_civil(c);
}

Value decode_value(pugi::xml_node value, int depth);

Value decode_typed(pugi::xml_node typed, int depth) {
    std::string_view type = typed.name();
    if (type == "string") return Value(text_of(typed));
    if (type == "int" || type == "i4" || type == "i8") return Value(parse_int(text_of(typed)));
    if (type == "boolean") {
        const std::string text = text_of(typed);
        auto s = trimmed(text);
        if (s == "1") return Value(true);
        if (s == "0") return Value(false);
        throw MessageError(fmt::format("invalid boolean value '{}'", s));
    }
    if (type == "double") return Value(parse_double(text_of(typed)));
    if (type == "dateTime.iso8601") return Value(parse_datetime(text_of(typed)));
    if (type == "base64") return Value(Binary{base64_decode(text_of(typed))});
    if (type == "nil" || type == "ex:nil") return Value();
    if ((type == "struct" || type == "array") && depth >= MAX_VALUE_NESTING)
        throw MessageError(fmt::format("values nested more than {} deep", MAX_VALUE_NESTING));
    if (type == "struct") {
        Map m;
        m.reserve(element_count(typed));
        for (pugi::xml_node member = first_element(typed); member; member = next_element(member)) {
            if (!named(member, "member")) throw MessageError("struct holds something other than a member");
            // A member is a name, then its value; any other order is looked up.
            pugi::xml_node name = first_element(member);
            pugi::xml_node value = name ? next_element(name) : pugi::xml_node();
            if (!named(name, "name") || !named(value, "value")) {
                name = member.child("name");
                value = member.child("value");
            }
            if (!name || !value) throw MessageError("struct member without name or value");
            std::string key = text_of(name);
            Value item = decode_value(value, depth + 1);
            // A repeated name keeps its first place and takes the last value.
            if (Value* held = m.find(key))
                *held = std::move(item);
            else
                m.append_new(std::move(key), std::move(item));
        }
        return Value(std::move(m));
    }
    if (type == "array") {
        auto data = typed.child("data");
        if (!data) throw MessageError("array without data");
        List items;
        items.reserve(element_count(data));
        for (pugi::xml_node item = first_element(data); item; item = next_element(item)) {
            if (!named(item, "value")) throw MessageError("array data holds something other than a value");
            items.push_back(decode_value(item, depth + 1));
        }
        return Value(std::move(items));
    }
    throw MessageError(fmt::format("unknown value type '{}'", type));
}

Value decode_value(pugi::xml_node value, int depth) {
    pugi::xml_node typed = first_element(value);
    if (!typed) return Value(text_of(value));  // an untyped value is a string
    return decode_typed(typed, depth);
}

// Parses in `in_place` itself when given (it holds `body`'s text).
pugi::xml_document load(std::string_view body, const char* expected_root, std::string* in_place = nullptr) {
    const DocumentEncoding encoding(body);
    // No DTD is ever read: entities it could declare are neither expanded nor
    // allowed, so such a body is refused outright.
    if (encoding.holds(body, "<!DOCTYPE")) throw MessageError("a document type declaration is not allowed");
    pugi::xml_document doc;
    // References are decoded by text_of. Every piece of text is kept, blank
    // ones too: a text split by a comment or a CDATA section is all of its
    // pieces (the walks over elements pass over the blanks between them).
    // Declarations are kept, so that one out of place is seen.
    unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration) &
                       ~pugi::parse_doctype & ~pugi::parse_escapes;
    // A document in another encoding is read into a copy in UTF-8.
    auto res = in_place ? doc.load_buffer_inplace(in_place->data(), in_place->size(), options, encoding.read_as())
                        : doc.load_buffer(body.data(), body.size(), options, encoding.read_as());
    if (!res) throw MessageError(fmt::format("not well-formed XML: {} at offset {}", res.description(), res.offset));
    encoding.refuse_late_declaration(doc);
    auto root = doc.document_element();
    if (std::string_view(root.name()) != expected_root)
        throw MessageError(fmt::format("expected a {} element, got '{}'", expected_root, root.name()));
    return doc;
}

List decode_params(pugi::xml_node params) {
    List out;
    if (!params) return out;
    out.reserve(element_count(params));
    for (pugi::xml_node param = first_element(params); param; param = next_element(param)) {
        if (!named(param, "param")) throw MessageError("params holds something other than a param");
        auto value = param.child("value");
        if (!value) throw MessageError("param without value");
        out.push_back(decode_value(value, 0));
    }
    return out;
}

constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string iso8601_text(DateTime t) { return format_datetime(t, "%Y%m%dT%H:%M:%S"); }

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += B64[(n >> s) & 63];
    }
    if (i < bytes.size()) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
        out += B64[(n >> 18) & 63];
        out += B64[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? B64[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        auto pos = B64.find(c);
        if (pos == std::string_view::npos || padding) throw MessageError("invalid base64 data");
        acc = (acc << 6) | static_cast<uint32_t>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

void encode_value(std::string& out, const Value& v) {
    using K = Value::Kind;
    out += "<value>";
    switch (v.kind()) {
        case K::Nil: out += "<nil/>"; break;
        case K::Bool: out += v.as_bool() ? "<boolean>1</boolean>" : "<boolean>0</boolean>"; break;
        case K::Int: {
            int64_t i = v.as_int();
            if (i < INT32_MIN_VALUE || i > INT32_MAX_VALUE)
                fmt::format_to(std::back_inserter(out), "<i8>{}</i8>", i);
            else
                fmt::format_to(std::back_inserter(out), "<int>{}</int>", i);
            break;
        }
        case K::Enum: fmt::format_to(std::back_inserter(out), "<int>{}</int>", v.as_enum().code); break;
        case K::Double: out += "<double>" + double_text(v.as_double()) + "</double>"; break;
        case K::Text:
            out += "<string>";
            append_escaped(out, v.as_text());
            out += "</string>";
            break;
        case K::DateTime: out += "<dateTime.iso8601>" + iso8601_text(v.as_datetime()) + "</dateTime.iso8601>"; break;
        case K::Binary: out += "<base64>" + base64_encode(v.as_binary().bytes) + "</base64>"; break;
        case K::List: encode_items(out, v.as_list()); break;
        case K::Tuple: encode_items(out, v.as_tuple().items); break;
        case K::Map:
            out += "<struct>";
            for (const auto& [key, item] : v.as_map()) {
                out += "<member><name>";
                append_escaped(out, key);
                out += "</name>";
                encode_value(out, item);
                out += "</member>";
            }
            out += "</struct>";
            break;
        case K::Node:
        case K::Duration: throw TypeError(fmt::format("cannot marshal {} objects", v.kind_name()));
    }
    out += "</value>";
}

std::string encode_call(std::string_view method, const List& params) {
    std::string out = "<?xml version=\"1.0\"?>\n<methodCall><methodName>";
    append_escaped(out, method);
    out += "</methodName><params>";
    for (const auto& p : params) {
        out += "<param>";
        encode_value(out, p);
        out += "</param>";
    }
    out += "</params></methodCall>\n";
    return out;
}

std::string encode_response(const Value& result) {
    std::string out = "<?xml version=\"1.0\"?>\n<methodResponse><params><param>";
    encode_value(out, result);
    out += "</param></params></methodResponse>\n";
    return out;
}

std::string encode_fault(int64_t code, const Value& text) {
    std::string out = "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct><member><name>faultCode</name>";
    fmt::format_to(std::back_inserter(out), "<value><int>{}</int></value>", code);
    out += "</member><member><name>faultString</name>";
    encode_value(out, text);
    out += "</member></struct></value></fault></methodResponse>\n";
    return out;
}

namespace {
MethodCall decode_call(const pugi::xml_document& doc) {
    auto root = doc.document_element();
    auto name = root.child("methodName");
    if (!name) throw MessageError("methodCall without methodName");
    MethodCall call;
    // Taken as it stands: a name is dispatched only when it is exactly an
    // operation's, so one with white space around it is not supported.
    call.method = text_of(name);
    call.params = decode_params(root.child("params"));
    return call;
}
}  // namespace

MethodCall parse_call(std::string_view body) { return decode_call(load(body, "methodCall")); }

MethodCall parse_call_in_place(std::string& body) { return decode_call(load(body, "methodCall", &body)); }

Response parse_response(std::string_view body) {
    auto doc = load(body, "methodResponse");
    auto root = doc.document_element();
    Response r;
    if (auto fault = root.child("fault")) {
        auto value = fault.child("value");
        if (!value) throw MessageError("fault without value");
        Value v = decode_value(value, 0);
        const Value* code = v.is_map() ? v.as_map().find("faultCode") : nullptr;
        const Value* text = v.is_map() ? v.as_map().find("faultString") : nullptr;
        if (!code || !code->is_int() || !text) throw MessageError("malformed fault struct");
        r.is_fault = true;
        r.fault_code = code->as_int();
        r.fault_string = *text;
        return r;
    }
    List params = decode_params(root.child("params"));
    if (params.size() != 1) throw MessageError("a response holds exactly one value");
    r.value = std::move(params.front());
    return r;
}

}  // namespace ledgra::platform::rpc

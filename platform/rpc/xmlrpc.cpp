/*
 * Turns dynamic values into XML-RPC text: calls, responses and faults share encode_value, which
 * writes one value and recurses through encode_items and its own struct case for nested ones.
 * Output is appended to a single string passed down by reference, so no level builds and joins
 * pieces of its own. The three message functions wrap that output in fixed markup and return a
 * string they own, so when a value is refused, the half-written message is dropped with the
 * exception.
 */
#include "platform/rpc/xmlrpc.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/datetime.hpp"
#include "platform/rpc/base64.hpp"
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

// Recurses through encode_value once for each item, so stack use grows with the nesting of the
// value, not with its length. An empty vector gives an empty data element.
void encode_items(std::string& out, const std::vector<Value>& items) {
    out += "<array><data>";
    for (const auto& item : items) encode_value(out, item);
    out += "</data></array>";
}

}  // namespace

std::string iso8601_text(DateTime t) { return format_datetime(t, "%Y%m%dT%H:%M:%S"); }

void encode_value(std::string& out, const Value& v) {
    using K = Value::Kind;
    out += "<value>";
    switch (v.kind()) {
        case K::Nil: out += "<nil/>"; break;
        case K::Bool: out += v.as_bool() ? "<boolean>1</boolean>" : "<boolean>0</boolean>"; break;
        case K::Int: {
            int64_t i = v.as_int();
            // Both 32-bit bounds still go out as int: 2147483647 is written as int, 2147483648 as
            // i8.
            if (i < INT32_MIN_VALUE || i > INT32_MAX_VALUE)
                fmt::format_to(std::back_inserter(out), "<i8>{}</i8>", i);
            else
                fmt::format_to(std::back_inserter(out), "<int>{}</int>", i);
            break;
        }
        // Only the code travels; the type and name of the enum are dropped, so the receiver sees a
        // plain integer.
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
        // A tuple has the same wire form as a list, so the receiver cannot tell which one was
        // sent.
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
        // By now the opening value tag is already in the caller's string, so whoever catches this
        // must discard that string.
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

// The fault text is a Value and goes through encode_value, so it is escaped like any other and
// keeps its kind if it is not a text.
std::string encode_fault(int64_t code, const Value& text) {
    std::string out = "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct><member><name>faultCode</name>";
    fmt::format_to(std::back_inserter(out), "<value><int>{}</int></value>", code);
    out += "</member><member><name>faultString</name>";
    encode_value(out, text);
    out += "</member></struct></value></fault></methodResponse>\n";
    return out;
}

}  // namespace ledgra::platform::rpc

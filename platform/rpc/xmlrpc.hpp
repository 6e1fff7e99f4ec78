// XML-RPC messages: values, method calls, responses and faults, to and from
// the dynamic Value. One codec serves the server, the client and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/value.hpp"
#include "platform/xmlrpc_fault.hpp"

namespace ledgra::platform::rpc {

// Code of the transport's generic fault: every error that is not one of the
// server's own travels with it.
inline constexpr int64_t GENERIC_FAULT_CODE = 1;

// A body that is not a well-formed XML-RPC message (bad XML, a DTD, an encoding not read
// or not its own, the wrong root, a value of an unknown type, a bad number).
class MessageError : public Exception {
public:
    using Exception::Exception;
    explicit MessageError(std::string message) : Exception(List{Value(std::move(message))}) {}
    std::string kind() const override { return "MessageError"; }
};

// Arrays and structs nest at most this deep in a message; deeper nesting is
// refused with MessageError, so that no later walk over the value (the
// encoder's, a report's) could exhaust the stack.
inline constexpr int MAX_VALUE_NESTING = 200;

struct MethodCall {
    std::string method;
    List params;
};

struct Response {
    bool is_fault = false;
    Value value;               // the result when not a fault
    int64_t fault_code = 0;    // the fault when it is one
    Value fault_string;
};

// Appends one <value> element: an integer as <int> when it fits 32 bits and
// as <i8>, the 64-bit form common clients read, when it does not. Throws
// TypeError for kinds XML-RPC cannot carry (durations, elements).
void encode_value(std::string& out, const Value& v);
std::string encode_call(std::string_view method, const List& params);
std::string encode_response(const Value& result);
std::string encode_fault(int64_t code, const Value& text);

// Both throw MessageError for a body that is not the expected message: one
// that is not well-formed XML, holds a document type declaration, is in an
// encoding not read here, or holds anything XML-RPC's shape does not (an
// element out of place, a second one where one is taken, text beside
// elements, a scalar not written as its type is).
MethodCall parse_call(std::string_view body);
Response parse_response(std::string_view body);

// XML's white space (space, tab, line feed, carriage return): the blanks a
// scalar may have around it, and base64 anywhere in it.
inline bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "20240305T14:07:09", the form XML-RPC dates travel in.
std::string iso8601_text(DateTime t);

}  // namespace ledgra::platform::rpc

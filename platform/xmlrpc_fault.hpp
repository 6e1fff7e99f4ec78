// The XML-RPC fault type: an error that a server answers as a fault
// response carrying `faultCode` and `faultString`.
#pragma once

#include <string>

#include "platform/errors.hpp"
#include "platform/value.hpp"

namespace ledgra::platform {

class XmlRpcFault : public Exception {
public:
    XmlRpcFault(int code, Value text) : faultCode(code), faultString(std::move(text)) {}

    std::string kind() const override { return "Fault"; }
    // "<Fault 1: 'text'>"
    std::string repr() const override {
        return "<Fault " + std::to_string(faultCode) + ": " + quoted_form(faultString) + ">";
    }
    // The text conversion of a fault is its representation.
    std::string str() const override { return repr(); }

    int faultCode;
    Value faultString;
};

}  // namespace ledgra::platform

/*
 * Turns the values an error was raised with into text. `what()` joins the virtual `kind()` and
 * `str()`, so a `KeyError` with one argument shows its key quoted there too.
 */
#include "platform/errors.hpp"

namespace ledgra::platform {

Exception::Exception(List args) : args_(std::move(args)) {}

std::string Exception::str() const {
    if (args_.empty()) return "";
    if (args_.size() == 1) return text_form(args_[0]);
    return text_form(Value(Tuple{args_}));
}

std::string Exception::repr() const {
    std::string out = kind() + "(";
    for (size_t i = 0; i < args_.size(); ++i) {
        if (i) out += ", ";
        out += quoted_form(args_[i]);
    }
    return out + ")";
}

// Building the text can throw, and an exception leaving a noexcept function would end the process.
const char* Exception::what() const noexcept {
    try {
        what_ = kind() + ": " + str();
    } catch (...) {
        what_ = "error";
    }
    return what_.c_str();
}

std::string KeyError::str() const {
    if (args_.size() == 1) return quoted_form(args_[0]);
    return Exception::str();
}

}  // namespace ledgra::platform

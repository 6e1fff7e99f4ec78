// The kind and the text form of any caught error, as log lines and generic
// faults show them.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/errors.hpp"

namespace ledgra::platform {

// Class name of the error: the platform kinds name themselves, other
// standard errors by their demangled type.
inline std::string error_kind(const std::exception& error) {
    if (auto* e = dynamic_cast<const Exception*>(&error)) return e->kind();
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

// Text form of the error: the platform kinds' own, else the carried text.
inline std::string error_text(const std::exception& error) {
    if (auto* e = dynamic_cast<const Exception*>(&error)) return e->str();
    return error.what();
}

}  // namespace ledgra::platform

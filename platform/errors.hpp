// The platform's general exception type and the few built-in error kinds the
// system raises or catches (type, value, key, attribute and OS errors).
#pragma once

#include <exception>
#include <string>

#include "platform/value.hpp"

namespace ledgra::platform {

class Exception : public std::exception {
public:
    // `args` are the values the raiser gave, in order.
    explicit Exception(List args = {});
    ~Exception() override = default;

    const List& args() const { return args_; }
    // Name of the error's class without module path ("KeyError").
    virtual std::string kind() const { return "Exception"; }
    // Text form: with one argument its text form, with several their tuple.
    virtual std::string str() const;
    // Printable form: kind(args...).
    virtual std::string repr() const;
    const char* what() const noexcept override;

protected:
    List args_;

private:
    mutable std::string what_;
};

#define LEDGRA_PLATFORM_ERROR(Name)                         \
    class Name : public Exception {                         \
    public:                                                 \
        using Exception::Exception;                         \
        explicit Name(std::string message)                  \
            : Exception(List{Value(std::move(message))}) {} \
        std::string kind() const override { return #Name; } \
    };

LEDGRA_PLATFORM_ERROR(TypeError)
LEDGRA_PLATFORM_ERROR(ValueError)
LEDGRA_PLATFORM_ERROR(AttributeError)
LEDGRA_PLATFORM_ERROR(OSError)
LEDGRA_PLATFORM_ERROR(RuntimeError)

// A missing key; its text form is the key's quoted form.
class KeyError : public Exception {
public:
    using Exception::Exception;
    explicit KeyError(std::string key) : Exception(List{Value(std::move(key))}) {}
    std::string kind() const override { return "KeyError"; }
    std::string str() const override;
};

#undef LEDGRA_PLATFORM_ERROR

}  // namespace ledgra::platform

// The six validation errors that the argument checker raises when named
// arguments break their argument table. Each keeps the arguments its raiser
// gave (for its representation only) and one text, `message`; its text form
// is the representation, ": " and the message.
//
// Construction by position: `TypeMismatchError("int", "str", "pid")`, any
// number of leading parameters, the rest take their defaults. By name:
// `TypeMismatchError({.got = "str", .var_name = "pid"})`.
#pragma once

#include <concepts>
#include <string>

#include "platform/errors.hpp"
#include "platform/value.hpp"

namespace ledgra {

// A constructor taking up to N leading parameters by position.
#define LEDGRA_BY_POSITION(Name, N)                                                    \
public:                                                                                \
    template <class... A>                                                              \
        requires(sizeof...(A) <= N && (std::convertible_to<A, Value> && ...))          \
    explicit Name(A&&... a) : Name(platform::List{Value(std::forward<A>(a))...}, 0) {}

// Construction by name and the text form shared by the six classes (not a
// base that handlers could name).
#define LEDGRA_VALIDATION_ERROR_BODY(Name)                                              \
public:                                                                                  \
    explicit Name(const Args& a);                                                        \
    std::string kind() const override { return #Name; }                                 \
    std::string str() const override { return repr() + ": " + message; }                 \
    std::string message;                                                                 \
                                                                                         \
private:                                                                                 \
    Name(platform::List given, int);

class MissingArgError : public platform::Exception {
public:
    struct Args {
        Value arg = "";
    };
    LEDGRA_BY_POSITION(MissingArgError, 1)
    LEDGRA_VALIDATION_ERROR_BODY(MissingArgError)
};

// Both parameters are required; `accepted_args` is a list of texts.
class InvalidArgumentError : public platform::Exception {
public:
    struct Args {
        Value arg_name;
        Value accepted_args;
    };
    InvalidArgumentError(Value arg_name, Value accepted_args)
        : InvalidArgumentError(platform::List{std::move(arg_name), std::move(accepted_args)}, 0) {}
    LEDGRA_VALIDATION_ERROR_BODY(InvalidArgumentError)
};

class StrInvalidOptionError : public platform::Exception {
public:
    struct Args {
        Value k = "";
        Value str_name = "";
        Value valid_keys = nullptr;
    };
    LEDGRA_BY_POSITION(StrInvalidOptionError, 3)
    LEDGRA_VALIDATION_ERROR_BODY(StrInvalidOptionError)
};

class DictMissingMandatoryKeyError : public platform::Exception {
public:
    struct Args {
        Value k = "";
        Value dict_name = "";
        Value mand_keys = nullptr;
    };
    LEDGRA_BY_POSITION(DictMissingMandatoryKeyError, 3)
    LEDGRA_VALIDATION_ERROR_BODY(DictMissingMandatoryKeyError)
};

class TypeMismatchError : public platform::Exception {
public:
    struct Args {
        Value expecting = "";
        Value got = "";
        Value var_name = "";
    };
    LEDGRA_BY_POSITION(TypeMismatchError, 3)
    LEDGRA_VALIDATION_ERROR_BODY(TypeMismatchError)
};

class DictInvalidKeyError : public platform::Exception {
public:
    struct Args {
        Value k = "";
        Value dict_name = "";
        Value valid_keys = nullptr;
    };
    LEDGRA_BY_POSITION(DictInvalidKeyError, 3)
    LEDGRA_VALIDATION_ERROR_BODY(DictInvalidKeyError)
};

#undef LEDGRA_BY_POSITION
#undef LEDGRA_VALIDATION_ERROR_BODY

}  // namespace ledgra

/*
 * Composes the message texts of the validation errors. Positional and by-name construction both
 * end in a private constructor that hands the argument list to Exception, then reads it back from
 * `args_` to build `message`. The by-name form passes all its fields, defaults included, while the
 * positional form keeps just what was given; `given_or` fills the gaps in the text without adding
 * them to the representation.
 */
#include "exceptions/kit_mishaps.hpp"

namespace ledgra {

using platform::List;

namespace {

// The given argument at `i`, or the parameter's default when the raiser gave
// fewer.
Value given_or(const List& given, size_t i, Value fallback) {
    // Only the position counts: a nil that was given explicitly is kept and does not fall back.
    return i < given.size() ? given[i] : std::move(fallback);
}

// A key list as the messages show it: bare members joined with ", ". Members
// must be texts; a missing list (nil) shows nothing.
std::string joined(const Value& keys) {
    if (keys.is_nil()) return "";
    // A lone text is refused too, not taken as a one-member list. The TypeError leaves the
    // constructor that called this, so it replaces the validation error being raised.
    if (!keys.is_list()) throw platform::TypeError("a key list must be a list of texts, not " + text_form(keys));
    std::string out;
    bool first = true;
    for (const Value& k : keys.as_list()) {
        if (!k.is_text()) {
            throw platform::TypeError("sequence item: expected str instance, " + std::string(k.kind_name()) +
                                      " found");
        }
        // A flag, since `out` may still be empty after an empty first member: "" and "b" give ",
        // b".
        if (!first) out += ", ";
        first = false;
        out += k.as_text();
    }
    return out;
}

}  // namespace

// The int is an unused marker that tells this private constructor from the positional one.
MissingArgError::MissingArgError(List given, int) : Exception(std::move(given)) {
    message = "Argument " + text_form(given_or(args_, 0, "")) + " not provided";
}
MissingArgError::MissingArgError(const Args& a) : MissingArgError(List{a.arg}, 0) {}

// `args_` can be indexed directly because both public constructors supply two values.
InvalidArgumentError::InvalidArgumentError(List given, int) : Exception(std::move(given)) {
    message = "API accepts only the following arguments: [" + joined(args_[1]) + "].\nArgument '" +
              text_form(args_[0]) + "' is invalid.";
}
InvalidArgumentError::InvalidArgumentError(const Args& a) : InvalidArgumentError(a.arg_name, a.accepted_args) {}

StrInvalidOptionError::StrInvalidOptionError(List given, int) : Exception(std::move(given)) {
    message = "The provided value '" + text_form(given_or(args_, 0, "")) + "' is not valid.\nThe value of string '" +
              text_form(given_or(args_, 1, "")) + "' should be in {" + joined(given_or(args_, 2, nullptr)) + "}";
}
StrInvalidOptionError::StrInvalidOptionError(const Args& a)
    : StrInvalidOptionError(List{a.k, a.str_name, a.valid_keys}, 0) {}

DictMissingMandatoryKeyError::DictMissingMandatoryKeyError(List given, int) : Exception(std::move(given)) {
    message = "Keys " + joined(given_or(args_, 2, nullptr)) + " are mandatory for dictionary " +
              text_form(given_or(args_, 1, "")) + ".\nKey " + text_form(given_or(args_, 0, "")) +
              " was not provided.";
}
DictMissingMandatoryKeyError::DictMissingMandatoryKeyError(const Args& a)
    : DictMissingMandatoryKeyError(List{a.k, a.dict_name, a.mand_keys}, 0) {}

// For "int", "str" and "pid" the text is "Expecting int, Got str, for pid".
TypeMismatchError::TypeMismatchError(List given, int) : Exception(std::move(given)) {
    message = "Expecting " + text_form(given_or(args_, 0, "")) + ", Got " + text_form(given_or(args_, 1, "")) +
              ", for " + text_form(given_or(args_, 2, ""));
}
TypeMismatchError::TypeMismatchError(const Args& a) : TypeMismatchError(List{a.expecting, a.got, a.var_name}, 0) {}

DictInvalidKeyError::DictInvalidKeyError(List given, int) : Exception(std::move(given)) {
    message = "The provided key '" + text_form(given_or(args_, 0, "")) + "' is not valid.\nDictionary '" +
              text_form(given_or(args_, 1, "")) + "' can only accept " + joined(given_or(args_, 2, nullptr));
}
DictInvalidKeyError::DictInvalidKeyError(const Args& a) : DictInvalidKeyError(List{a.k, a.dict_name, a.valid_keys}, 0) {}

}  // namespace ledgra

// The one argument checker: validates named arguments against an argument
// table before a request or setter acts on them.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/value.hpp"

namespace ledgra {

using platform::Map;

// Kinds of value a row may accept (those of XML-RPC).
enum class ArgType { Nil, Bool, Int, Double, Text, Map, List, DateTime, Binary };

// Third column of a row: one type, a list of types, or a wildcard word
// ("any" in any case, or "*").
class TypeSpec {
public:
    TypeSpec(ArgType t) : spec_(t) {}
    TypeSpec(std::initializer_list<ArgType> ts) : spec_(std::vector<ArgType>(ts)) {}
    TypeSpec(std::vector<ArgType> ts) : spec_(std::move(ts)) {}
    TypeSpec(const char* word) : spec_(std::string(word)) {}
    TypeSpec(std::string word) : spec_(std::move(word)) {}

    bool is_wildcard() const;
    bool matches(const platform::Value& v) const;
    // How the row's types are named in messages: "str", "int", "[int, str]".
    std::string text() const;
    const auto& raw() const { return spec_; }

private:
    std::variant<ArgType, std::vector<ArgType>, std::string> spec_;
};

// One row of an argument table.
struct ArgRow {
    std::string arg_name;
    platform::Value mand;  // mandatory when "m", "1", 1, 1.0 or true
    TypeSpec types;
    std::optional<std::vector<std::string>> valid_keys = std::nullopt;
    std::optional<std::vector<std::string>> mand_keys = std::nullopt;
    // Whether none passes unchecked; false where a reader needs a value of
    // the row's types, so none is refused like any other kind.
    bool takes_none = true;
};

using ArgsDef = std::vector<ArgRow>;

class ParamGuard {
public:
    // Raises the first failure as one of the validation errors; with
    // `restrict`, names that no row mentions are refused too.
    static void validate(const ArgsDef& args_def, const Map& args, bool restrict = false);
    static bool is_mandatory(const platform::Value& mand);
    static std::string_view type_name(ArgType t);
};

}  // namespace ledgra

#include "utils/paramguard.hpp"

#include <algorithm>
#include <memory>

#include "exceptions/kit_mishaps.hpp"
#include "platform/errors.hpp"
#include "platform/text_case.hpp"

namespace ledgra {

using platform::List;

namespace {

// Stands for a type inside a TypeMismatchError: its text form and quoted form
// are both the bare type name ("int"), so the message and the representation
// name types alike.
class TypeNameValue : public platform::Object {
public:
    explicit TypeNameValue(std::string_view name) : name_(name) {}
    std::string repr() const override { return name_; }

private:
    std::string name_;
};

Value type_value(std::string_view name) { return Value(std::make_shared<TypeNameValue>(name)); }

Value::Kind kind_of(ArgType t) {
    switch (t) {
        case ArgType::Nil: return Value::Kind::Nil;
        case ArgType::Bool: return Value::Kind::Bool;
        case ArgType::Int: return Value::Kind::Int;
        case ArgType::Double: return Value::Kind::Double;
        case ArgType::Text: return Value::Kind::Text;
        case ArgType::Map: return Value::Kind::Map;
        case ArgType::List: return Value::Kind::List;
        case ArgType::DateTime: return Value::Kind::DateTime;
        case ArgType::Binary: return Value::Kind::Binary;
    }
    return Value::Kind::Nil;
}

// A boolean also counts as an integer; nothing else widens.
bool matches_one(ArgType t, const Value& v) {
    if (t == ArgType::Int && v.is_bool()) return true;
    return v.kind() == kind_of(t);
}

// A type word that is neither wildcard is a fault of the table, not of the
// arguments.
[[noreturn]] void bad_type_word(const std::string& word) {
    throw platform::ValueError("argument table names no type by the word " + platform::quote_text(word));
}

// The row's types as TypeMismatchError receives them: one type or a list.
Value expecting_value(const TypeSpec& types) {
    if (auto* one = std::get_if<ArgType>(&types.raw())) return type_value(ParamGuard::type_name(*one));
    List names;
    for (ArgType t : std::get<std::vector<ArgType>>(types.raw())) names.push_back(type_value(ParamGuard::type_name(t)));
    return names;
}

Value key_list(const std::optional<std::vector<std::string>>& keys) {
    if (!keys) return nullptr;
    return List(keys->begin(), keys->end());
}

bool listed(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The names of the table's rows, in order, as InvalidArgumentError lists
// them; built only for that error, since every request is checked.
List accepted_names(const ArgsDef& args_def) {
    List names;
    for (const ArgRow& row : args_def) names.emplace_back(row.arg_name);
    return names;
}

}  // namespace

bool TypeSpec::is_wildcard() const {
    auto* word = std::get_if<std::string>(&spec_);
    return word && (*word == "*" || platform::lower_case(*word) == "any");
}

bool TypeSpec::matches(const Value& v) const {
    if (is_wildcard()) return true;
    if (auto* one = std::get_if<ArgType>(&spec_)) return matches_one(*one, v);
    if (auto* many = std::get_if<std::vector<ArgType>>(&spec_)) {
        return std::any_of(many->begin(), many->end(), [&](ArgType t) { return matches_one(t, v); });
    }
    bad_type_word(std::get<std::string>(spec_));
}

std::string TypeSpec::text() const {
    if (auto* word = std::get_if<std::string>(&spec_)) return *word;
    return text_form(expecting_value(*this));
}

std::string_view ParamGuard::type_name(ArgType t) { return Value::kind_name(kind_of(t)); }

bool ParamGuard::is_mandatory(const Value& mand) {
    if (mand.is_text()) return mand.as_text() == "m" || mand.as_text() == "1";
    if (mand.is_bool()) return mand.as_bool();
    if (mand.is_int()) return mand.as_int() == 1;
    if (mand.is_double()) return mand.as_double() == 1.0;
    return false;
}

void ParamGuard::validate(const ArgsDef& args_def, const Map& args, bool restrict) {
    for (const ArgRow& row : args_def) {
        const Value* value = args.find(row.arg_name);
        if (!value) {
            if (is_mandatory(row.mand)) throw MissingArgError(row.arg_name);
            continue;
        }
        if ((value->is_nil() && row.takes_none) || row.types.is_wildcard()) continue;
        if (!row.types.matches(*value)) {
            throw TypeMismatchError(expecting_value(row.types), type_value(value->kind_name()), row.arg_name);
        }
        if (value->is_map()) {
            const Map& m = value->as_map();
            if (row.valid_keys) {
                for (const auto& [key, member] : m) {
                    if (!listed(*row.valid_keys, key)) {
                        throw DictInvalidKeyError(key, row.arg_name, key_list(row.valid_keys));
                    }
                }
            }
            if (row.mand_keys) {
                for (const std::string& key : *row.mand_keys) {
                    if (!m.contains(key)) throw DictMissingMandatoryKeyError(key, row.arg_name, key_list(row.mand_keys));
                }
            }
        } else if (value->is_text() && row.valid_keys && !listed(*row.valid_keys, value->as_text())) {
            throw StrInvalidOptionError(value->as_text(), row.arg_name, key_list(row.valid_keys));
        }
    }
    if (!restrict) return;
    for (const auto& entry : args) {
        const std::string& name = entry.first;  // a named variable: lambdas may not capture bindings in clang 14
        bool mentioned = std::any_of(args_def.begin(), args_def.end(),
                                     [&](const ArgRow& row) { return row.arg_name == name; });
        if (!mentioned) throw InvalidArgumentError(name, accepted_names(args_def));
    }
}

}  // namespace ledgra

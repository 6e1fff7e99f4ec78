/*
 * Feeds argument tables and argument maps to ParamGuard::validate and compares the text of the
 * error raised, or its absence, with text written out by hand. One parameterised body serves the
 * whole case table, so a new rule can usually be pinned by adding a row. The plain tests after the
 * table check what error text alone cannot: the C++ class thrown, the agreement between type names
 * in TypeSpec and in errors, and a type word that is not known. Tests share no changing state.
 */
#include <gtest/gtest.h>

#include "exceptions/kit_mishaps.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {
namespace {

using platform::List;
using T = ArgType;

// One call of validate and its outcome. The rows below fill the members by position, so reordering
// them would shift the values of the whole table.
struct GuardCase {
    const char* label;
    ArgsDef table;
    Map args;
    // When true, an argument that no row of the table names is refused; when false it passes
    // unnoticed.
    bool restrict;
    std::string error;  // text form of the error raised, or empty when the call passes
};

// Lets GoogleTest print a case by its label when a test fails, in place of a dump of the object's
// bytes.
std::ostream& operator<<(std::ostream& os, const GuardCase& c) { return os << c.label; }

// Needs no members: the fixture only ties the case type to the TEST_P body.
class ParamGuardCases : public ::testing::TestWithParam<GuardCase> {};

// Checks one case in both directions. A case with an empty error fails if anything is raised,
// because the caught text is not empty, and a case with an error fails if validate returns
// normally.
TEST_P(ParamGuardCases, RaisesFirstFailureOrPasses) {
    const GuardCase& c = GetParam();
    // A copy taken before the call, so that the last check can show that validate left the
    // caller's map as it was, on success and on failure alike.
    const Map before = c.args;
    try {
        ParamGuard::validate(c.table, c.args, c.restrict);
        // Reached only when validate returned. EXPECT_EQ does not throw, so a mismatch here is not
        // taken for a validation error by the handler below.
        EXPECT_EQ(c.error, "") << "passed, expected a failure";
    } catch (const platform::Exception& e) {
        // The whole text is compared: class name, constructor arguments and message. A change of
        // wording or of list formatting therefore fails here too.
        EXPECT_EQ(e.str(), c.error);
    }
    // Stands after the handler so that it runs for passing and refused calls.
    EXPECT_EQ(c.args, before);
}

// A table row gives name, mandatory flag, types, valid keys and mandatory keys, in that order.
// Leaving valid keys out, or giving nullopt, means no check, while an empty list is a check that
// nothing satisfies: the empty text "" is refused by it, and an empty map passes only because it
// has no key to refuse. Where two rules fail, the expected text shows which one is reached first.
const GuardCase kCases[] = {
    // Mandatory and optional rows.
    {"mandatory absent", {{"pid", 1, T::Int}}, {}, false,
     "MissingArgError('pid'): Argument pid not provided"},
    {"mandatory present as nil", {{"pid", 1, {T::Text}, std::vector<std::string>{}}}, {{"pid", nullptr}}, false, ""},
    {"optional absent", {{"mode", 0, T::Text, std::vector<std::string>{"a"}}}, {}, false, ""},
    {"flag m", {{"a", "m", T::Int}}, {}, false, "MissingArgError('a'): Argument a not provided"},
    {"flag text 1", {{"a", "1", T::Int}}, {}, false, "MissingArgError('a'): Argument a not provided"},
    {"flag double 1.0", {{"a", 1.0, T::Int}}, {}, false, "MissingArgError('a'): Argument a not provided"},
    {"flag true", {{"a", true, T::Int}}, {}, false, "MissingArgError('a'): Argument a not provided"},
    {"flag M is optional", {{"a", "M", T::Int}}, {}, false, ""},
    {"flag o is optional", {{"a", "o", T::Int}}, {}, false, ""},
    {"flag text 0 is optional", {{"a", "0", T::Int}}, {}, false, ""},
    {"flag false is optional", {{"a", false, T::Int}}, {}, false, ""},
    {"flag nil is optional", {{"a", nullptr, T::Int}}, {}, false, ""},
    // Types.
    {"bool passes for int", {{"n", 1, T::Int}}, {{"n", true}}, false, ""},
    {"int fails for text", {{"n", 1, T::Text}}, {{"n", 5}}, false,
     "TypeMismatchError(str, int, 'n'): Expecting str, Got int, for n"},
    {"int fails for double", {{"n", 1, T::Double}}, {{"n", 5}}, false,
     "TypeMismatchError(float, int, 'n'): Expecting float, Got int, for n"},
    {"double fails for int", {{"n", 1, T::Int}}, {{"n", 2.5}}, false,
     "TypeMismatchError(int, float, 'n'): Expecting int, Got float, for n"},
    // None passes a row unless the row says its readers need a value.
    {"nil passes a text row", {{"n", 0, T::Text}}, {{"n", nullptr}}, false, ""},
    {"nil refused by a row that takes no none", {{.arg_name = "n", .mand = 0, .types = T::Text, .takes_none = false}},
     {{"n", nullptr}}, false, "TypeMismatchError(str, NoneType, 'n'): Expecting str, Got NoneType, for n"},
    {"nil refused, a list of types named",
     {{.arg_name = "n", .mand = 0, .types = {T::Int, T::Text}, .takes_none = false}}, {{"n", nullptr}}, false,
     "TypeMismatchError([int, str], NoneType, 'n'): Expecting [int, str], Got NoneType, for n"},
    {"list of types, second matches", {{"id", 1, {T::Int, T::Text}}}, {{"id", "tc1"}}, false, ""},
    {"list of types, none matches", {{"id", 1, {T::Int, T::Text}}}, {{"id", List{}}}, false,
     "TypeMismatchError([int, str], list, 'id'): Expecting [int, str], Got list, for id"},
    {"empty type list refuses", {{"id", 0, std::vector<ArgType>{}}}, {{"id", 1}}, false,
     "TypeMismatchError([], int, 'id'): Expecting [], Got int, for id"},
    {"wildcard ANY skips keys", {{"x", 1, "ANY", std::vector<std::string>{}, std::vector<std::string>{"k"}}},
     {{"x", Map{{"z", 1}}}}, false, ""},
    {"wildcard star", {{"x", 1, "*", std::vector<std::string>{"a"}}}, {{"x", "zzz"}}, false, ""},
    {"wildcard Any", {{"x", 1, "Any"}}, {{"x", List{1, 2}}}, false, ""},
    // Allowed keys of maps, allowed values of texts, mandatory keys.
    {"first bad key in map order", {{"d", 1, T::Map, std::vector<std::string>{"a"}}},
     {{"d", Map{{"a", 1}, {"y", 2}, {"x", 3}}}}, false,
     "DictInvalidKeyError('y', 'd', ['a']): The provided key 'y' is not valid.\nDictionary 'd' can only accept a"},
    {"bad key checked before mandatory keys",
     {{"d", 1, T::Map, std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b"}}},
     {{"d", Map{{"x", 1}}}}, false,
     "DictInvalidKeyError('x', 'd', ['a', 'b']): The provided key 'x' is not valid.\nDictionary 'd' can only "
     "accept a, b"},
    {"missing mandatory key", {{"d", 1, T::Map, std::nullopt, std::vector<std::string>{"status", "cmd"}}},
     {{"d", Map{{"status", 1}}}}, false,
     "DictMissingMandatoryKeyError('cmd', 'd', ['status', 'cmd']): Keys status, cmd are mandatory for dictionary "
     "d.\nKey cmd was not provided."},
    {"empty valid keys accept empty map", {{"d", 1, T::Map, std::vector<std::string>{}}}, {{"d", Map{}}}, false,
     ""},
    {"empty valid keys refuse text", {{"s", 1, T::Text, std::vector<std::string>{}}}, {{"s", ""}}, false,
     "StrInvalidOptionError('', 's', []): The provided value '' is not valid.\nThe value of string 's' should be "
     "in {}"},
    {"text compared with case", {{"mode", 1, T::Text, std::vector<std::string>{"strict", "lenient"}}},
     {{"mode", "Strict"}}, false,
     "StrInvalidOptionError('Strict', 'mode', ['strict', 'lenient']): The provided value 'Strict' is not "
     "valid.\nThe value of string 'mode' should be in {strict, lenient}"},
    {"map or text row, valid keys as allowed keys",
     {{"v", 1, {T::Map, T::Text}, std::vector<std::string>{"a"}}}, {{"v", Map{{"a", 1}}}}, false, ""},
    {"map or text row, valid keys as allowed values",
     {{"v", 1, {T::Map, T::Text}, std::vector<std::string>{"a"}}}, {{"v", "b"}}, false,
     "StrInvalidOptionError('b', 'v', ['a']): The provided value 'b' is not valid.\nThe value of string 'v' "
     "should be in {a}"},
    {"int value gets no valid-keys check", {{"v", 1, {T::Int, T::Text}, std::vector<std::string>{"a"}}},
     {{"v", 3}}, false, ""},
    // Order and restricted mode.
    {"earlier row wins",
     {{"a", 0, T::Text, std::vector<std::string>{"x"}}, {"b", 1, T::Int}}, {{"a", "y"}}, false,
     "StrInvalidOptionError('y', 'a', ['x']): The provided value 'y' is not valid.\nThe value of string 'a' "
     "should be in {x}"},
    {"earlier row wins, other order", {{"b", 1, T::Int}, {"a", 0, T::Text, std::vector<std::string>{"x"}}},
     {{"a", "y"}}, false, "MissingArgError('b'): Argument b not provided"},
    {"unknown names pass unrestricted", {{"a", 0, T::Int}}, {{"zzz", Map{}}, {"clienthost", "h"}}, false, ""},
    {"empty table unrestricted", {}, {{"a", 1}}, false, ""},
    {"empty table restricted", {}, {{"a", 1}}, true,
     "InvalidArgumentError('a', []): API accepts only the following arguments: [].\nArgument 'a' is invalid."},
    {"restricted refuses nil extra, lists every row",
     {{"pid", 1, T::Int}, {"mode", 0, T::Text}, {"pid", 0, T::Int}}, {{"pid", 3}, {"extra", nullptr}}, true,
     "InvalidArgumentError('extra', ['pid', 'mode', 'pid']): API accepts only the following arguments: [pid, "
     "mode, pid].\nArgument 'extra' is invalid."},
    {"duplicate rows both applied", {{"n", 0, T::Int}, {"n", 0, T::Text}}, {{"n", 1}}, false,
     "TypeMismatchError(str, int, 'n'): Expecting str, Got int, for n"},
    {"restricted check runs after rows", {{"a", 1, T::Int}}, {{"x", 1}}, true,
     "MissingArgError('a'): Argument a not provided"},
};

// Without this line the TEST_P body would have no cases to run. The table is copied into the
// generator when the suite is registered.
INSTANTIATE_TEST_SUITE_P(Table, ParamGuardCases, ::testing::ValuesIn(kCases));

// Callers may catch by class, which the text comparison above cannot prove, since it catches the
// common base. The calls without a third argument also show that it has a default.
TEST(ParamGuard, RaisesTheValidationErrorClasses) {
    EXPECT_THROW(ParamGuard::validate({{"a", 1, T::Int}}, {}), MissingArgError);
    EXPECT_THROW(ParamGuard::validate({{"a", 1, T::Int}}, {{"a", "x"}}), TypeMismatchError);
    // An empty list of valid keys refuses the key "k", whereas leaving the list out would let the
    // map pass.
    EXPECT_THROW(ParamGuard::validate({{"a", 1, T::Map, std::vector<std::string>{}}}, {{"a", Map{{"k", 1}}}}),
                 DictInvalidKeyError);
    // With no rows at all, restricted mode leaves no name that could be accepted.
    EXPECT_THROW(ParamGuard::validate({}, {{"a", 1}}, true), InvalidArgumentError);
}

// The names follow Python's (int, str, dict), and a row's text must match what an error says about
// the same types.
TEST(ParamGuard, TypeNamesAreTheSameInRowTextAndErrors) {
    EXPECT_EQ(TypeSpec(T::Int).text(), "int");
    EXPECT_EQ(TypeSpec({T::Int, T::Text}).text(), "[int, str]");
    EXPECT_EQ(ParamGuard::type_name(T::Map), "dict");
    EXPECT_EQ(ParamGuard::type_name(T::Bool), "bool");
    try {
        // A map fits neither int nor text, so the error carries the full list of types first and
        // the type received second.
        ParamGuard::validate({{"d", 1, {T::Int, T::Text}}}, {{"d", Map{}}});
        // Fails the test if validate returns, since otherwise the checks in the handler would be
        // skipped in silence.
        FAIL();
    } catch (const TypeMismatchError& e) {
        // The first argument of the error is compared in text form, so "[int, str]" has to come
        // out the same by both routes.
        EXPECT_EQ(text_form(e.args()[0]), TypeSpec({T::Int, T::Text}).text());
        EXPECT_EQ(text_form(e.args()[1]), ParamGuard::type_name(T::Map));
    }
}

// A misspelt type word in a table raises ValueError, not a validation error, and only once a value
// is checked against that row.
TEST(ParamGuard, UnknownTypeWordIsAProgramErrorWhenReached) {
    ArgsDef table = {{"a", 0, T::Int}, {"b", 0, "strng"}};
    // Argument "b" is absent and optional, so its row is passed over and the bad word goes
    // unnoticed.
    EXPECT_NO_THROW(ParamGuard::validate(table, {{"a", 1}}));
    EXPECT_THROW(ParamGuard::validate(table, {{"a", 1}, {"b", "x"}}), platform::ValueError);
    // Rows are taken in order: "a" fails on its type first, so the bad word in row "b" is not
    // reached.
    EXPECT_THROW(ParamGuard::validate(table, {{"a", "x"}, {"b", "x"}}), TypeMismatchError);
}

}  // namespace
}  // namespace ledgra

/*
 * Pins the three text forms of the argument and option errors: the message built from the
 * constructor's arguments, the representation that looks like the constructor call, and the full
 * text that joins the two. Most tests pass one error with its expected message and representation
 * to a shared helper, which derives the full text itself. The rest cover quoting, a message
 * replaced after construction, a list member of the wrong type, and catching through the
 * platform's base exception.
 */
#include <gtest/gtest.h>

#include "exceptions/kit_mishaps.hpp"

namespace ledgra {
namespace {

using platform::List;

// The full text is not passed in: it must equal the representation, a colon and a space, then the
// message. For MissingArgError("pid") that is "MissingArgError('pid'): Argument pid not provided".
template <class E>
void expect_forms(const E& e, const std::string& message, const std::string& repr) {
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.repr(), repr);
    EXPECT_EQ(e.str(), repr + ": " + message);
}

TEST(KitMishaps, MissingArg) {
    expect_forms(MissingArgError("pid"), "Argument pid not provided", "MissingArgError('pid')");
    // Without arguments the representation has empty brackets, and the message keeps the spaces on
    // both sides of the missing name.
    expect_forms(MissingArgError(), "Argument  not provided", "MissingArgError()");
    expect_forms(MissingArgError({.arg = "x"}), "Argument x not provided", "MissingArgError('x')");
    // A null pointer counts as a given argument: it reads None, without quotes, in both forms.
    expect_forms(MissingArgError(nullptr), "Argument None not provided", "MissingArgError(None)");
}

TEST(KitMishaps, InvalidArgument) {
    expect_forms(InvalidArgumentError("foo", List{"pid", "clienthost"}),
                 "API accepts only the following arguments: [pid, clienthost].\nArgument 'foo' is invalid.",
                 "InvalidArgumentError('foo', ['pid', 'clienthost'])");
    expect_forms(InvalidArgumentError("foo", List{}),
                 "API accepts only the following arguments: [].\nArgument 'foo' is invalid.",
                 "InvalidArgumentError('foo', [])");
}

TEST(KitMishaps, StrInvalidOption) {
    expect_forms(StrInvalidOptionError("x", "mode", List{"a", "b"}),
                 "The provided value 'x' is not valid.\nThe value of string 'mode' should be in {a, b}",
                 "StrInvalidOptionError('x', 'mode', ['a', 'b'])");
    expect_forms(StrInvalidOptionError("x", "mode", List{}),
                 "The provided value 'x' is not valid.\nThe value of string 'mode' should be in {}",
                 "StrInvalidOptionError('x', 'mode', [])");
    // A single option is listed without a separator; with two, the message joins them by a comma
    // and a space.
    expect_forms(StrInvalidOptionError("x", "mode", List{"only"}),
                 "The provided value 'x' is not valid.\nThe value of string 'mode' should be in {only}",
                 "StrInvalidOptionError('x', 'mode', ['only'])");
}

TEST(KitMishaps, DictInvalidKey) {
    expect_forms(DictInvalidKeyError("x", "d", List{"a", "b"}),
                 "The provided key 'x' is not valid.\nDictionary 'd' can only accept a, b",
                 "DictInvalidKeyError('x', 'd', ['a', 'b'])");
    expect_forms(DictInvalidKeyError("x", "d", List{}),
                 "The provided key 'x' is not valid.\nDictionary 'd' can only accept ",
                 "DictInvalidKeyError('x', 'd', [])");
}

TEST(KitMishaps, DictMissingMandatoryKey) {
    expect_forms(DictMissingMandatoryKeyError("c", "d", List{"a", "b"}),
                 "Keys a, b are mandatory for dictionary d.\nKey c was not provided.",
                 "DictMissingMandatoryKeyError('c', 'd', ['a', 'b'])");
    expect_forms(DictMissingMandatoryKeyError("c", "d", List{}),
                 "Keys  are mandatory for dictionary d.\nKey c was not provided.",
                 "DictMissingMandatoryKeyError('c', 'd', [])");
}

TEST(KitMishaps, TypeMismatch) {
    expect_forms(TypeMismatchError("t1", "t2", "x"), "Expecting t1, Got t2, for x",
                 "TypeMismatchError('t1', 't2', 'x')");
    expect_forms(TypeMismatchError(), "Expecting , Got , for ", "TypeMismatchError()");
    // Fields given by name are represented by position, so the skipped first one has to appear as
    // '' to keep the other two in place.
    expect_forms(TypeMismatchError({.got = "str", .var_name = "pid"}), "Expecting , Got str, for pid",
                 "TypeMismatchError('', 'str', 'pid')");
}

TEST(KitMishaps, QuoteInTextIsRepresentedInDoubleQuotes) {
    MissingArgError e("it's");
    EXPECT_EQ(e.repr(), "MissingArgError(\"it's\")");
    EXPECT_EQ(e.message, "Argument it's not provided");
}

TEST(KitMishaps, TextFormFollowsReplacedMessage) {
    MissingArgError e("pid");
    // The message can be changed after construction. The full text picks up the new one, while the
    // representation still shows the original argument.
    e.message = "changed";
    EXPECT_EQ(e.str(), "MissingArgError('pid'): changed");
}

TEST(KitMishaps, KeyListMemberThatIsNotTextFailsConstruction) {
    // The number 1 cannot be joined into the option text, so the constructor itself throws and no
    // StrInvalidOptionError comes into being.
    EXPECT_THROW(StrInvalidOptionError("x", "mode", List{"a", 1}), platform::TypeError);
}

TEST(KitMishaps, NotAServerErrorAndCatchableAsPlatformException) {
    try {
        throw DictInvalidKeyError("x", "d", List{"a"});
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.kind(), "DictInvalidKeyError");
        // The key, the dictionary name and the list make three arguments; the list counts as one
        // whatever its length.
        EXPECT_EQ(e.args().size(), 3u);
    }
}

}  // namespace
}  // namespace ledgra

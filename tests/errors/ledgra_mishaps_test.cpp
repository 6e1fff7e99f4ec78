/*
 * Checks how errors turn into XML-RPC faults. A table of throwing functions drives one
 * parameterised test, which catches each server error through its base class and compares code,
 * text, kind and the reply made by fault_reply. Further tests cover the message field, a base
 * error without text, quoting, and the two tables that map codes to names and back. The last one
 * feeds errors from outside the server family to fault_reply, which answers those with code 1.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "exceptions/kit_mishaps.hpp"
#include "exceptions/ledgra_mishaps.hpp"

namespace ledgra {
namespace {

// One expected fault. The name is compared twice, with the error's kind and with the entry
// LedgraFaults holds for the code, so class and table have to agree.
struct FaultCase {
    const char* name;
    // Throws the error when called, so that construction happens inside the test's try block and
    // the row can hold any class.
    std::function<void()> raise;
    int code;
    std::string text;
};

// Holds no state; it only ties the test to its parameter type.
class ServerErrorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServerErrorFaults, CodeTextMessageAndRepresentation) {
    const FaultCase& c = GetParam();
    try {
        c.raise();
        // Reached only if the row's function returns. FAIL records the failure and leaves the test
        // without throwing, so the handler below is not involved.
        FAIL() << "nothing raised";
    } catch (const LedgraError& e) {
        EXPECT_EQ(e.faultCode, c.code);
        EXPECT_EQ(e.faultString, Value(c.text));
        EXPECT_EQ(e.kind(), c.name);
        // A server error is represented by its quoted text alone, without a class name, and its
        // full text is the same string. The argument errors differ: they show the constructor call
        // followed by the message.
        EXPECT_EQ(e.repr(), platform::quote_text(c.text));
        EXPECT_EQ(e.str(), e.repr());
        EXPECT_EQ(LedgraFaults.at(c.code), c.name);
        FaultReply reply = fault_reply(e);
        EXPECT_EQ(reply.faultCode, c.code);
        EXPECT_EQ(reply.faultString, Value(c.text));
    }
}

// Every class with its defaults, and with arguments by position and by name.
const FaultCase kCases[] = {
    {"TestscriptNotFound", [] { throw TestscriptNotFound(); }, 101, "Test script not found"},
    {"TestcaseNotFound", [] { throw TestcaseNotFound(7); }, 102, "Testcase with ID 7 not found"},
    {"TestcaseNotFound", [] { throw TestcaseNotFound({.tcid = "tc-1"}); }, 102, "Testcase with ID tc-1 not found"},
    {"TestcaseNotFound", [] { throw TestcaseNotFound(7, ""); }, 102, "Testcase with ID 7 not found"},
    {"SubTestNotFound", [] { throw SubTestNotFound(); }, 103, "Subtest with ID 0 not found"},
    {"InvalidOptionError", [] { throw InvalidOptionError(); }, 104, "Invalid option for a certain field/element"},
    {"UnknownParentPIDError", [] { throw UnknownParentPIDError(12, 3, "h"); }, 105,
     "Client (host: h, pid: 3) parent of Client (host: h, pid: 12) not registered with Ledgra ContextStack"},
    {"UnknownParentClientError", [] { throw UnknownParentClientError("h1", 42, "h0", 7); }, 106,
     "Client (host: h0, pid: 7) parent of Client (host: h1, pid: 42) not registered with the server (or has "
     "been terminated)."},
    {"UnknownPIDError", [] { throw UnknownPIDError(9); }, 107,
     "Could not find a registered client with pid=9 in Ledgra ContextStack"},
    {"UnknownClientError", [] { throw UnknownClientError({.host = "h1", .pid = 42}); }, 108,
     "Client (host: h1, pid: 42) not registered with the server (or has been terminated)."},
    {"UnknownClientError", [] { throw UnknownClientError("h1", 42, "gone away"); }, 108, "gone away"},
    {"NoConnectionError", [] { throw NoConnectionError(8000, 55); }, 109,
     "Client process 55 is not connected to server localhost:8000"},
    {"ServerNotStarted", [] { throw ServerNotStarted(); }, 110,
     "Server could not be started. Ledgra server will not be started"},
    {"InvalidOperationError", [] { throw InvalidOperationError(); }, 111, "In process 0 on None: None"},
    {"InvalidOperationError", [] { throw InvalidOperationError("h", 5, "no testcase open"); }, 111,
     "In process 5 on h: no testcase open"},
    {"LedgraError", [] { throw LedgraError("plain"); }, 100, "plain"},
};

// No name generator is given, so the tests are numbered by row. Several rows share a class name,
// so the names alone could not tell them apart.
INSTANTIATE_TEST_SUITE_P(All, ServerErrorFaults, ::testing::ValuesIn(kCases));

TEST(ServerErrors, MessageFieldHoldsTheFaultText) {
    TestcaseNotFound e(7);
    EXPECT_EQ(e.message, "Testcase with ID 7 not found");
    // A text passed by the caller replaces the built one in both fields; host and pid then no
    // longer show.
    UnknownClientError given("h1", 42, "custom");
    EXPECT_EQ(given.message, "custom");
    EXPECT_EQ(given.faultString, Value("custom"));
}

TEST(ServerErrors, BaseWithoutTextHasNilFaultString) {
    LedgraError e;
    EXPECT_EQ(e.faultCode, 100);
    // Without a text the fault string is nil, not empty text, which is why the representation
    // reads None without quotes.
    EXPECT_TRUE(e.faultString.is_nil());
    EXPECT_EQ(e.repr(), "None");
}

TEST(ServerErrors, SingleQuoteInTextGivesDoubleQuotedRepresentation) {
    InvalidOptionError e("can't do that");
    EXPECT_EQ(e.repr(), "\"can't do that\"");
}

TEST(ServerErrors, AreXmlRpcFaults) {
    try {
        throw SubTestNotFound(4);
    } catch (const platform::XmlRpcFault& f) {
        // The code and text set by the derived class are read here through the platform's fault
        // type, two fields that any handler for that type can see.
        EXPECT_EQ(f.faultCode, 103);
        EXPECT_EQ(f.faultString, Value("Subtest with ID 4 not found"));
    }
}

TEST(FaultTables, TwelveEntriesEachWay) {
    EXPECT_EQ(LedgraFaults.size(), 12u);
    EXPECT_EQ(LedgraFaultCodes.map().size(), 12u);
    EXPECT_EQ(LedgraFaultCodes.get("ServerNotStarted"), Value(110));
    EXPECT_EQ(LedgraFaultCodes.get("TestcaseNotFound"), Value(102));
    EXPECT_EQ(LedgraFaults.at(110), "ServerNotStarted");
    // The codes must run from 100 to 111 without a gap, in the order the map is walked. A new
    // error therefore goes last with the next number, 112, in both tables, and the sizes checked
    // above go up with it.
    int expected = 100;
    for (const auto& [name, code] : LedgraFaultCodes.map()) EXPECT_EQ(code, Value(expected++)) << name;
    EXPECT_THROW(LedgraFaultCodes.get("NoSuchError"), platform::AttributeError);
}

// Errors outside the family become the generic fault: code 1, the kind
// then the text form.
TEST(GenericFault, NamesKindAndTextForm) {
    // The expected text has the form <class 'Kind'>:text, where the text is what the error itself
    // would print.
    struct Generic {
        std::function<void()> raise;
        std::string text;
    };
    // The text after the colon depends on the type: KeyError puts its key in quotes, ValueError
    // gives the bare text, and a standard exception gives its what() text. A thrown int has
    // neither kind nor text, so it becomes unknown and unknown error.
    const Generic cases[] = {
        {[] { throw MissingArgError("pid"); },
         "<class 'MissingArgError'>:MissingArgError('pid'): Argument pid not provided"},
        {[] { throw platform::KeyError("tcid"); }, "<class 'KeyError'>:'tcid'"},
        {[] { throw platform::ValueError("bad value"); }, "<class 'ValueError'>:bad value"},
        {[] { throw std::out_of_range("index 3"); }, "<class 'std::out_of_range'>:index 3"},
        {[] { throw 42; }, "<class 'unknown'>:unknown error"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (...) {
            // std::current_exception gives the exception being handled, so the call has to stay
            // inside this handler; outside it the pointer would be null.
            FaultReply reply = fault_reply(std::current_exception());
            EXPECT_EQ(reply.faultCode, 1);
            EXPECT_EQ(reply.faultString, Value(c.text));
        }
    }
}

}  // namespace
}  // namespace ledgra

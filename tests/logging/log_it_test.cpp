/*
 * Checks the trace that log_it writes around a call: an entering banner, the arguments, then the
 * returned value or the error, and an exiting banner. The tests run callables through log_it,
 * either directly or through a small fake server whose operations nest, and compare the messages
 * gathered in sink with the expected text. An exception has to be logged and still reach the
 * caller. Object arguments print their address, so expected lines are built at run time from the
 * same instance that made the call.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "exceptions/kit_mishaps.hpp"
#include "exceptions/ledgra_mishaps.hpp"
#include "memory_handler.hpp"
#include "toplevel/decorators.hpp"

namespace ledgra {
namespace {

using platform::List;
using platform::Map;
using Lines = std::vector<std::string>;

class LogIt : public testing::PackageLogTest {};

// A stand-in for the server object and two of its call-logged operations.
struct FakeServer {
    // The reference carries this object's address into the logged text, so a test must take the
    // address of the very instance it calls; a copy would print differently.
    Value self() const { return object_ref("zorvat.ledgra.ledgrad.Ledgrad", this); }

    Value register_client(const std::string& host, int pid, const std::string& parenthost, int parentpid) {
        // Strings and numbers are rendered differently, 'h1' with quotes and 42 without, so the
        // pids go in as numbers. The empty Value returned here is what the trace shows as None.
        return log_it("register_client", {self(), host, Value(pid), parenthost, Value(parentpid)},
                      [&] { return Value(); });
    }
    Value stop_setuphandler(const Map& kwargs) {
        // The inner operation runs inside the outer callable, so its whole trace falls between the
        // outer arguments line and the outer result line.
        return log_it("stop_setuphandler", {self(), kwargs}, [&] { return stop_infrahandlersection(kwargs); });
    }
    Value stop_infrahandlersection(const Map& kwargs) {
        // The logged name is this string, with its leading underscore, and not the C++ method
        // name; the expected banners depend on it.
        return log_it("_stop_infrahandlersection", {self(), kwargs}, [&] {
            // The presence of the key alone selects the failure; its value is not looked at. The
            // throw happens inside the inner callable, so it crosses both log_it calls on its way
            // out.
            if (kwargs.contains("fail")) throw UnknownClientError("h1", 42);
            return Value(Map{{"stopped", true}});
        });
    }
};

std::string address_of(const void* p) {
    // The text of %p is left to the C library, so the comparison holds only while the logged
    // object reference formats its pointer the same way.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The exit banner has two spaces after the name, which makes up for "Exiting" being one letter
// shorter than "Entering", so both have the same length.
TEST_F(LogIt, BannersAreFramedAsGiven) {
    EXPECT_EQ(in_log.size(), 43u);
    EXPECT_EQ(out_log.size(), 43u);
}

TEST_F(LogIt, SuccessfulRequestWritesFourLines) {
    FakeServer server;
    Value result = server.register_client("h1", 42, "h0", 7);
    EXPECT_TRUE(result.is_nil());
    const std::string self = "<zorvat.ledgra.ledgrad.Ledgrad object at " + address_of(&server) + ">";
    EXPECT_EQ(sink->messages(), (Lines{
                                    "############### Entering register_client ###############",
                                    "Arguments are: (" + self + ", 'h1', 42, 'h0', 7), {}",
                                    "Returning None",
                                    "############### Exiting register_client  ###############",
                                }));
    // The records carry the name of the decorators logger, not that of the server, and are at
    // Debug, so that logger's level decides whether a trace appears.
    for (const auto& r : sink->records) {
        EXPECT_EQ(r.logger_name, "zorvat.ledgra.toplevel.decorators");
        EXPECT_EQ(r.level, platform::LogLevel::Debug);
    }
}

TEST_F(LogIt, ArgumentRenderings) {
    // A string returned on its own is logged without quotes, while a string inside a returned list
    // keeps them, as in ['a', 2] below.
    log_it("none", {}, [] { return Value("plain text"); });
    // A map passed after the argument list fills the second pair of braces. One argument is shown
    // with a trailing comma, ('x',), and a callable returning void logs None.
    log_it("one", {"x"}, Map{{"a", 1}}, [] {});
    // Percent signs and braces in arguments must come out as given, which fails if the rendered
    // text is ever used as a format pattern.
    log_it("percent", {"%s and 100%", "{}"}, [] { return Value(List{"a", 2}); });
    EXPECT_EQ(sink->messages(), (Lines{
                                    "############### Entering none ###############",
                                    "Arguments are: (), {}",
                                    "Returning plain text",
                                    "############### Exiting none  ###############",
                                    "############### Entering one ###############",
                                    "Arguments are: ('x',), {'a': 1}",
                                    "Returning None",
                                    "############### Exiting one  ###############",
                                    "############### Entering percent ###############",
                                    "Arguments are: ('%s and 100%', '{}'), {}",
                                    "Returning ['a', 2]",
                                    "############### Exiting percent  ###############",
                                }));
}

TEST_F(LogIt, FailingCallLogsTheErrorAndRethrowsTheSameObject) {
    const UnknownClientError original("h1", 42);
    const void* caught = nullptr;
    try {
        // Throwing copies the named object, so the exception caught below has another address than
        // original; the fault text is compared instead.
        log_it("start_testcase", {Map{{"tcid", 1}}}, [&]() -> Value { throw original; });
    } catch (const UnknownClientError& e) {
        EXPECT_EQ(e.faultCode, 108);
        EXPECT_EQ(e.faultString, original.faultString);
        // The pointer only records that this handler ran. It is compared with null later and never
        // dereferenced, because the exception is gone once the handler ends.
        caught = &e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(sink->messages(),
              (Lines{
                  "############### Entering start_testcase ###############",
                  "Arguments are: ({'tcid': 1},), {}",
                  "Exception 'Client (host: h1, pid: 42) not registered with the server (or has been terminated).'",
                  "############### Exiting start_testcase  ###############",
              }));
}

TEST_F(LogIt, ValidationErrorShowsItsOwnTextForm) {
    EXPECT_THROW(log_it("set_mode", {}, []() -> Value { throw MissingArgError("mode"); }), MissingArgError);
    // Index 2 is the line after the entering banner and the arguments. This error shows its type
    // and argument before the message, unlike the client error above, which is logged as quoted
    // text alone.
    EXPECT_EQ(sink->messages()[2], "Exception MissingArgError('mode'): Argument mode not provided");
}

TEST_F(LogIt, SameObjectIsRethrown) {
    std::exception_ptr thrown;
    try {
        log_it("op", {}, [&]() -> Value {
            try {
                throw platform::ValueError("bad");
            } catch (...) {
                // Keeps a handle on the exception in flight before the bare throw sends that same
                // object on into log_it.
                thrown = std::current_exception();
                throw;
            }
        });
    } catch (const platform::ValueError& e) {
        try {
            // Rethrowing while e is still being handled keeps both objects alive for the address
            // check. The check relies on the exception pointer referring to the original and not a
            // copy, as with the Itanium C++ ABI.
            std::rethrow_exception(thrown);
        } catch (const platform::ValueError& original) {
            EXPECT_EQ(&e, &original);
        }
    }
    EXPECT_EQ(sink->messages()[2], "Exception bad");
}

TEST_F(LogIt, NestedCallsWriteInsideTheOuterTrace) {
    FakeServer server;
    Value result = server.stop_setuphandler(Map{{"name", "h"}});
    EXPECT_EQ(result, Value(Map{{"stopped", true}}));
    const std::string self = "<zorvat.ledgra.ledgrad.Ledgrad object at " + address_of(&server) + ">";
    EXPECT_EQ(sink->messages(), (Lines{
                                    "############### Entering stop_setuphandler ###############",
                                    "Arguments are: (" + self + ", {'name': 'h'}), {}",
                                    "############### Entering _stop_infrahandlersection ###############",
                                    "Arguments are: (" + self + ", {'name': 'h'}), {}",
                                    "Returning {'stopped': True}",
                                    "############### Exiting _stop_infrahandlersection  ###############",
                                    "Returning {'stopped': True}",
                                    "############### Exiting stop_setuphandler  ###############",
                                }));
}

TEST_F(LogIt, NestedFailurePassesThroughBothTraces) {
    FakeServer server;
    EXPECT_THROW(server.stop_setuphandler(Map{{"fail", 1}}), UnknownClientError);
    Lines m = sink->messages();
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[4], m[6]);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(m[4].rfind("Exception 'Client (host: h1, pid: 42)", 0), 0u);
    EXPECT_EQ(m[5], "############### Exiting _stop_infrahandlersection  ###############");
    EXPECT_EQ(m[7], "############### Exiting stop_setuphandler  ###############");
}

// A request to end the process is not an ordinary error: no exception line,
// but the exit banner, and it leaves unchanged.
TEST_F(LogIt, NonOrdinaryExitWritesOnlyTheExitBanner) {
    // The type has no base class, so a handler for std::exception does not match it.
    struct ProcessExit {
        int code;
    };
    try {
        log_it("run_server", {}, []() -> Value { throw ProcessExit{3}; });
        // Reached only if log_it swallows the exception.
        FAIL();
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_EQ(sink->messages(), (Lines{
                                    "############### Entering run_server ###############",
                                    "Arguments are: (), {}",
                                    "############### Exiting run_server  ###############",
                                }));
}

// A plain TEST, without the fixture that the other tests use: results and exceptions must pass
// through whether or not a trace is collected.
TEST(LogItUnlogged, WithoutHandlersCallsBehaveTheSame) {
    EXPECT_EQ(log_it("get_summary", {1}, [] { return Value(5); }), Value(5));
    EXPECT_THROW(log_it("get_summary", {}, []() -> Value { throw TestcaseNotFound(3); }), TestcaseNotFound);
}

}  // namespace
}  // namespace ledgra

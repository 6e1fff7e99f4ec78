// The server object in this process: construction, properties, dispatch of
// the published requests through the request handler, faults, call logging.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/errors.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace rpc = platform::rpc;
using testing_support::fresh_dir;
using testing_support::read_file;

// The width of three counts the sign, and the zeros go between sign and digits: -5 becomes "-05"
// and the text "+1" becomes "+01". Longer numbers such as 1234 pass through uncut.
TEST(PadNumber, PadsToThreeAfterTheSign) {
    const std::pair<Value, std::string> cases[] = {
        {7, "007"}, {42, "042"}, {123, "123"}, {1234, "1234"}, {-5, "-05"}, {0, "000"}, {"9", "009"}, {"+1", "+01"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(pad_number(in), out) << platform::text_form(in);
    // A count gives what its Value gives.
    for (uint64_t count : {0, 7, 42, 99, 100, 999, 1000, 123456})
        EXPECT_EQ(pad_number(count), pad_number(Value(static_cast<int64_t>(count)))) << count;
}

TEST(LedgradObject, ConstructionCreatesFoldersAndLogs) {
    // Three levels below the fresh folder, so the constructor has to create the missing parents
    // too, not just the last folder.
    auto dir = fresh_dir("ctor") / "a" / "b" / "c";
    ::testing::internal::CaptureStdout();
    Ledgrad server(dir.string(), "server.log");
    // Without the verbose argument nothing may reach standard output. The capture starts before
    // the construction because the banner would be printed by the constructor itself.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(server._logfile, (dir / "server.log").string());
    EXPECT_NE(read_file(dir / "server.log").find("INFO - Ledgrad logger initialized"), std::string::npos);
    EXPECT_EQ(server.host(), "127.0.0.1");
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(server._strictness, Ledgrad::Mode::Strict);
    EXPECT_FALSE(server._unittest);
    EXPECT_FALSE(server._svr_process);
    EXPECT_FALSE(server._isserverstarted);
    // There is no process id before start_server, and asking for one throws rather than answering
    // 0 as port() does.
    EXPECT_THROW(server.pid(), platform::AttributeError);
    EXPECT_EQ(Ledgrad::_hierarchy().size(), 8u);
    // Slot 0 is null, so code that walks the hierarchy must check an entry before it reads its
    // name.
    EXPECT_EQ(Ledgrad::_hierarchy().front(), nullptr);
    EXPECT_STREQ(Ledgrad::_hierarchy()[2]->name, "TaskRun");
    EXPECT_STREQ(Ledgrad::_hierarchy().back()->name, "SharedStage");
    // Vectors compare element by element, so the order of the messages is pinned here as well as
    // their names.
    EXPECT_EQ(server._error_msgs.keys(),
              (std::vector<std::string>{"invalid_stop_request", "invalid_start_request", "duplicate_id",
                                        "no_initinfo", "no_runinfo", "duplicate_infrahandler", "invalid_operation"}));
    // This message has to keep its trailing space; trimming it fails the test.
    EXPECT_EQ(server._error_msgs.at("duplicate_infrahandler").as_text().back(), ' ');
}

TEST(LedgradObject, VerbosePrintsTheBannerAndPortPresetsTheInteger) {
    ::testing::internal::CaptureStdout();
    Ledgrad server(fresh_dir("verbose").string(), "s.log", true, "127.0.0.1", 8000);
    std::string stars(80, '*');
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), stars + "\nStarting Ledgrad...\n" + stars + "\n");
    EXPECT_EQ(server.port(), 8000);
    // The same name both sets and reads: with an argument _port stores the number, without one it
    // returns it.
    server._port(1234);
    EXPECT_EQ(server._port(), 1234);
}

// The values the server program runs with, as the README states them; the
// program builds its server object with these defaults.
TEST(LedgradObject, ServesWithTheProductionLimitsByDefault) {
    using namespace std::chrono_literals;
    Ledgrad server(fresh_dir("defaults").string(), "server.log");
    // No setting is touched between the construction and these checks, so they see what the
    // constructor leaves. This one comes to 16,777,216 bytes.
    EXPECT_EQ(server.serving.limits.body_limit, 16u * 1024 * 1024);
    EXPECT_EQ(server.serving.limits.read_timeout, 30s);
    EXPECT_EQ(server.serving.limits.idle_timeout, 300s);
    EXPECT_EQ(server.serving.limits.header_limit, 64u * 1024);
    EXPECT_EQ(server.serving.limits.hook_interval, 500ms);
    EXPECT_EQ(server.serving.orphan_check_interval, 10s);
    // The constant is pinned beside the 10s default above, so a change to just one of the two is
    // noticed.
    EXPECT_EQ(ORPHAN_CHECK_INTERVAL, 10);
}

// Requests sent through the request handler, as the endpoint sends them.
class Dispatch : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the server needs the folder, and the
    // handler needs the server's request table and self reference. GoogleTest makes a new fixture
    // for each test, so every test starts with an empty client registry and its own log.
    std::filesystem::path dir = fresh_dir("dispatch");
    Ledgrad server{dir.string(), "server.log"};
    RequestHandler handler{server.requests(), server.self_ref()};

    // Calls go through the XML encoder and the answers through the parser, with no socket between.
    // A fault comes back as data in the response, not as an exception.
    rpc::Response send(std::string_view method, const List& params = {}) {
        return rpc::parse_response(handler.handle(rpc::encode_call(method, params)));
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After an
    // unexpected fault the test therefore goes on with whatever value the response holds.
    Value ok(std::string_view method, const List& params = {}) {
        auto r = send(method, params);
        EXPECT_FALSE(r.is_fault) << method << ": " << platform::text_form(r.fault_string);
        return r.value;
    }
    void expect_fault(int64_t code, std::string_view method, const List& params = {},
                      std::string_view text_part = "") {
        auto r = send(method, params);
        // A failed ASSERT leaves this helper only; the calling test continues with its next line.
        ASSERT_TRUE(r.is_fault) << method;
        EXPECT_EQ(r.fault_code, code) << method;
        // The default empty text is found at position 0 of any string, so a call without text_part
        // checks the fault code alone.
        EXPECT_NE(platform::text_form(r.fault_string).find(text_part), std::string::npos)
            << platform::text_form(r.fault_string);
    }
};

TEST_F(Dispatch, IntrospectionListsPublishedNamesOnly) {
    List names = ok("system.listMethods").as_list();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const Value& a, const Value& b) { return a.as_text() < b.as_text(); }));
    auto listed = [&](const char* name) { return std::find(names.begin(), names.end(), Value(name)) != names.end(); };
    for (const char* name : {"register_client", "set_mode", "stop_client", "test_connection", "system.listMethods",
                             "system.methodHelp", "system.methodSignature"})
        EXPECT_TRUE(listed(name)) << name;
    for (const char* name : {"_stop_ctx", "_port", "port", "host", "pid", "Mode", "start_server", "run_server",
                             "terminate_server", "system.multicall"})
        EXPECT_FALSE(listed(name)) << name;
    EXPECT_NE(ok("system.methodHelp", {"register_client"}).as_text().find("register_client("), std::string::npos);
    // Help for a name that is not published is an empty text, not a fault, even where the server
    // object has a method of that name, such as port.
    for (const char* name : {"_stop_ctx", "nothing", "port"}) EXPECT_EQ(ok("system.methodHelp", {name}), Value(""));
    EXPECT_EQ(ok("system.methodSignature", {"set_mode"}), Value("signatures not supported"));
}

TEST_F(Dispatch, InternalDottedLifecycleAndPropertyNamesAreNotSupported) {
    // The list mixes methods the server object really has, a published name with a dotted ending,
    // an unknown name and the empty one. All must get the same fault.
    for (const char* name : {"_stop_ctx", "_get_current_context", "_port", "port", "host", "pid", "Mode",
                             "start_server", "run_server", "terminate_server", "test_connection.x", "system.multicall",
                             "no_such_request", ""})
        expect_fault(rpc::GENERIC_FAULT_CODE, name, {}, "is not supported");
}

// A name is dispatched only when it is exactly an operation's: white space
// around it, however the call carries it, makes it a name no operation has.
TEST_F(Dispatch, ANameWithWhiteSpaceAroundItIsNotSupported) {
    // The plain names must work first; otherwise the faults below could have another cause than
    // the white space.
    for (const char* name : {"test_connection", "system.listMethods"}) EXPECT_FALSE(send(name).is_fault) << name;
    for (std::string name : {"test_connection", "system.listMethods", "register_client"})
        for (const char* around : {" ", "\n", "\t", "\r", "  \n\t"})
            for (const std::string& spaced : {around + name, name + around, around + name + around}) {
                // Four parameters are what register_client takes, so if its name were trimmed the
                // call would succeed and leave a client for the size check below to find.
                auto r = send(spaced, {"h", "1", "h", "0"});
                ASSERT_TRUE(r.is_fault) << "'" << spaced << "'";
                EXPECT_EQ(r.fault_code, rpc::GENERIC_FAULT_CODE);
                // The fault must quote the name exactly as sent. That includes the carriage
                // return, which XML line-end rules turn into a line feed when it is written raw.
                EXPECT_EQ(platform::text_form(r.fault_string),
                          fmt::format("<class 'Exception'>:method \"{}\" is not supported", spaced));
            }
    EXPECT_EQ(server._clients->size, 0) << "no spaced register_client registered";
    // A pretty-printed call puts its line breaks into the name's text.
    auto r = rpc::parse_response(handler.handle(
        "<?xml version=\"1.0\"?>\n<methodCall>\n  <methodName>\n    test_connection\n  </methodName>\n"
        "  <params/>\n</methodCall>\n"));
    ASSERT_TRUE(r.is_fault);
    EXPECT_NE(platform::text_form(r.fault_string).find("is not supported"), std::string::npos);
    // So does a blank beside a CDATA section or a comment.
    for (const char* name : {"<![CDATA[test_connection]]> ", "test_connection<!--x--> ", " <!--x-->test_connection"}) {
        // Written by hand because the encoder would escape the markup in the name instead of
        // sending it as a CDATA section or a comment.
        r = rpc::parse_response(
            handler.handle(std::string("<methodCall><methodName>") + name + "</methodName></methodCall>"));
        ASSERT_TRUE(r.is_fault) << name;
        EXPECT_NE(platform::text_form(r.fault_string).find("is not supported"), std::string::npos) << name;
    }
    // The help of a spaced name is the help of no operation.
    EXPECT_EQ(ok("system.methodHelp", {" register_client"}), Value(""));
    EXPECT_NE(ok("system.methodHelp", {"register_client"}), Value(""));
}

TEST_F(Dispatch, WrongParameterCountIsAGenericFault) {
    expect_fault(1, "test_connection", {1}, "takes 0 positional arguments but 1 was given");
    expect_fault(1, "register_client", {"h", "1"}, "TypeError");
    expect_fault(1, "set_mode");
    EXPECT_EQ(ok("test_connection"), Value(true));
}

TEST_F(Dispatch, MalformedBodiesAreGenericFaults) {
    for (const char* body : {"", "<methodCall>", "<methodCall><methodName>test_connection</methodName><params><param>"
                                                 "<value><weird/></value></param></params></methodCall>",
                             "<x/>"}) {
        // Even a body that is no call at all must produce a well-formed fault response: handle may
        // not throw, and parse_response has to be able to read what it returns.
        auto r = rpc::parse_response(handler.handle(body));
        EXPECT_TRUE(r.is_fault) << body;
        EXPECT_EQ(r.fault_code, 1) << body;
    }
}

TEST_F(Dispatch, RegistryOfThreeGenerations) {
    // The first client is accepted although its parent was never registered. Once the registry has
    // a client, an unknown parent is refused, as pid 99 is below.
    EXPECT_EQ(ok("register_client", {"h", "1", "anyhost", "0"}), Value());
    EXPECT_EQ(ok("register_client", {"h", "2", "h", "1"}), Value());
    EXPECT_EQ(ok("register_client", {"h", "3", "h", "2"}), Value());
    EXPECT_EQ(ok("register_client", {"h", "3", "h", "2"}), Value()) << "registering again changes nothing";
    EXPECT_EQ(server._clients->size, 3);
    // Each generation is indented by one more tab, so the text shows who is whose parent.
    EXPECT_EQ(server._clients->str(), "Client (h, 1, stack [])\n\tClient (h, 2, stack [])\n\t\tClient (h, 3, stack [])\n");
    expect_fault(106, "register_client", {"h", "4", "h", "99"},
                 "Client (host: h, pid: 99) parent of Client (host: h, pid: 4) not registered");
    // A refused registration must leave nothing behind.
    EXPECT_EQ(server._clients->find_client("h", "4"), nullptr);
    expect_fault(108, "stop_client", {"h", "77"}, "Client (host: h, pid: 77) not registered");
}

TEST_F(Dispatch, SetModeIgnoresCaseAndFallsBackToStrict) {
    // Each word that falls back to strict follows a lenient one, so the mode has to change from 0
    // to 1. If the server merely ignored "loose" or the empty word, the mode would stay 0 and the
    // check would fail.
    const std::pair<const char*, int> cases[] = {{"LENIENT", 0}, {"strict", 1}, {"Lenient", 0}, {"", 1},
                                                 {"lenient", 0}, {"STRICT", 1}, {"lenient", 0}, {"loose", 1}};
    for (const auto& [word, mode] : cases) {
        EXPECT_EQ(ok("set_mode", {Map{{"mode", word}, {"clienthost", "h"}, {"pid", "1"}}}), Value());
        EXPECT_EQ(server._strictness, mode) << word;
    }
    // Sets lenient before the failing requests: had one of them fallen back to strict, the last
    // check would see it.
    ok("set_mode", {Map{{"mode", "lenient"}}});
    expect_fault(1, "set_mode", {Map{{"clienthost", "h"}}}, "Argument mode not provided");
    expect_fault(1, "set_mode", {Map{{"mode", 1}}}, "TypeMismatchError");
    expect_fault(1, "set_mode", {Map{{"mode", Value()}}}, "AttributeError");
    expect_fault(1, "set_mode", {"lenient"}, "TypeError");
    EXPECT_EQ(server._strictness, Ledgrad::Mode::Lenient) << "failed requests leave the mode";
}

// A context kind of the tests: stopping it records the stop and pops it, as
// a real stop request does.
struct Ctx : LedgraNode {
    explicit Ctx(std::string n) : name(std::move(n)) {}
    std::string name;
    std::string repr() const override { return name; }
};

TEST_F(Dispatch, StopClientStopsDescendantsFirstInnermostFirst) {
    std::vector<std::string> stopped;
    server.add_stop_function("LedgraNode", [&](const NodePtr& ctx, const Map& who) {
        stopped.push_back(ctx->repr() + "@" + who.at("pid").as_text());
        // The stop function is told only which client the context belongs to: its host and its
        // pid.
        EXPECT_EQ(who.size(), 2u);
        // Popping is the stop function's part. It takes the context off the client's stack, so
        // that after "case" the next one, "script", is innermost.
        server._clients->pop_client_ctx(who.at("clienthost"), who.at("pid"));
    });
    ok("register_client", {"h", "1", "h", "0"});
    ok("register_client", {"h", "2", "h", "1"});
    ok("register_client", {"h", "3", "h", "1"});
    // The last context pushed is the innermost, so "run" must be stopped before "suite".
    for (const char* n : {"suite", "run"}) server._clients->push_client_ctx("h", "1", make_node<Ctx>(n));
    for (const char* n : {"script", "case"}) server._clients->push_client_ctx("h", "2", make_node<Ctx>(n));
    server._clients->push_client_ctx("h", "3", make_node<Ctx>("other"));

    EXPECT_EQ(ok("stop_client", {"h", "2"}), Value());
    EXPECT_EQ(stopped, (std::vector<std::string>{"case@2", "script@2"}));
    EXPECT_EQ(server._clients->find_client("h", "1")->ctx_stack.size(), 2u) << "the parent is untouched";
    expect_fault(108, "stop_client", {"h", "2"});

    stopped.clear();
    EXPECT_EQ(ok("stop_client", {"h", "1"}), Value());
    // Client 2 adds nothing, being stopped already. Client 3 comes before its parent, whose own
    // contexts then end from the inside out.
    EXPECT_EQ(stopped, (std::vector<std::string>{"other@3", "run@1", "suite@1"}));
    // Terminated clients stay in the registry with a flag: find_client still returns them, while a
    // stop_client request for one is answered with fault 108.
    EXPECT_TRUE(server._clients->find_client("h", "1")->terminated);
    EXPECT_TRUE(server._clients->find_client("h", "3")->terminated);
}

TEST_F(Dispatch, CallLoggedRequestsWriteTheirTraceOthersDoNot) {
    ok("register_client", {"h1", "42", "h0", "7"});
    ok("set_mode", {Map{{"mode", "strict"}}});
    ok("test_connection");
    send("register_client", {"h1", "43", "nowhere", "1"});
    ok("set_max", {Map{{"errors", 3}}});
    send("enable_sort");  // its parameter missing: the call log records the failure
    // The extra parameter makes no difference to the log: set_mode may not appear in it at all, as
    // checked below.
    send("set_mode", {Map{{"mode", "strict"}}, 2});
    std::string log = read_file(dir / "server.log");
    for (const char* line : {"############### Entering set_max ###############",
                             "############### Exiting set_max  ###############",
                             "############### Entering enable_sort ###############",
                             "enable_sort() takes 1 positional argument but 0 were given"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("############### Entering register_client ###############"), std::string::npos);
    // Begins at the first request parameter because the handler's self value is printed ahead of
    // it.
    EXPECT_NE(log.find("'h1', '42', 'h0', '7'), {}"), std::string::npos);
    EXPECT_NE(log.find("Exception 'Client (host: nowhere, pid: 1) parent of"), std::string::npos);
    EXPECT_NE(log.find("############### Exiting register_client  ###############"), std::string::npos);
    EXPECT_EQ(log.find("set_mode"), std::string::npos);
    EXPECT_EQ(log.find("test_connection"), std::string::npos);
}

// The arguments line shows every control character a request can carry
// escaped, the C1 ones (U+0080 to U+009F) included: raw, U+0085 breaks the
// line for many readers and U+009B starts a terminal's control sequence.
// U+00A0 is no control.
TEST_F(Dispatch, CallLogLineEscapesEveryControlCharacter) {
    // The letters between the characters are not hex digits, so each C++ hex escape ends where it
    // should; an "a" or "b" there would be read as part of the escape.
    send("register_client", {"p\xc2\x80q\xc2\x85r\xc2\x9fs\xc2\xa0t\x7fu\tv", "1", "nowhere", "1"});
    std::string log = read_file(dir / "server.log");
    // The two bytes of U+0080 become the four characters \x80, while U+00A0 keeps its own two
    // bytes.
    EXPECT_NE(log.find("'p\\x80q\\x85r\\x9fs\xc2\xa0t\\x7fu\\tv', '1', 'nowhere', '1'), {}"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\xc2\x85"), std::string::npos);
}

// A request's entry banner and arguments line reach the server log before
// its operation runs (a request that runs long, or a server killed during
// it, leaves a trace); its other records follow, in order, once it is
// answered, also when its handler fails.
TEST_F(Dispatch, ARequestsEntryLinesReachTheLogBeforeItRunsAndTheRestWhenItIsAnswered) {
    DispatchTable table;
    std::string seen_during;
    // The operation reads the log from inside its own run, which shows what had reached the file
    // by then.
    table.add(
        "peek", 0, [&](List&) { return Value(seen_during = read_file(dir / "server.log")); }, "", true);
    table.add(
        "fail", 0, [](List&) -> Value { throw platform::ValueError("no luck"); }, "", true);
    // This value is printed as the first argument, hence ('self',) in the expected lines.
    RequestHandler own{table, Value("self")};
    const std::string before = read_file(dir / "server.log");
    own.handle(rpc::encode_call("peek", {}));
    own.handle(rpc::encode_call("fail", {}));
    // The earlier content must be an exact prefix, or cutting off before.size() bytes would not
    // leave just the new records.
    ASSERT_EQ(seen_during.rfind(before, 0), 0u);
    const std::string written_before_it_ran = seen_during.substr(before.size());
    const std::string entry_lines[] = {"DEBUG - ############### Entering peek ###############\n",
                                       "DEBUG - Arguments are: ('self',), {}\n"};
    size_t line_start = 0;
    for (const std::string& line : entry_lines) {
        const size_t end = written_before_it_ran.find('\n', line_start);
        ASSERT_NE(end, std::string::npos) << "not written before the operation ran: " << line;
        // Only the end of the line is compared, since the log puts text of its own before the
        // level.
        EXPECT_TRUE(written_before_it_ran.substr(line_start, end + 1 - line_start).ends_with(line))
            << written_before_it_ran;
        line_start = end + 1;
    }
    // After the loop line_start is just past the second line, so equality means no further record
    // was written early.
    EXPECT_EQ(written_before_it_ran.size(), line_start) << "only the entry lines: " << written_before_it_ran;
    std::string added = read_file(dir / "server.log").substr(before.size());
    size_t at = 0;
    for (const char* part : {"Entering peek", "Arguments are: ('self',), {}", "Returning ", "Exiting peek",
                             "Entering fail", "Exception no luck", "Exiting fail"}) {
        // Each search starts at the previous hit, which checks the order. After a miss the
        // position stays put, so the remaining parts are still looked for.
        size_t found = added.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in\n" << added;
        at = found == std::string::npos ? at : found;
    }
}

}  // namespace
}  // namespace ledgra

// The run switches and limits, sent through the request handler as the
// endpoint sends them.
#include <gtest/gtest.h>

#include "containers/testsuite.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"
#include "tests/server/server_test_support.hpp"

using namespace ledgra;
using namespace ledgra::testing_support;
namespace rpc = ledgra::platform::rpc;

namespace {

// Drives a server built in the test's own process through its request handler and then reads the
// result straight from the current test suite's nodes. A call goes out through `send`, which
// encodes it, hands it over and parses the reply, so a fault comes back as a flag in the response.
// `ok` builds on it for calls that must succeed. The members depend on their order: the server
// needs the folder's name, and the handler needs the server.
class Switches : public ::testing::Test {
public:
    std::filesystem::path dir = fresh_dir("switches");
    Ledgrad server{dir.string(), "server.log"};
    RequestHandler handler{server.requests(), server.self_ref()};

    rpc::Response send(std::string_view method, const List& params) {
        return rpc::parse_response(handler.handle(rpc::encode_call(method, params)));
    }
    // `kwargs` is a copy, so adding the client's two keys leaves the caller's map alone. A fault
    // is recorded without ending the test, which then goes on with whatever value the response
    // holds.
    Value ok(std::string_view method, Map kwargs = {}) {
        kwargs.set("clienthost", "h");
        kwargs.set("pid", "1");
        auto r = send(method, List{Value(kwargs)});
        EXPECT_FALSE(r.is_fault) << method << ": " << platform::text_form(r.fault_string);
        return r.value;
    }
    // Asked of the server at each use rather than kept, because `start_testsuite` brings the
    // fields back to their initial values.
    std::shared_ptr<TestSuite> suite() const { return server.current_testsuite(); }
    NodePtr params() const { return suite()->initinfo()->params(); }
    NodePtr report() const { return suite()->initinfo()->params()->report(); }
    NodePtr qal() const { return report()->get_node<LedgraNode>("qal"); }
    NodePtr max() const { return params()->get_node<LedgraNode>("max"); }
};

// `holder` is a member function, not a node, so the node is looked up after the request has been
// handled.
struct SwitchCase {
    const char* on;
    const char* off;
    NodePtr (Switches::*holder)() const;
    const char* field;
};

}  // namespace

TEST_F(Switches, EachSwitchSetsItsFieldAndTheLastRequestWins) {
    const SwitchCase cases[] = {
        {"enable_rerun", "disable_rerun", &Switches::params, "rerun"},
        {"enable_uniquetid", "disable_uniquetid", &Switches::params, "uniquetid"},
        {"enable_sort", "disable_sort", &Switches::report, "sort"},
        {"enable_outofrange", "disable_outofrange", &Switches::report, "outofrange"},
        {"enable_uniquesuites", "disable_uniquesuites", &Switches::report, "uniquesuites"},
        {"enable_alignment", "disable_alignment", &Switches::qal, "alignment"},
        {"enable_traceback", "disable_traceback", &Switches::qal, "traceback"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ok(c.on).is_nil()) << c.on;
        EXPECT_EQ((this->*c.holder)()->get(c.field), Value(true)) << c.on;
        // A request that toggled the field would leave it false here; it has to set it.
        ok(c.on);
        EXPECT_EQ((this->*c.holder)()->get(c.field), Value(true)) << c.on << " twice";
        ok(c.off);
        EXPECT_EQ((this->*c.holder)()->get(c.field), Value(false)) << c.off;
    }
    // Checked first, since the false below proves nothing unless the value was true before.
    EXPECT_TRUE(suite()->count_common_result_summary());
    ok("disable_count_common_result_summary");
    EXPECT_FALSE(suite()->count_common_result_summary());
}

TEST_F(Switches, SwitchesShowInTheDetailedReport) {
    ok("enable_sort");
    ok("enable_traceback");
    ok("set_max", Map{{"errors", 5}, {"jobs", 2}});
    // Generated after the calls, as it has to show their values. A missing element reads as "" in
    // pugixml, so it fails the comparison instead of crashing.
    auto doc = server._ledgra->generate_dom();
    pugi::xml_node p = doc->document_element().child("testsuite").child("initinfo").child("params");
    EXPECT_STREQ(p.child("report").child("sort").text().get(), "1");
    EXPECT_STREQ(p.child("report").child("qal").child("traceback").text().get(), "1");
    EXPECT_STREQ(p.child("max").child("errors").text().get(), "5");
    EXPECT_STREQ(p.child("max").child("jobs").text().get(), "2");
}

TEST_F(Switches, SetMaxValidatesBothBeforeStoringEither) {
    Value jobs_before = max()->get("jobs");
    ok("set_max", Map{{"errors", 5}});
    EXPECT_EQ(max()->get("errors"), Value(5));
    EXPECT_EQ(max()->get("jobs"), jobs_before);
    ok("set_max");
    EXPECT_EQ(max()->get("errors"), Value(5));

    // 7 is valid but "2" is text, not a number. Had errors been stored before jobs was checked, it
    // would read 7 below instead of 5. `send` is used because `ok` would report the expected fault
    // as a failure.
    auto r = send("set_max", List{Value(Map{{"errors", 7}, {"jobs", "2"}})});
    ASSERT_TRUE(r.is_fault);
    EXPECT_EQ(r.fault_code, 1);
    EXPECT_NE(platform::text_form(r.fault_string).find("TypeMismatchError"), std::string::npos);
    EXPECT_EQ(max()->get("errors"), Value(5));
    EXPECT_TRUE(send("set_max", List{Value(3)}).is_fault);
    EXPECT_TRUE(send("enable_sort", List{}).is_fault) << "a switch takes exactly one parameter";
}

TEST_F(Switches, SwitchesSetBeforeTheTestsuiteStartsAreLost) {
    ok("enable_rerun");
    // Takes its parameters by position, so it cannot go through `ok`. "h" and "1" are the host and
    // pid that `ok` adds to the later calls.
    ASSERT_FALSE(send("register_client", List{Value("h"), Value("1"), Value(""), Value("")}).is_fault);
    ok("start_testsuite", Map{{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    EXPECT_EQ(params()->get("rerun"), Value(false));
    ok("enable_rerun");
    EXPECT_EQ(params()->get("rerun"), Value(true));
}

// Starts that name an id already taken, among many elements (where the
// server finds elements through its id indexes rather than a scan): the
// element is found as a duplicate, also after a request changed its id.
#include <gtest/gtest.h>

#include "tests/case_contexts/live_server.hpp"

namespace ledgra::case_testing {
namespace {

using testing_support::fresh_dir;

struct ChildKind {
    const char* name;
    std::vector<std::pair<const char*, Map>> open_holder;  // requests that open the holder
    const char* start;
    const char* id_key;
    Map start_args;
    const char* stop;
    const char* list;
    // Values of a start that change the id of the element it finds; empty
    // where no request can change an id.
    std::function<Map(const std::string&)> rename;
    // The result query that looks an element of this kind up by its id.
    const char* result_query = nullptr;
};

void PrintTo(const ChildKind& kind, std::ostream* os) { *os << kind.name; }

class IdLookUp : public ::testing::TestWithParam<ChildKind> {};

TEST_P(IdLookUp, FindsDuplicatesAmongManyAndFollowsRenames) {
    const ChildKind& kind = GetParam();
    auto dir = fresh_dir("id-lookup");
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "script.log").string();
    append(log, "run\n");
    {
        LiveServer live(dir);
        auto c = live.client("h", "1");
        c->register_client("", "");
        c->call_named("set_mode", Map{{"mode", "lenient"}});  // a duplicate is then only warned about
        c->call_named("start_testsuite", Map{{"name", "ids"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
        c->call_named("start_taskrun");
        c->call_named("start_testscript", Map{{"logfilepath", log}, {"taskid", "t"}});
        for (const auto& [request, args] : kind.open_holder) {
            Map with_log = args;
            with_log.set("logfilepath", log);
            c->call_named(request, with_log);
        }
        NodePtr holder = live.server._get_current_context("h", "1");
        auto start = [&](const std::string& id, Map args = {}) {
            for (const auto& [key, value] : kind.start_args) args.set(key, value);
            args.set(kind.id_key, id);
            args.set("logfilepath", log);
            c->call_named(kind.start, args);
        };
        auto children = [&] { return holder->list(kind.list).size(); };

        for (int i = 0; i < 30; ++i) {
            start("c" + std::to_string(i));
            c->call_named(kind.stop);
        }
        start("c5");
        EXPECT_EQ(children(), 30u) << "c5 is a duplicate";
        EXPECT_NE(live.log_text().find("c5"), std::string::npos);
        if (!kind.rename) return;

        // A duplicate start updates the element it found, here its id.
        start("c5", kind.rename("renamed"));
        EXPECT_EQ(children(), 30u);
        start("renamed");
        EXPECT_EQ(children(), 30u) << "found under its new id";
        start("c5");
        EXPECT_EQ(children(), 31u) << "its old id is free again";

        c->call_named(kind.stop);
        if (!kind.result_query) return;

        // The open element's init-info request renames it the same way,
        // also after a look-up took it into the index.
        start("open");
        c->call_named(kind.result_query, Map{{kind.id_key, "c1"}});
        c->call_named("set_initinfo", kind.rename("renamed-open"));
        c->call_named(kind.stop);
        start("renamed-open");
        EXPECT_EQ(children(), 32u) << "found under the id its init-info took";
    }
    std::filesystem::remove_all(dir);
}

Map steps_args() { return Map{{"index", "1"}, {"name", "s"}, {"continue_", true}}; }

INSTANTIATE_TEST_SUITE_P(
    Kinds, IdLookUp,
    ::testing::Values(
        ChildKind{"testcases", {}, "start_testcase", "tcid", {}, "stop_testcase", "testcases",
                  [](const std::string& id) { return Map{{"id", Map{{"name", id}}}}; }, "get_tc_result"},
        ChildKind{"subtests", {{"start_testcase", Map{{"tcid", "tc"}}}}, "start_subtest", "subtcid", {},
                  "stop_subtest", "subtests", [](const std::string& id) { return Map{{"id", Map{{"name", id}}}}; },
                  "get_subtc_result"},
        ChildKind{"sections", {{"start_testcase", Map{{"tcid", "tc"}}}}, "start_casephase", "sectionid", {},
                  "stop_casephase", "sections", nullptr},
        ChildKind{"common_subsections", {{"start_commonsetup", Map{}}}, "start_sharedstage", "name", {},
                  "stop_sharedstage", "sharedstages",
                  [](const std::string& id) { return Map{{"id", Map{{"name", id}}}}; }},
        ChildKind{"steps",
                  {{"start_testcase", Map{{"tcid", "tc"}}}, {"start_casephase", Map{{"sectionid", "sec"}}}},
                  "start_caseact", "id", steps_args(), "stop_caseact", "caseacts", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ledgra::case_testing

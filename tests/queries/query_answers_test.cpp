// The pieces of the query answers that do not need a server: path stems,
// the keys of testscripts, and the fallbacks of an element's summary.
#include <gtest/gtest.h>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "server/query_answers.hpp"
#include "testscript/caseverdict.hpp"

namespace ledgra {
namespace {

// A path with the base name and stem expected from it; the stem is the base name without its last
// extension.
struct PathCase {
    const char* path;
    const char* base;
    const char* stem;
};

// Only the last dot splits, so "archive.tar.gz" gives "archive.tar". Leading dots belong to the
// name: "..hidden" stays whole, while "a..b" gives "a.". A path that ends in a slash has an empty
// base name and stem.
TEST(QueryPaths, BaseNameAndStem) {
    const PathCase table[] = {
        {"/runs/jobs/link_checks.py", "link_checks.py", "link_checks"},
        {"archive.tar.gz", "archive.tar.gz", "archive.tar"},
        {"/home/u/.profile", ".profile", ".profile"},
        {"..hidden", "..hidden", "..hidden"},
        {"a..b", "a..b", "a."},
        {"/runs/logs/", "", ""},
        {"plain", "plain", "plain"},
        {"", "", ""},
    };
    for (const PathCase& c : table) {
        EXPECT_EQ(QueryAnswers::base_name(c.path), c.base) << c.path;
        EXPECT_EQ(QueryAnswers::stem(c.path), c.stem) << c.path;
    }
}

// The calls depend on each other, because each key handed out counts as taken. The second "t1"
// becomes "t1#2", so a later id that really is "t1#2" becomes "t1#2#2", and the third "t1" moves
// on to "t1#3".
TEST(QueryTaskKeys, LaterHoldersOfATakenKeyGetTheFirstFreeNumber) {
    // "order" is reserved from the start, so even its first holder gets "order#2".
    TaskKeys with_order({"order"});
    std::string keys;
    for (const char* id : {"t1", "", "t1", "order", "t1#2", "", "t1"}) keys += with_order.key_for(Value(id)) + " ";
    EXPECT_EQ(keys, "t1  t1#2 order#2 t1#2#2 #2 t1#3 ");
    // With nothing reserved, "order" is an id like others.
    TaskKeys plain;
    EXPECT_EQ(plain.key_for(Value("order")), "order");
    EXPECT_THROW(plain.key_for(Value(5)), platform::TypeError);
}

// An empty name falls back to "testcase", the file comes from the xref map, and entries without a
// source are empty.
TEST(QuerySummaryInformation, TakesEachEntryFromItsFirstSource) {
    auto tc = make_node<CaseVerdict>(Value("tc9"));
    tc->set_args(Map{{"name", ""}, {"description", "from init-info"}, {"xref", Map{{"file", "/t/x.py"}}}});
    Map entry = QueryAnswers::_summary_information(*tc);
    EXPECT_EQ(platform::quoted_form(Value(entry)),
              "{'uid': 'tc9', 'name': 'testcase', 'description': 'from init-info', 'path': '/t/x.py', 'module': '', "
              "'result': '', 'sections': []}");

    // The extra map wins over the init-info for the description and names the module.
    tc->set_args(Map{{"extra", Map{{"description", "from extra"}, {"module", "net"}}}});
    entry = QueryAnswers::_summary_information(*tc);
    EXPECT_EQ(entry.at("description"), Value("from extra"));
    EXPECT_EQ(entry.at("module"), Value("net"));

    // Sections come earliest start first, whatever order they were added in.
    auto late = tc->add_casephase(Map{{"sectionid", "late"}});
    // Start times are set after adding, with "late" added first. "early" and "same" start at the
    // same moment, so they keep the order in which they were added.
    auto early = tc->add_casephase(Map{{"sectionid", "early"}});
    auto same = tc->add_casephase(Map{{"sectionid", "same"}});
    late->set("starttime", platform::from_civil({2024, 5, 6, 7, 8, 9, 500}));
    early->set("starttime", platform::from_civil({2024, 5, 6, 7, 8, 9, 0}));
    same->set("starttime", platform::from_civil({2024, 5, 6, 7, 8, 9, 0}));
    std::string order;
    entry = QueryAnswers::_summary_information(*tc);
    for (const Value& s : entry.at("sections").as_list())
        order += s.as_map().at("name").as_text() + " ";
    EXPECT_EQ(order, "early same late ");
}

// Unlike a testcase, a section without a name takes its own uid, not the word "testcase".
TEST(QuerySummaryInformation, ASectionIsNamedAfterItselfAndHasItsOwnFile) {
    auto section = make_node<CasePhase>(Value("commonSetup"));
    section->set_args(Map{{"xref", Map{{"file", "/t/common.py"}}}});
    EXPECT_EQ(platform::quoted_form(Value(QueryAnswers::_summary_information(*section))),
              "{'uid': 'commonSetup', 'name': 'commonSetup', 'description': '', 'path': '/t/common.py', "
              "'module': '', 'result': '', 'sections': []}");
}

}  // namespace
}  // namespace ledgra

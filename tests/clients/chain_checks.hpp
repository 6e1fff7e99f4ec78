// What the demo chain leaves in the detailed report, checked the same way
// whether the test or brisko_mimic ran it.
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace ledgra::client_testing {

// The testcases of a testscript in the detailed report, by id.
inline std::map<std::string, pugi::xml_node> testcases_of(pugi::xml_node testscript) {
    std::map<std::string, pugi::xml_node> found;
    for (auto tc : testscript.children("testcase"))
        found[tc.child("initinfo").child("id").child_value("idtypevalue")] = tc;
    return found;
}

// Whether some text below `node` (attributes included) contains `part`.
inline bool holds_text(pugi::xml_node node, const std::string& part) {
    std::string all;
    for (auto n : node.select_nodes(".//text()|.//@*"))
        all += std::string(n.node() ? n.node().value() : n.attribute().value()) + "\n";
    return all.find(part) != std::string::npos;
}

// demoplan's testscript: testcase "some_tc_id2" (skipped) closed before
// "testcase2" (failed, with the user-defined value) started beside it;
// "testcase2" holds "subtest2" (passed, variance "MyVariance") with the
// sections "section1" and "section2"; everything closed.
inline void expect_demo_chain(pugi::xml_node testscript) {
    auto testcases = testcases_of(testscript);
    ASSERT_EQ(testcases.size(), 2u);
    ASSERT_TRUE(testcases.contains("some_tc_id2"));
    ASSERT_TRUE(testcases.contains("testcase2"));
    EXPECT_STREQ(testscript.child("testcase").child("initinfo").child("id").child_value("idtypevalue"), "some_tc_id2")
        << "some_tc_id2 comes first";
    auto first = testcases.at("some_tc_id2"), second = testcases.at("testcase2");
    EXPECT_STREQ(first.child_value("result"), "skipped");
    EXPECT_STREQ(first.child("result").attribute("mode").value(), "override");
    EXPECT_FALSE(first.child("subtest"));
    EXPECT_STREQ(second.child_value("result"), "failed");
    EXPECT_STREQ(second.child("result").attribute("mode").value(), "override");
    EXPECT_TRUE(holds_text(second.child("runinfo"), "aSuperValue"));
    EXPECT_TRUE(holds_text(first.child("runinfo"), "starting our beautiful testcase2"));
    for (auto tc : {first, second}) EXPECT_STRNE(tc.child_value("stoptime"), "");

    auto subtest = second.child("subtest");
    ASSERT_TRUE(subtest);
    EXPECT_FALSE(subtest.next_sibling("subtest"));
    EXPECT_STREQ(subtest.child("initinfo").child("id").child_value("idtypevalue"), "subtest2");
    EXPECT_STREQ(subtest.child("initinfo").child("id").child_value("variance"), "MyVariance");
    EXPECT_STREQ(subtest.child_value("result"), "passed");
    EXPECT_STRNE(subtest.child_value("stoptime"), "");
    std::map<std::string, pugi::xml_node> sections;
    for (auto s : subtest.children("section")) sections[s.child_value("name")] = s;
    EXPECT_EQ(sections.size(), 2u);
    for (const char* id : {"section1", "section2"}) {
        ASSERT_TRUE(sections.contains(id)) << id;
        EXPECT_STREQ(sections.at(id).child("xref").child_value("line"), "30");
        EXPECT_STRNE(sections.at(id).child_value("stoptime"), "") << id;
    }
    EXPECT_STRNE(testscript.child_value("stoptime"), "");
}

}  // namespace ledgra::client_testing

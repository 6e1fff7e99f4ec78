/*
 * Checks how a root node and its XML tree relate: a new root has a container but no tree,
 * generate_dom() builds one from the root's current fields, and get_dom() then returns the latest.
 * Each test makes its own root, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "containers/testsuite.hpp"
#include "toplevel/ledgra_root.hpp"

using namespace ledgra;

TEST(LedgraRootTest, NewRootHasTagContainerAndNoDom) {
    Ledgra root;
    EXPECT_EQ(root.get_tag(), "ledgra");
    // The cast gives null for an empty pointer as well as for another type, so this covers both.
    EXPECT_NE(std::dynamic_pointer_cast<TestSuite>(root.testsuite), nullptr);
    EXPECT_FALSE(root.get_dom());
}

TEST(LedgraRootTest, RootCarriesTheThreeNamespaceAttributes) {
    Ledgra root;
    auto doc = root.generate_dom();
    pugi::xml_node dom = doc->document_element();
    EXPECT_STREQ(dom.name(), "ledgra");
    std::vector<std::string> names;
    for (auto a : dom.attributes()) names.emplace_back(a.name());
    // Vectors compare in order, so a missing, extra or moved attribute fails.
    EXPECT_EQ(names, (std::vector<std::string>{"xmlns", "xmlns:xsi", "xmlns:schemaLocation"}));
    EXPECT_EQ(std::string(dom.attribute("xmlns:schemaLocation").value()),
              std::string(dom.attribute("xmlns").value()) + ".xsd");
    EXPECT_EQ(std::string(dom.attribute("xmlns:xsi").value()), "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_STREQ(dom.first_child().name(), "testsuite");
    EXPECT_FALSE(dom.first_child().next_sibling());
    EXPECT_EQ(root.get_dom(), doc);
}

TEST(LedgraRootTest, EachCallBuildsANewTreeOfTheCurrentContainer) {
    Ledgra root;
    // An xml_node does not own its tree; first_doc must stay in scope for the later reads through
    // first.
    auto first_doc = root.generate_dom();
    pugi::xml_node first = first_doc->document_element();
    auto replacement = make_node<TestSuite>();
    replacement->initinfo()->set("name", "second");
    root.testsuite = replacement;
    root.NSMAP.set("xmlns", "changed");
    auto second_doc = root.generate_dom();
    pugi::xml_node second = second_doc->document_element();
    EXPECT_NE(first, second);
    EXPECT_EQ(root.get_dom(), second_doc);
    EXPECT_STRNE(first.attribute("xmlns").value(), "changed");
    EXPECT_STREQ(second.child("testsuite").child("initinfo").child("name").text().get(), "second");
}

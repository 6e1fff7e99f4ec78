#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/xmlnode.hpp"
#include "platform/xmltext.hpp"

using namespace ledgra::platform;

namespace {
// Writes the same small report into any node.
void write_sample(XmlNode doc) {
    XmlNode root = doc.append_child("root");
    root.append_attribute("a").set_value("1 & \"2\"");
    root.append_child("empty");
    root.append_child("text").text().set("x<y");
    XmlNode inner = root.append_child("inner");
    inner.append_child("leaf").text().set("1");
    inner.append_child("leaf").text().set("");
    root.append_child("after");
}
}  // namespace

TEST(XmlTextWriterTest, StreamedTextEqualsTheTextOfTheSameTree) {
    pugi::xml_document doc;
    write_sample(doc);
    XmlTextWriter writer;
    write_sample(writer.document());
    std::string streamed = writer.finish();
    EXPECT_EQ(streamed, pretty_xml(doc.document_element()).text);
    EXPECT_EQ(streamed,
              "<?xml version=\"1.0\" ?>\n"
              "<root a=\"1 &amp; &quot;2&quot;\">\n"
              "  <empty/>\n"
              "  <text>x&lt;y</text>\n"
              "  <inner>\n"
              "    <leaf>1</leaf>\n"
              "    <leaf/>\n"
              "  </inner>\n"
              "  <after/>\n"
              "</root>\n");
}

TEST(XmlTextWriterTest, HandsOnTextInPiecesAndCountsReplacements) {
    std::string received;
    XmlTextWriter writer([&](std::string_view piece) { received += piece; });
    XmlNode root = writer.document().append_child("r");
    for (int i = 0; i < 50000; ++i) root.append_child("item").text().set("value\x01");
    EXPECT_EQ(writer.finish(), "");
    EXPECT_EQ(writer.replaced(), 50000u);
    EXPECT_EQ(received.rfind("</r>\n"), received.size() - 5);
    EXPECT_NE(received.find("<item>value\xEF\xBF\xBD</item>"), std::string::npos);
}

TEST(XmlTextWriterTest, WritingIntoAFinishedElementIsRefused) {
    XmlTextWriter writer;
    XmlNode root = writer.document().append_child("r");
    XmlNode first = root.append_child("a");
    root.append_child("b");
    EXPECT_THROW(first.append_attribute("x").set_value("1"), RuntimeError);
    EXPECT_THROW(first.text().set("late"), RuntimeError);
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/errors.hpp"
#include "platform/xmltext.hpp"

using namespace ledgra::platform;

TEST(PrettyXmlTest, IndentsAndWritesEmptyAndTextElements) {
    pugi::xml_document doc;
    auto root = doc.append_child("root");
    root.append_attribute("b").set_value("1 & \"2\"");
    root.append_attribute("a").set_value("<x>");
    root.append_child("empty");
    root.append_child("blank").text().set("");
    root.append_child("text").text().set("a<b>&c\nnext line é");
    auto inner = root.append_child("inner");
    inner.append_child("leaf").text().set("1");
    EXPECT_EQ(pretty_xml(root).text,
              "<?xml version=\"1.0\" ?>\n"
              "<root b=\"1 &amp; &quot;2&quot;\" a=\"&lt;x&gt;\">\n"
              "  <empty/>\n"
              "  <blank/>\n"
              "  <text>a&lt;b&gt;&amp;c\nnext line é</text>\n"
              "  <inner>\n"
              "    <leaf>1</leaf>\n"
              "  </inner>\n"
              "</root>\n");
}

TEST(PrettyXmlTest, ReplacesCharactersXmlCannotHold) {
    pugi::xml_document doc;
    auto root = doc.append_child("r");
    // A control character, a broken UTF-8 byte and U+FFFE; tab stays.
    root.text().set("a\x01" "b\xff" "c\xEF\xBF\xBE" "d\te");
    XmlText out = pretty_xml(root);
    EXPECT_EQ(out.replaced, 3u);
    EXPECT_EQ(out.text, "<?xml version=\"1.0\" ?>\n<r>a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\te</r>\n");
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(out.text.c_str()));
}

TEST(WriteFileTest, ReplacesWholeAndFailsClearly) {
    auto dir = std::filesystem::temp_directory_path() / ("ledgra_write_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "report.xml").string();
    write_file_atomically(path, "first version, longer");
    write_file_atomically(path, "second");
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "second");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    std::filesystem::remove_all(dir);
    EXPECT_THROW(write_file_atomically(path, "x"), OSError);
}

/*
 * Writes a file's location as the text of one report element.
 */
#include "testsuite/notefile.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(NoteFile, "zorvat.ledgra.testsuite.notefile", LedgraNode)

NoteFile::NoteFile() {
    tag = "noteFile";
    set("location", "");
}

void NoteFile::generate_dom(platform::XmlNode parent) {
    platform::XmlNode node = parent.append_child(get_tag().c_str());
    std::string text = simple_child_text(get("location"), date_format());
    // With no text to write, the element appended above stays in the report, empty.
    if (!text.empty()) node.text().set(text);
}

}  // namespace ledgra

#include "testsuite/notefile.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(NoteFile, "zorvat.ledgra.testsuite.notefile", LedgraNode)

NoteFile::NoteFile() {
    tag = "noteFile";
    set("location", "");
}

void NoteFile::generate_dom(pugi::xml_node parent) {
    pugi::xml_node node = parent.append_child(get_tag().c_str());
    std::string text = simple_child_text(get("location"), date_format());
    if (!text.empty()) node.text().set(text.c_str());
}

}  // namespace ledgra

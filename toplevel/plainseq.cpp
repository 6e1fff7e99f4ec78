/*
 * Adds one sibling element per text to the parent; an empty list adds nothing.
 */
#include "toplevel/plainseq.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(PlainSeq, "zorvat.ledgra.toplevel.plainseq", LedgraNode)

PlainSeq::PlainSeq(std::string tag_name, const Map&) { tag = std::move(tag_name); }

void PlainSeq::generate_dom(platform::XmlNode parent) {
    for (const auto& item : items) {
        platform::XmlNode node = parent.append_child(tag.c_str());
        // An empty text still leaves an empty element.
        if (!item.empty()) node.text().set(item);
    }
}

}  // namespace ledgra

/*
 * Sets the root's tag and namespace attributes once, at construction; each build writes them to a
 * fresh document, then lets the testsuite held at that moment add itself beneath.
 */
#include "toplevel/ledgra_root.hpp"

#include "containers/testsuite.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Ledgra, "zorvat.ledgra.toplevel.ledgra_root", LedgraNode)

Ledgra::Ledgra() {
    tag = "ledgra";
    testsuite = make_node<TestSuite>();
    NSMAP.set("xmlns", std::string(REPORT_NAMESPACE));
    NSMAP.set("xmlns:xsi", std::string(XSI_NAMESPACE));
    NSMAP.set("xmlns:schemaLocation", std::string(REPORT_NAMESPACE) + ".xsd");
}

void Ledgra::write_root(platform::XmlNode parent) {
    platform::XmlNode root = parent.append_child(tag);
    for (const auto& [name, value] : NSMAP) root.append_attribute(name).set_value(platform::text_form(value));
    testsuite->generate_dom(root);
}

std::shared_ptr<pugi::xml_document> Ledgra::generate_dom() {
    auto doc = std::make_shared<pugi::xml_document>();
    // A failure here leaves the previous document in place.
    write_root(*doc);
    // The caller and get_dom() share this one document, so an edit made through either shows in
    // both.
    dom_root_ = doc;
    return doc;
}

}  // namespace ledgra

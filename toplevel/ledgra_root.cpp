#include "toplevel/ledgra_root.hpp"

#include "platform/containers/testsuite.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(Ledgra, "zorvat.ledgra.toplevel.ledgra_root", LedgraNode)

Ledgra::Ledgra() {
    tag = "ledgra";
    testsuite = make_node<TestSuite>();
    NSMAP.set("xmlns", std::string(REPORT_NAMESPACE));
    NSMAP.set("xmlns:xsi", std::string(XSI_NAMESPACE));
    NSMAP.set("xmlns:schemaLocation", std::string(REPORT_NAMESPACE) + ".xsd");
}

std::shared_ptr<pugi::xml_document> Ledgra::generate_dom() {
    auto doc = std::make_shared<pugi::xml_document>();
    pugi::xml_node root = doc->append_child(tag.c_str());
    for (const auto& [name, value] : NSMAP)
        root.append_attribute(name.c_str()).set_value(platform::text_form(value).c_str());
    // A failure here leaves the previous document in place.
    testsuite->generate_dom(root);
    dom_root_ = doc;
    return doc;
}

}  // namespace ledgra

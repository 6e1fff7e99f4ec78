// The top element of the report tree: writes the document element with the
// report's namespace attributes and the testsuite container under it.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

// The report namespace; the schema location is this followed by ".xsd".
inline constexpr std::string_view REPORT_NAMESPACE = "http://www.zorvat.org/xml/schema/ledgra";
inline constexpr std::string_view XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";

class Ledgra : public LedgraNode {
    LEDGRA_NODE_KIND(Ledgra)
public:
    Ledgra();

    // The testsuite container; replaced when the testsuite context starts.
    NodePtr testsuite;
    Map NSMAP;

    // Builds a new document whose root element is the report's root; the
    // root is `->document_element()`. Earlier documents are left as they were.
    std::shared_ptr<pugi::xml_document> generate_dom();
    // The document of the last successful build, or null.
    std::shared_ptr<pugi::xml_document> get_dom() const { return dom_root_; }
    // Writes the root element with the whole report under `parent`: the
    // one way of building the report, into a tree or as streamed text.
    void write_root(platform::XmlNode parent);

private:
    void generate_dom(platform::XmlNode) override {}
    std::shared_ptr<pugi::xml_document> dom_root_;
};

}  // namespace ledgra

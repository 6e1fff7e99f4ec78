// Serialises one element the way its holder would, on one line.
#pragma once

#include <sstream>
#include <string>

#include "toplevel/ledgranode.hpp"

namespace ledgra::testing {

inline std::string serialise(const NodePtr& node) {
    pugi::xml_document doc;
    node->generate_dom(doc);
    std::ostringstream out;
    doc.first_child().print(out, "", pugi::format_raw);
    return out.str();
}

}  // namespace ledgra::testing

// Helpers shared by the element tests: one-line XML of an element and fixed
// time stamps, so golden strings stay independent of the clock.
#pragma once

#include <sstream>
#include <string>

#include "platform/datetime.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra::testing {

inline std::string raw_xml(pugi::xml_node node) {
    std::ostringstream out;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        child.print(out, "", pugi::format_raw);
    return out.str();
}

// Everything the element writes under a fresh parent.
inline std::string xml_of(const NodePtr& element) {
    pugi::xml_document doc;
    element->generate_dom(doc);
    return raw_xml(doc);
}

// 2024-03-05 10:00:00.700000, a start with a fraction.
inline platform::DateTime at(int hour, int minute, int second, int micros = 0) {
    return platform::from_civil({2024, 3, 5, hour, minute, second, micros});
}

// Replaces whichever time fields the element has with fixed values.
inline void fix_times(LedgraNode& node) {
    if (node.has("starttime")) node.set("starttime", at(10, 0, 0));
    if (node.has("stoptime")) node.set("stoptime", at(10, 0, 5));
    if (node.has("runtime")) node.set("runtime", platform::Duration{5'000'000});
}

}  // namespace ledgra::testing

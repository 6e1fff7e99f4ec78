// Helpers for the test-run element tests: fixed times for golden XML, and
// serialisation with the containers' own content left out.
#pragma once

#include <sstream>
#include <string>

#include "platform/datetime.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra::testing {

inline DateTime fixed_time(int second) {
    return platform::from_civil(platform::CivilTime{2024, 3, 5, 14, 7, second, 250000});
}

// Sets every start, stop and run time in the tree to fixed values (start
// 14:07:01, stop 14:07:09, run time 8 s) so the XML does not depend on
// the clock.
inline void fix_times(const NodePtr& node) {
    for (const auto& field : node->fields()) {
        const Value& v = field.value;
        if (v.is_node()) {
            if (auto child = v.node_as<LedgraNode>()) fix_times(child);
        } else if (v.is_list()) {
            for (const Value& item : v.as_list())
                if (auto child = item.node_as<LedgraNode>()) fix_times(child);
        }
    }
    for (const char* name : {"starttime", "time"})
        if (const Value* t = node->find(name); t && t->is_datetime()) node->set(name, fixed_time(1));
    if (const Value* t = node->find("stoptime"); t && t->is_datetime()) node->set("stoptime", fixed_time(9));
    if (const Value* t = node->find("runtime"); t && t->is_duration()) node->set("runtime", Duration{8000000});
}

// The element's XML, with the children of the elements that the XPath
// expressions in `opaque` select dropped: the containers' own forms are
// tested with them.
inline std::string xml_of(const NodePtr& node,
                          std::initializer_list<const char*> opaque = {"//initinfo", "//runinfo"}) {
    pugi::xml_document doc;
    node->generate_dom(doc);
    for (const char* path : opaque) {
        for (pugi::xpath_node hit : doc.select_nodes(path)) {
            pugi::xml_node n = hit.node();
            while (n.first_child()) n.remove_child(n.first_child());
        }
    }
    std::ostringstream out;
    doc.first_child().print(out, "", pugi::format_raw);
    return out.str();
}

// Names of the element's XML children, in order.
inline std::string child_names(const NodePtr& node) {
    pugi::xml_document doc;
    node->generate_dom(doc);
    std::string names;
    for (pugi::xml_node c : doc.first_child().children()) names += (names.empty() ? "" : " ") + std::string(c.name());
    return names;
}

}  // namespace ledgra::testing

// A list of texts written as one element per text, directly inside the
// element that owns the list.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class PlainSeq : public LedgraNode {
    LEDGRA_NODE_KIND(PlainSeq)
public:
    explicit PlainSeq(std::string tag_name, const Map& ignored = {});

    std::vector<std::string> items;

    size_t size() const { return items.size(); }
    void append(std::string item) { items.push_back(std::move(item)); }
    void extend(const std::vector<std::string>& more) { items.insert(items.end(), more.begin(), more.end()); }
    void generate_dom(platform::XmlNode parent) override;
};

}  // namespace ledgra

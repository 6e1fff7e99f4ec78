// An interface listed in an init-info section.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class Interface : public LedgraNode {
    LEDGRA_NODE_KIND(Interface)
public:
    // Only no value becomes the empty text; false and zero are kept.
    explicit Interface(Value itf_name = Nil{});
};

}  // namespace ledgra

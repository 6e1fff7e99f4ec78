// The unit under test of an init-info section.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class Testee : public LedgraNode {
    LEDGRA_NODE_KIND(Testee)
public:
    // A false value (none, false, zero, empty) is kept as the empty text.
    explicit Testee(Value value = Nil{});
};

}  // namespace ledgra

// A section of the multi-device variant: image, options and time-out.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class HV : public LedgraNode {
    LEDGRA_NODE_KIND(HV)
public:
    // Every field at its default; holders assign the public fields directly.
    HV();
};

}  // namespace ledgra

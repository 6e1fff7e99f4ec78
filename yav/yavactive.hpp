// Settings of a live emulated device: image, application id, options,
// time-out and the device used.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class YAVActive : public LedgraNode {
    LEDGRA_NODE_KIND(YAVActive)
public:
    // Every field at its default; holders assign the public fields directly.
    YAVActive();
};

}  // namespace ledgra

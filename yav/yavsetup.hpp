// Init-info of an emulated device: application id, options, time-out, the
// directory and host that run its image, the image and that server's log.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class YAVSetup : public LedgraNode {
    LEDGRA_NODE_KIND(YAVSetup)
public:
    // Every field at its default; holders assign the public fields directly.
    YAVSetup();
};

}  // namespace ledgra

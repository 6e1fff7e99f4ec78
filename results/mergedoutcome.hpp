// One rolled-up result word.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class MergedOutcome : public LedgraNode {
    LEDGRA_NODE_KIND(MergedOutcome)
public:
    MergedOutcome();
};

}  // namespace ledgra

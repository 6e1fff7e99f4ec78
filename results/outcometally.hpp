// Eight counts of a run, held as texts (results, pauses, cleans, reloads,
// crashes).
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class OutcomeTally : public LedgraNode {
    LEDGRA_NODE_KIND(OutcomeTally)
public:
    OutcomeTally();
};

}  // namespace ledgra

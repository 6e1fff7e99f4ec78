// The abort of a testscript: when it was received and the abort file that
// signalled it.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class PlanHalt : public LedgraNode {
    LEDGRA_NODE_KIND(PlanHalt)
public:
    // The file name is kept as given, unchecked; none writes no child.
    explicit PlanHalt(Value abortfile = "");
};

}  // namespace ledgra

// State of posting a run's results to the test-management service.
#pragma once

#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class VemoSend : public LedgraNode {
    LEDGRA_NODE_KIND(VemoSend)
public:
    // Each field takes the map's value for its key, unchecked; other keys are ignored.
    explicit VemoSend(const Map& args = {});
    static const ArgsDef& args_def();
    // Texts or no value; TypeMismatchError for anything else, nothing changed.
    void set_args(const Map& args);
};

}  // namespace ledgra

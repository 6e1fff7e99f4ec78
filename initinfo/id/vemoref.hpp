// Identifiers of a test in the test-management service (case, config).
#pragma once

#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class VemoRef : public LedgraNode {
    LEDGRA_NODE_KIND(VemoRef)
public:
    // Takes no arguments: both identifiers start without a value.
    VemoRef();
    static const ArgsDef& args_def();
    // Texts or no value; TypeMismatchError for anything else, nothing changed.
    void set_args(const Map& args);
};

}  // namespace ledgra

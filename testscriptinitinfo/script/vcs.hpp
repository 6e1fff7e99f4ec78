// Source-control location of a test script: root and repository under it.
#pragma once

#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class VCS : public LedgraNode {
    LEDGRA_NODE_KIND(VCS)
public:
    // Each field takes the map's value for its key, unchecked; other keys are ignored.
    explicit VCS(const Map& args = {});
    static const ArgsDef& args_def();
    // Texts or no value; TypeMismatchError for anything else, nothing changed.
    void set_args(const Map& args);
};

}  // namespace ledgra

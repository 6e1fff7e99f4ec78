// One test-system package loaded for the run: name and version.
#pragma once

#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class VEKBundle : public LedgraNode {
    LEDGRA_NODE_KIND(VEKBundle)
public:
    // Each field takes the map's value for its key, unchecked; other keys are ignored.
    explicit VEKBundle(const Map& args = {});
    static const ArgsDef& args_def();
    // Texts or no value; TypeMismatchError for anything else, nothing changed.
    void set_args(const Map& args);
};

}  // namespace ledgra

// Error and job limits of a run (-1 jobs: no limit). The server's limit
// request stores integers here directly; the keyword setter takes texts.
#pragma once

#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class CapBound : public LedgraNode {
    LEDGRA_NODE_KIND(CapBound)
public:
    // Each field takes the map's value for its key, unchecked; other keys are ignored.
    explicit CapBound(const Map& args = {});
    static const ArgsDef& args_def();
    // Texts or no value; TypeMismatchError for anything else, nothing changed.
    void set_args(const Map& args);
};

}  // namespace ledgra

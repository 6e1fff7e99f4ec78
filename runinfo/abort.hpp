// The condition on which a context is to be aborted, with its abort file; a
// run-info entry started by its first setting.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class Abort : public LedgraNode {
    LEDGRA_NODE_KIND(Abort)
public:
    explicit Abort(const Map& args = {});
    // `condition` and `abortfile`, texts or no value; TypeMismatchError,
    // nothing changed.
    static void check(const Map& args);
    // Stores `condition` and `abortfile` once checked, then starts once.
    void set_args(const Map& args);
};

}  // namespace ledgra

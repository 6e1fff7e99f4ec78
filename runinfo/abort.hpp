// The condition on which a context is to be aborted, with its abort file; a
// run-info entry started by its first setting.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class Abort : public LedgraNode {
    LEDGRA_NODE_KIND(Abort)
public:
    explicit Abort(const Map& args = {});
    // `condition` and `abortfile` of any kind the report writes in its text
    // form (a number, a truth value, none); a list or a map is refused
    // (TypeMismatchError), nothing changed.
    static void check(const Map& args);
    // Stores `condition` and `abortfile` unchanged once checked, then starts
    // once.
    void set_args(const Map& args);
};

}  // namespace ledgra

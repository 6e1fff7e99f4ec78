// The abort of a testsuite: time and kind, both as the client writes them.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class SuiteHalt : public LedgraNode {
    LEDGRA_NODE_KIND(SuiteHalt)
public:
    SuiteHalt();
    // `time` and `type`, texts or no value; TypeMismatchError.
    static void check(const Map& args);
    // Takes the whole `abort` struct; unlike the run-info abort it is
    // never started.
    void set_args(const Map& args);
};

}  // namespace ledgra

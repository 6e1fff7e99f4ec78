// Error-report switches of a run: alignment and traceback errors reported
// or not; no value while nobody has set one. The run switches write the
// fields directly.
#pragma once

#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class QAL : public LedgraNode {
    LEDGRA_NODE_KIND(QAL)
public:
    // A present switch must be a boolean, else InvalidOptionError.
    explicit QAL(const Map& args = {});
    static const ArgsDef& args_def();
    // Booleans or no value; TypeMismatchError for anything else, nothing changed.
    void set_args(const Map& args);
};

}  // namespace ledgra

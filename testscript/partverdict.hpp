// One subtest: a part of a testcase, recorded as a testcase is.
#pragma once

#include "testscript/verdictcore.hpp"

namespace ledgra {

class PartVerdict : public VerdictCore {
    LEDGRA_NODE_KIND(PartVerdict)
public:
    // The id lives in the init-info identifier, with the id type "subtc".
    explicit PartVerdict(Value subtcid);

    // SubTest(id=<id>)
    std::string repr() const override;
};

}  // namespace ledgra

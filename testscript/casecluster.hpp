// A group test: subtests that a testscript runs together, written as
// `multitest` with its own identifier block. Holders fill the fields
// directly; the classes offer only their constructors.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

// Identifiers of a group test: name, repository id, test-management id,
// test plan id and a digest; only the name is set at construction.
class CaseClusterId : public LedgraNode {
    LEDGRA_NODE_KIND(CaseClusterId)
public:
    CaseClusterId();
};

class CaseCluster : public LedgraNode {
    LEDGRA_NODE_KIND(CaseCluster)
public:
    CaseCluster();
};

}  // namespace ledgra

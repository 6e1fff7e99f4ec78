/*
 * Builds a node tagged `mergedOutcome` whose `value` starts as the empty text.
 */
#include "results/mergedoutcome.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(MergedOutcome, "zorvat.ledgra.results.mergedoutcome", LedgraNode)

MergedOutcome::MergedOutcome() {
    tag = "mergedOutcome";
    set("value", "");
}

}  // namespace ledgra

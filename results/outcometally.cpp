/*
 * Builds a node tagged `outcometally` whose eight fields start as the empty text, not as 0.
 */
#include "results/outcometally.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(OutcomeTally, "zorvat.ledgra.results.outcometally", LedgraNode)

OutcomeTally::OutcomeTally() {
    tag = "outcometally";
    for (const char* name :
         {"NumAbort", "NumPass", "NumBlock", "NumSkip", "NumPauses", "NumCleans", "NumReloads", "NumCrashes"})
        set(name, "");
}

}  // namespace ledgra

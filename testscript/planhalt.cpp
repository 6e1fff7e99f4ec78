/*
 * Records an abort as two children: the time of construction and the abort file's name.
 */
#include "testscript/planhalt.hpp"

#include "platform/datetime.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(PlanHalt, "zorvat.ledgra.testscript.planhalt", LedgraNode)

PlanHalt::PlanHalt(Value abortfile) {
    tag = "abort";
    set("time", platform::get_time());
    set("abortfile", std::move(abortfile));
}

}  // namespace ledgra

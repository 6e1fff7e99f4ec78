/*
 * Keeps the time and type of a testsuite's abort, both "" at first.
 */
#include "testsuite/suitehalt.hpp"

#include "infra/element_support.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(SuiteHalt, "zorvat.ledgra.testsuite.suitehalt", LedgraNode)

SuiteHalt::SuiteHalt() {
    tag = "abort";
    set("time", "");
    set("type", "");
}

namespace {
// check() and set_args() share this table, so a row added here reaches both the dry check and the
// setter.
const ArgsDef& halt_table() {
    static const ArgsDef def = {
        {"time", 0, ArgType::Text},
        {"type", 0, ArgType::Text},
    };
    return def;
}
}  // namespace

void SuiteHalt::check(const Map& args) { ParamGuard::validate(halt_table(), args); }

void SuiteHalt::set_args(const Map& args) { set_from_table(*this, halt_table(), args); }

}  // namespace ledgra

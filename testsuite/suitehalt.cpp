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

void SuiteHalt::check(const Map& args) {
    static const ArgsDef def = {
        {"time", 0, ArgType::Text},
        {"type", 0, ArgType::Text},
    };
    ParamGuard::validate(def, args);
}

void SuiteHalt::set_args(const Map& args) {
    check(args);
    copy_present(*this, args, {"time", "type"});
}

}  // namespace ledgra

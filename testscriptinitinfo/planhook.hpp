// Declaration of a script handler of a testscript: the handler's name, whether
// it serves testcases or sections, and the condition that invokes it. Only
// recorded for the report; the server never runs it.
#pragma once

#include "platform/logging.hpp"
#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class PlanHook : public LedgraNode {
    LEDGRA_NODE_KIND(PlanHook)
public:
    static constexpr const char* LOGGER_NAME = "zorvat.ledgra.testscriptinitinfo.planhook";

    // `name` and `criteria` are stored unchecked; a `type` other than
    // "testcase" or "section" is logged and refused with InvalidOptionError.
    explicit PlanHook(const Map& args = {});
    static const ArgsDef& args_def();
    // Texts or no value (TypeMismatchError), then the same `type` check.
    void set_args(const Map& args);

    // Where refused handler types are logged; never written to the report.
    platform::Logger& log = platform::get_logger(LOGGER_NAME);

private:
    // Logs and refuses a handler type that is not "testcase" or "section".
    void check_type(const Value& type) const;
};

}  // namespace ledgra

/*
 * Sets up the record of a job run and tells whether its newest testscript has stopped.
 */
#include "testsuite/taskrun.hpp"

#include "infra/element_support.hpp"

namespace ledgra {

LEDGRA_DEFINE_NODE_KIND(TaskRun, "zorvat.ledgra.testsuite.taskrun", LedgraNode)

TaskRun::TaskRun() {
    // This order differs from the order of the set calls: "runinfo" is set last but listed second.
    static const std::vector<std::string> order = {"starttime", "runinfo", "testscripts",
                                                   "result",    "stoptime", "runtime"};
    tag = "taskrun";
    set("starttime", platform::get_time());
    set("testscripts", List{});
    stamp_stop_and_runtime(*this);
    set("result", make_node<Result>());
    set("runinfo", make_node<RunInfo>());
    children_ = &order;
}

bool TaskRun::is_last_testscript_closed() const {
    const List& scripts = testscripts();
    if (scripts.empty()) return true;
    // A last entry that is not an element counts as not closed.
    auto last = scripts.back().node_as<LedgraNode>();
    return last && last->isstopped();
}

}  // namespace ledgra

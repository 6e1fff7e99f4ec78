// The one job run of a testsuite: its testscripts in start order, with
// times, run-info and result.
#pragma once

#include "containers/reportinfo.hpp"
#include "testscript/result.hpp"

namespace ledgra {

class TaskRun : public LedgraNode {
    LEDGRA_NODE_KIND(TaskRun)
public:
    TaskRun();

    // Appends `ts`; a non-empty task id is then recorded through the
    // testscript's own setter. Any element with `set_args(const Map&)`
    // serves, so this module needs no testscript class of its own.
    template <class Script>
    void add_testscript(const std::shared_ptr<Script>& ts, const Value& taskid = Value("")) {
        list("testscripts").push_back(Value(ts));
        if (taskid.truthy()) ts->set_args(Map{{"taskid", taskid}});
    }
    // True with no testscripts, else whether the last one has stopped.
    bool is_last_testscript_closed() const;

    const List& testscripts() const { return get("testscripts").as_list(); }
    std::shared_ptr<Result> result() const { return get_node<Result>("result"); }
    std::shared_ptr<RunInfo> runinfo() const { return get_node<RunInfo>("runinfo"); }
};

}  // namespace ledgra

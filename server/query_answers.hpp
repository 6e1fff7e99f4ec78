// The structured answers of the end-of-run queries, built from the report
// tree as it stands: the diagnostics and script reports, the element
// summaries, the results and the rerun information. Building an answer
// changes nothing in the tree; a field the walk needs and does not find
// fails the whole answer.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "containers/testsuite.hpp"
#include "testsuite/taskrun.hpp"
#include "toplevel/ledgranode.hpp"

namespace ledgra {

// Struct keys for the testscripts of one answer. A task id is its own key
// while no earlier testscript of the answer holds it and the answer does
// not reserve it (the "order" list); otherwise the testscript gets the task
// id followed by "#2", "#3", ..., the first number that gives a free key.
// So two testscripts with the same (or the empty) task id both keep their
// entries, and unique task ids stay exactly as they are.
class TaskKeys {
public:
    explicit TaskKeys(std::vector<std::string> reserved = {});
    // The key of the next testscript with that task id. TypeError for a
    // task id that is not a text: struct keys are texts.
    std::string key_for(const Value& taskid);

private:
    std::set<std::string, std::less<>> taken_;
};

class QueryAnswers {
public:
    // {"suite", "taskrun"}: the suite's init-info and, per testscript, its
    // script, its cases (common setup, testcases, common cleanup) with
    // their sections, step trees, diagnostics, comments, errors and pauses.
    // Nil when the testsuite has no job run.
    static Value diagnostics_report(const TestSuite& suite);
    // {"taskrun"}: per testscript its name and cases, with results, step
    // trees and each case's and section's slice of its log file.
    static Map script_report(const TaskRun& taskrun);

    // {"uid", "name", "description", "path", "module", "result", "sections"}
    // of one section, testcase or subtest. Without `with_sections` the
    // "sections" list stays empty: for readers of the other entries only.
    static Map _summary_information(const LedgraNode& obj, bool with_sections = true);
    // {"order", <key>: [element summaries]} over every testscript.
    static Map summary_test(const TaskRun& taskrun);
    // {<key>: {<tcid>.<subtcid>: word, <tcid>: word, ...}} over every testscript.
    static Map results(const TaskRun& taskrun);
    // {"order", <key>: {"commonSetup", "testcases", "commonCleanup", "testscript"}}.
    static Map rerun_info(const TaskRun& taskrun);

    // The step list of the `caseacts` of `holder`, depth first. A step
    // entry is {"name", "result", "steps"} (the diagnostics form adds the
    // times and diagnostics); a leaf step's "steps" is an empty struct.
    static List _get_steps(const LedgraNode& holder, bool diagnostics_form);

    // The part of a path after its last "/".
    static std::string base_name(std::string_view path);
    // The base name without its extension; a name that only dots precede
    // its last dot (".profile") has none.
    static std::string stem(std::string_view path);
    // Steps nest no deeper than this in an answer.
    static constexpr int MAX_STEP_DEPTH = 1000;
};

}  // namespace ledgra

// Run-wide switches and limits, recorded in the run parameters of the
// testsuite container the report holds at the time of the request.
#include "containers/testsuite.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "server/report_requests.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

namespace {

// Both limits are optional, so a request may set either, both or neither.
const ArgsDef SET_MAX_ARGS{{"errors", 0, ArgType::Int}, {"jobs", 0, ArgType::Int}};

// Where a switch lives below the run parameters.
enum class Holder { Params, Report, Qal };

// One request and the single value it writes. The same field usually has two rows, one for each
// value.
struct Switch {
    const char* name;
    Holder holder;
    const char* field;
    bool value;
};

// The holder of a row must be the node its field lives on, since the callback writes there without
// a further check. The last row has no counterpart: nothing in this table sets
// count_common_result_summary to true.
const Switch SWITCHES[] = {
    {"enable_rerun", Holder::Params, "rerun", true},
    {"disable_rerun", Holder::Params, "rerun", false},
    {"enable_uniquetid", Holder::Params, "uniquetid", true},
    {"disable_uniquetid", Holder::Params, "uniquetid", false},
    {"enable_sort", Holder::Report, "sort", true},
    {"disable_sort", Holder::Report, "sort", false},
    {"enable_outofrange", Holder::Report, "outofrange", true},
    {"disable_outofrange", Holder::Report, "outofrange", false},
    {"enable_uniquesuites", Holder::Report, "uniquesuites", true},
    {"disable_uniquesuites", Holder::Report, "uniquesuites", false},
    {"enable_alignment", Holder::Qal, "alignment", true},
    {"disable_alignment", Holder::Qal, "alignment", false},
    {"enable_traceback", Holder::Qal, "traceback", true},
    {"disable_traceback", Holder::Qal, "traceback", false},
    {"disable_count_common_result_summary", Holder::Report, "count_common_result_summary", false},
};

// Walks from the testsuite at each request and not once at registration, because start_testsuite
// can replace the container. The holders nest: the report lies below the params and qal below the
// report.
NodePtr holder_of(Ledgrad& server, Holder holder) {
    auto params = server.current_testsuite()->initinfo()->params();
    switch (holder) {
        case Holder::Params: return params;
        case Holder::Report: return params->report();
        case Holder::Qal: return params->report()->get_node<LedgraNode>("qal");
    }
    // Reached only for a value outside the enum, as each enumerator returns above.
    return nullptr;
}

Value set_max(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_max");
    ParamGuard::validate(SET_MAX_ARGS, args);
    auto max = server.current_testsuite()->initinfo()->params()->get_node<LedgraNode>("max");
    // A key that is not given keeps its earlier limit: {jobs: 4} changes jobs and leaves errors
    // alone.
    for (const char* key : {"errors", "jobs"})
        if (const Value* v = args.find(key)) max->set(key, *v);
    return Value();
}

}  // namespace

void add_switch_requests(DispatchTable& table, Ledgrad& server) {
    for (const Switch& s : SWITCHES) {
        // Built from the row, so enable_sort reads "Sets the run switch 'sort' to true for the
        // whole run."
        std::string help = std::string(s.name) + "({})\n\nSets the run switch '" + s.field + "' to " +
                           (s.value ? "true" : "false") + " for the whole run.";
        table.add(
            s.name, 1,
            [&server, s](const List&) {
                // The row was captured by value and the request's parameters are ignored, so what
                // is written depends on the row alone.
                holder_of(server, s.holder)->set(s.field, s.value);
                return Value();
            },
            help, true);
    }
    table.add(
        "set_max", 1, [&server](const List& p) { return set_max(server, p[0]); },
        "set_max({[errors], [jobs]})\n\nSets the run's error and job limits (integers).", true);
}

}  // namespace ledgra

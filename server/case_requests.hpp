// The testcase, subtest, section, common-section, common-subsection and step
// contexts, and the recording and counting of results. Each group adds its
// requests to the server's table and the stop functions of the kinds it
// closes, so that the unwinding closes them through the same requests.
#pragma once

#include <string_view>

#include "platform/value.hpp"
#include "server/contexts.hpp"
#include "server/dispatch_table.hpp"
#include "toplevel/ledgranode.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

class Ledgrad;

// start_testcase, stop_testcase, start_subtest, stop_subtest.
void add_case_requests(DispatchTable& table, Ledgrad& server);
// start_casephase, stop_casephase, the common-section starts and stops,
// start_sharedstage, stop_sharedstage, start_caseact, stop_caseact.
void add_section_requests(DispatchTable& table, Ledgrad& server);
// set_result, set_summary, set_sectiontype, set_attribute.
void add_result_requests(DispatchTable& table, Ledgrad& server);

namespace case_contexts {

// The request's caller, as the map names it.
struct Caller {
    Value clienthost;
    Value pid;
};
// KeyError when the map lacks either key.
Caller caller_of(const Map& args);
// The caller's current context.
NodePtr current_of(Ledgrad& server, const Map& args);

// Runs another request of the server with `args`, as a client would: its
// own argument check, context look-up and call log (inside the caller's).
Value call_request(Ledgrad& server, std::string_view name, const Map& args);

// Hands a misfit to the invalid-request handler and returns its answer.
Value report_misfit(Ledgrad& server, std::string_view kind, const NodePtr& cur, const NodeKind& received,
                    const Map& args, Value id = Value());

// Closes the caller's current context `ctx`: applies the map's `result`
// (through set_result when `counted`, else straight into the result
// element), stops it, records its log size and pops it. A refused result
// changes nothing. A log that cannot be measured does not fail the stop:
// its size is recorded as not measured (-1 minus begin), a testcase's or
// subtest's with a warning in the server log naming the file and the
// error, and the context is popped as with a readable log.
void close_context(Ledgrad& server, const NodePtr& ctx, const Map& args, bool counted);

// The stop request of the context kind T: the caller's current context is
// closed when it is a T (derived classes fit), else it is a misfit.
template <class T>
Value stop_current(Ledgrad& server, const Value& kwargs, std::string_view request, const ArgsDef& def,
                   bool counted) {
    const Map& args = request_map(kwargs, request);
    ParamGuard::validate(def, args);
    NodePtr cur = current_of(server, args);
    if (!node_cast<T>(cur))
        return report_misfit(server, "invalid_stop_request", cur, T::static_kind(), args);
    close_context(server, cur, args, counted);
    return Value();
}

}  // namespace case_contexts
}  // namespace ledgra

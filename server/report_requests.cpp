// The report requests: the detailed and summary XML reports, written into
// the logs directory on request.
#include "platform/errors.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "server/report_requests.hpp"
#include "server/reports/xml_reports.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

// The handlers hold the server by reference and read its report tree at the time of the call, so
// every answer reflects the state at that moment and the server must outlive the table.
void add_report_requests(DispatchTable& table, Ledgrad& server) {
    table.add(
        "generate_xml_reports", 1,
        [&server](const List& p) {
            // The arguments are checked ahead of any access to the logs directory.
            ParamGuard::validate(CALLER_ARGS, request_map(p[0], "generate_xml_reports"));
            // Both are refused before either is written.
            for (std::string_view report : {RESULTS_DETAILS_FILE, RESULTS_SUMMARY_FILE})
                server.refuse_replacing_log(server._logsdir + "/" + std::string(report));
            // Both reports are in place before the folder is synced, so one sync covers the pair.
            write_xml_reports(*server._ledgra, server._logsdir);
            server.sync_folder(server._logsdir);
            return Value();
        },
        "generate_xml_reports({clienthost, pid})\n\nWrites ResultsDetails.xml and ResultsSummary.xml into the logs "
        "directory, each replaced whole.",
        true);
    // The pid must be passed but has no influence on the text.
    table.add(
        "generate_resultsdetails", 1, [&server](const List&) { return Value(resultsdetails_text(*server._ledgra).text); },
        "generate_resultsdetails(pid)\n\nThe text of the detailed report as it stands now.", false);
    table.add(
        "generate_resultsdetails_dom", 1,
        [&server](const List&) -> Value {
            // The tree is built first, so an error raised while building reaches the caller in
            // place of the TypeError below. The handler has no return statement, hence its
            // explicit Value return type.
            server._ledgra->generate_dom();
            throw platform::TypeError("cannot marshal an element tree");
        },
        "generate_resultsdetails_dom(pid)\n\nBuilds the element tree of the detailed report (not an XML-RPC "
        "value).",
        false);
    table.add(
        "generate_resultssummary", 0, [&server](const List&) { return Value(resultssummary_text(*server._ledgra).text); },
        "generate_resultssummary()\n\nThe text of the summary report as it stands now.", false);
}

}  // namespace ledgra

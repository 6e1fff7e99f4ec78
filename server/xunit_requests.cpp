// The JUnit-style report request: "xunit.xml" and its summary page
// "report.html", written into the logs directory on request.
#include <filesystem>

#include "server/ledgrad.hpp"
#include "server/report_requests.hpp"
#include "server/reports/xunit_report.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

namespace {

// The request reports the whole testsuite: it needs no registered caller.
const ArgsDef GENERATE_XUNIT_ARGS = {{"lumet_url", 0, ArgType::Text}};

}  // namespace

void add_xunit_requests(DispatchTable& table, Ledgrad& server) {
    table.add(
        "generate_xunit", 1,
        [&server](const List& p) {
            const Map& args = request_map(p[0], "generate_xunit");
            ParamGuard::validate(GENERATE_XUNIT_ARGS, args);
            // Both are refused before either is written.
            for (std::string_view report : {XUNIT_FILE, SUMMARY_PAGE_FILE})
                server.refuse_replacing_log((std::filesystem::path(server._logsdir) / report).string());
            server._log->info("Generating xunit report files");
            write_xunit_report(*server._ledgra, args, server._logsdir, *server._log);
            server.sync_folder(server._logsdir);
            return Value();
        },
        "generate_xunit({[lumet_url]})\n\nWrites xunit.xml (one JUnit test suite per testscript, one test case per "
        "testcase and per common setup, verify, modify and cleanup section) and the summary page report.html into "
        "the logs directory, each replaced whole. With lumet_url, each test case points at its page in the result "
        "viewer.",
        true);
}

}  // namespace ledgra

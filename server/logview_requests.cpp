// The log-view request, which writes the run's HTML log-view page into the
// file the caller names, and the search of the server's own log.
#include <filesystem>

#include "logview/log_search.hpp"
#include "logview/tracepager.hpp"
#include "platform/errors.hpp"
#include "platform/framework.hpp"
#include "platform/xmltext.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

namespace {

const ArgsDef GENERATE_HTML_LOGS_ARGS{
    {"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}, {"file", 1, ArgType::Text}};

// The page is written whole or not at all: a failure while rendering or
// writing leaves an existing file as it was.
Value generate_html_logs(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "generate_html_logs");
    ParamGuard::validate(GENERATE_HTML_LOGS_ARGS, args);
    platform::refuse_path_with_nul(args, "file");
    NodePtr context = server._get_current_context(args.at("clienthost"), args.at("pid"));
    if (!context) return Value();
    const std::string& page = args.at("file").as_text();
    server.refuse_replacing_log(page);
    platform::AtomicFile file(page);
    PageNotes notes;
    generate_html(context, [&file](std::string_view piece) { file.write(piece); }, &notes);
    file.commit();
    server.sync_folder(std::filesystem::path(page).parent_path().string());
    if (notes.replaced)
        server._log->warning(args.at("file").as_text() + ": " + std::to_string(notes.replaced) +
                             " byte(s) of broken UTF-8 in the log excerpts were written as U+FFFD (first in " +
                             notes.first_repaired + ")");
    if (notes.nul_replaced)
        server._log->warning(args.at("file").as_text() + ": " + std::to_string(notes.nul_replaced) +
                             " NUL character(s) were written as U+FFFD");
    return Value();
}

// The server log is searched as the log view shows text: broken UTF-8
// (raw bytes a client sent are logged as they came) matches U+FFFD.
Value log_file_contains(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "log_file_contains");
    const Value& msg = args.at("msg");
    if (!msg.is_text()) throw platform::TypeError("msg must be str, not " + std::string(msg.kind_name()));
    return Value(log_contains(server._logfile, msg.as_text()));
}

}  // namespace

void add_logview_requests(DispatchTable& table, Ledgrad& server) {
    table.add(
        "generate_html_logs", 1, [&server](const List& p) { return generate_html_logs(server, p[0]); },
        "generate_html_logs({clienthost, pid, file})\n\nWrites the run's HTML log-view page into `file` (used as "
        "given), replaced whole. The caller's current context must be the testsuite; without one nothing is "
        "written.",
        true);
    table.add(
        "log_file_contains", 1, [&server](const List& p) { return log_file_contains(server, p[0]); },
        "log_file_contains({msg})\n\nWhether the server log holds `msg` exactly, case included.", false);
}

}  // namespace ledgra

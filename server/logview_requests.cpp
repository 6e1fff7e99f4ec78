// The log-view request, which writes the run's HTML log-view page into the
// file the caller names, and the search of the server's own log.
#include <sys/stat.h>

#include "logview/log_excerpt.hpp"
#include "logview/tracepager.hpp"
#include "platform/errors.hpp"
#include "platform/xmltext.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

namespace {

const ArgsDef GENERATE_HTML_LOGS_ARGS{
    {"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}, {"file", 1, ArgType::Text}};

// Whether two paths name one file; any path may name the server log (a
// link, "..", a second mount), so the files are compared, not the texts.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The page is written whole or not at all: a failure while rendering or
// writing leaves an existing file as it was.
Value generate_html_logs(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "generate_html_logs");
    ParamGuard::validate(GENERATE_HTML_LOGS_ARGS, args);
    NodePtr context = server._get_current_context(args.at("clienthost"), args.at("pid"));
    if (!context) return Value();
    const std::string& page = args.at("file").as_text();
    if (same_file(page, server._logfile))
        throw platform::OSError("refusing to replace " + page + ": it is the server's own log file");
    platform::AtomicFile file(page);
    PageNotes notes;
    generate_html(context, [&file](std::string_view piece) { file.write(piece); }, &notes);
    file.commit();
    if (notes.replaced)
        server._log->warning(args.at("file").as_text() + ": " + std::to_string(notes.replaced) +
                             " byte(s) of broken UTF-8 in the log excerpts were written as U+FFFD (first in " +
                             notes.first_repaired + ")");
    if (notes.nul_replaced)
        server._log->warning(args.at("file").as_text() + ": " + std::to_string(notes.nul_replaced) +
                             " NUL character(s) were written as U+FFFD");
    return Value();
}

// The server log read whole, its line ends folded like any text file the
// server reads; a log that is not UTF-8 does not decode.
std::string read_server_log(const std::string& path) {
    LogExcerpt log = read_log_excerpt(path, 0, -1);
    if (log.replaced) throw platform::ValueError(path + ": the server log does not decode as UTF-8");
    return std::move(log.text);
}

Value log_file_contains(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "log_file_contains");
    std::string text = read_server_log(server._logfile);
    const Value& msg = args.at("msg");
    if (!msg.is_text()) throw platform::TypeError("msg must be str, not " + std::string(msg.kind_name()));
    return Value(text.find(msg.as_text()) != std::string::npos);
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

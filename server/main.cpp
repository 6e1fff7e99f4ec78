// The server program: serves XML-RPC in this process until SIGINT, SIGTERM,
// SIGHUP or SIGQUIT, or until the process that started it has gone.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/logging.hpp"
#include "platform/number_text.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"

namespace {

// Reads the text of a whole number (`read_whole_number`) into `value`:
// invalid_argument when the text is no whole number, result_out_of_range
// when it is one that the port's int cannot hold.
std::errc parse_port(const std::string& text, int& value) {
    int64_t number = 0;
    const std::errc read = ledgra::platform::read_whole_number(text, number);
    if (read != std::errc()) return read;
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::errc::result_out_of_range;
    value = static_cast<int>(number);
    return {};
}

int fail(const std::string& kind, const std::string& message) {
    std::cerr << kind << ": " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // as in run_server, already for the banner
    CLI::App app;
    app.allow_extras();
    bool verbose = false;
    std::string port_text, logsdir, logfilename;
    app.add_flag("-v,--verbose", verbose, "Increase output verbosity");
    // Checked below rather than marked required, so that each missing one
    // is refused with its own message.
    app.add_option("-p,--port", port_text, "Port to be used by the server");
    app.add_option("-d,--logsdir", logsdir, "Path to the logfile directory");
    app.add_option("-f,--logfilename", logfilename, "Filename of the Ledgra log");
    app.footer(
        "Serves XML-RPC on 127.0.0.1 until SIGINT, SIGTERM, SIGHUP or SIGQUIT, "
        "or until the process that started it ends.");
    CLI11_PARSE(app, argc, argv);

    int port = 0;
    if (!port_text.empty()) {
        std::errc parsed = parse_port(port_text, port);
        if (parsed == std::errc::result_out_of_range)
            return fail("ValueError", "port '" + port_text + "' is outside the range " +
                                          std::to_string(std::numeric_limits<int>::min()) + " to " +
                                          std::to_string(std::numeric_limits<int>::max()));
        if (parsed != std::errc())
            return fail("ValueError", "invalid literal for int() with base 10: '" + port_text + "'");
    }
    if (port == 0) return fail("AssertionError", "Port is not provided. Use -p or --port <value>");
    if (logsdir.empty()) return fail("AssertionError", "Logs directory path not provided. Use -d or --logsdir <value>");
    if (logfilename.empty()) return fail("AssertionError", "Logfilename not provided. Use -f or --logfilename <value>");

    try {
        ledgra::platform::setup_logger(logsdir);
        ledgra::Ledgrad server(logsdir, logfilename, verbose, "127.0.0.1", port);
        server.run_server([&](int bound) {
            std::cout << "Ledgrad listening on " << server.host() << ":" << bound << " (path /RPC2), logging to "
                      << server._logfile << std::endl;
        });
        return 0;
    } catch (const ledgra::SystemExit& e) {
        return e.code;
    } catch (const std::exception& e) {
        return fail("Error", e.what());
    }
}

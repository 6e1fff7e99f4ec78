// The importer of the test-management service: a program, named by the
// environment variable LEDGRA_VEMO_IMPORTER, that uploads a results file.
// It is started directly with an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/logging.hpp"
#include "platform/value.hpp"

namespace ledgra::platform::vemo {

inline constexpr const char* IMPORTER_VARIABLE = "LEDGRA_VEMO_IMPORTER";
inline constexpr std::chrono::seconds IMPORTER_TIMEOUT{300};
// Of the importer's output, the server log takes the first this many bytes
// of a line, and lines until this many bytes have gone in all.
inline constexpr size_t IMPORTER_LINE_LIMIT = 64 * 1024;
inline constexpr size_t IMPORTER_OUTPUT_LIMIT = 1024 * 1024;

// The importer's arguments: the results file; then "--dns=V", "--user=V",
// "--nox-commands-file=V", "--folder=V", "--config-id=V" and
// "--importer-options=V" for each of those values that is not none, in this
// order; then "--option=NAME=V" for each named option in map order. V is
// the value's text form.
std::vector<std::string> importer_arguments(const std::string& results_file, const Value& dns, const Value& user,
                                            const Value& nox_commands_file, const Value& folder,
                                            const Value& config_id, const Value& importer_options,
                                            const Map& options);

// Runs `program` with `args` in a process group of its own and waits for
// it. Its standard input is /dev/null; its standard output and error go to
// `output`, one info record per line, within the limits above (a warning
// counts what was left out). Returns on exit status 0. Throws OSError when
// the program cannot be started, RuntimeError when it exits with another
// status, is ended by a signal, or is still running after `timeout`; the
// error's text names the program and the reason. However it ends, the whole
// group is killed then: nothing it started outlives it.
void run_importer(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout, Logger& output);

}  // namespace ledgra::platform::vemo

// Test programs standing in for the importer: small shell scripts written
// into a fresh folder. (Only the tests use a shell; the server starts the
// importer directly.)
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/server_test_support.hpp"

namespace ledgra::vemo_testing {

namespace fs = std::filesystem;

// An executable script `name` in `dir` with the given body.
inline fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// An importer that writes each of its arguments on a line of `args_file`
// and then exits with `status`.
inline fs::path recording_importer(const fs::path& dir, const fs::path& args_file, int status = 0) {
    return write_script(dir, "importer",
                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file.string() +
                            "'\necho importing \"$1\"\necho 'a warning' >&2\nexit " + std::to_string(status));
}

// The lines of a file written by `recording_importer`.
inline std::vector<std::string> recorded_args(const fs::path& args_file) {
    std::vector<std::string> lines;
    std::ifstream in(args_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace ledgra::vemo_testing

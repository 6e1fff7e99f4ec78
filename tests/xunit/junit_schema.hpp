// xmllint's verdict on a JUnit-style report against the JUnit schema
// (LEDGRA_JUNIT_SCHEMA, defined for the tests that include this).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tests/server/server_test_support.hpp"

extern char** environ;

namespace ledgra::testing_support {

// xmllint's exit status and what it printed, written to `out` on the way;
// none when xmllint cannot be started.
inline std::optional<std::pair<int, std::string>> validate_against_junit_schema(const std::filesystem::path& file,
                                                                                const std::filesystem::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string f = file.string();
    const char* argv[] = {"xmllint", "--noout", "--schema", LEDGRA_JUNIT_SCHEMA, f.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xmllint", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out)};
}

}  // namespace ledgra::testing_support

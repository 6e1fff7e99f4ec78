// without_landlock [--no-unshare] COMMAND [ARG...]
// Runs COMMAND where the Landlock calls fail with ENOSYS, as on a kernel
// without Landlock, and with --no-unshare where unshare fails with EPERM
// too, as under a container's seccomp profile. Where no seccomp filter can
// be installed it says so and ends with status 77.
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

const char USAGE[] =
    "Usage: without_landlock [--no-unshare] COMMAND [ARG...]\n"
    "Runs COMMAND where the Landlock calls fail with ENOSYS; with --no-unshare,\n"
    "where unshare fails with EPERM too.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    const bool no_unshare = first == "--no-unshare";
    char** command = argv + 1 + no_unshare;
    if (!*command) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    int failed = filter ? 0 : -ENOMEM;
    for (int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
        if (!failed) failed = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    if (!failed && no_unshare) failed = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0);
    if (failed) {
        std::fprintf(stderr, "without_landlock: cannot build the seccomp filter: %s\n", std::strerror(-failed));
        return 1;
    }
    // Sets no_new_privs first, so no privilege is needed.
    failed = seccomp_load(filter);
    if (failed) {
        std::fprintf(stderr, "without_landlock: cannot install a seccomp filter: %s\n", std::strerror(-failed));
        return 77;
    }
    seccomp_release(filter);
    execvp(command[0], command);
    std::fprintf(stderr, "without_landlock: %s: %s\n", command[0], std::strerror(errno));
    return 127;
}

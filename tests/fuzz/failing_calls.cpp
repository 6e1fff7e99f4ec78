// failing_calls OPTION... COMMAND [ARG...]
// Runs COMMAND under a seccomp filter that makes system calls fail as a
// machine without confinement would refuse them, or as a kernel with
// Landlock would answer a malformed step of ours. Where no seccomp filter
// can be installed it says so and ends with status 69.
#include <seccomp.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

const char USAGE[] =
    "Usage: failing_calls OPTION... COMMAND [ARG...]\n"
    "Runs COMMAND where the calls the options name fail:\n"
    "  --no-landlock        the Landlock calls fail with ENOSYS (a kernel without Landlock)\n"
    "  --landlock-disabled  the Landlock calls fail with EOPNOTSUPP (Landlock off since boot)\n"
    "  --landlock-filtered  the Landlock calls fail with EPERM (a container's profile)\n"
    "  --no-unshare         unshare fails with EPERM (a container's profile)\n"
    "  --bad-ruleset        creating a ruleset fails with EINVAL; the version query answers\n"
    "  --bad-rule           landlock_add_rule fails with EINVAL\n"
    "  --bad-restrict       landlock_restrict_self fails with EPERM\n";

struct Failing {
    int call;
    int error;
    // Only where the call's third argument is this value (-1: always).
    long third = -1;
};

// The calls an option makes fail; empty for an unknown option.
std::vector<Failing> failing_of(std::string_view option) {
    const int create = SCMP_SYS(landlock_create_ruleset), add = SCMP_SYS(landlock_add_rule),
              restrict = SCMP_SYS(landlock_restrict_self);
    if (option == "--no-landlock") return {{create, ENOSYS}, {add, ENOSYS}, {restrict, ENOSYS}};
    if (option == "--landlock-disabled") return {{create, EOPNOTSUPP}, {add, EOPNOTSUPP}, {restrict, EOPNOTSUPP}};
    if (option == "--landlock-filtered") return {{create, EPERM}, {add, EPERM}, {restrict, EPERM}};
    if (option == "--no-unshare") return {{SCMP_SYS(unshare), EPERM}};
    // The version query passes LANDLOCK_CREATE_RULESET_VERSION as its flags.
    if (option == "--bad-ruleset") return {{create, EINVAL, 0}};
    if (option == "--bad-rule") return {{add, EINVAL}};
    if (option == "--bad-restrict") return {{restrict, EPERM}};
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::vector<Failing> failing;
    int at = 1;
    for (; at < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
        std::vector<Failing> more = failing_of(argv[at]);
        if (more.empty()) {
            std::fprintf(stderr, "failing_calls: unknown option %s\n%s", argv[at], USAGE);
            return 2;
        }
        failing.insert(failing.end(), more.begin(), more.end());
    }
    if (at == argc || failing.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    int failed = filter ? 0 : -ENOMEM;
    for (const Failing& f : failing) {
        if (failed) break;
        // What SCMP_A2(SCMP_CMP_EQ, third) makes, without its C compound literal.
        const scmp_arg_cmp third_is{2, SCMP_CMP_EQ, static_cast<scmp_datum_t>(f.third), 0};
        failed = f.third < 0 ? seccomp_rule_add(filter, SCMP_ACT_ERRNO(f.error), f.call, 0)
                             : seccomp_rule_add(filter, SCMP_ACT_ERRNO(f.error), f.call, 1, third_is);
    }
    if (failed) {
        std::fprintf(stderr, "failing_calls: cannot build the seccomp filter: %s\n", std::strerror(-failed));
        return 1;
    }
    // Sets no_new_privs first, so no privilege is needed.
    failed = seccomp_load(filter);
    if (failed) {
        std::fprintf(stderr, "skipped: failing_calls cannot install a seccomp filter: %s\n", std::strerror(-failed));
        return EX_UNAVAILABLE;
    }
    seccomp_release(filter);
    execvp(argv[at], argv + at);
    std::fprintf(stderr, "failing_calls: %s: %s\n", argv[at], std::strerror(errno));
    return 127;
}

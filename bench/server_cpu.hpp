// The CPU time a forked server process uses, read from its CPU clock rather
// than the wall clock, so that the host's other load does not count.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace ledgra::bench {

// CPU seconds the process has used so far.
inline double cpu_seconds(pid_t pid) {
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        std::fprintf(stderr, "cannot read the server's CPU clock\n");
        std::exit(1);
    }
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Server CPU microseconds per request of `requests` sent by `send`.
inline double cpu_us_per_request(pid_t server, size_t requests, const std::function<void()>& send) {
    double before = cpu_seconds(server);
    send();
    return (cpu_seconds(server) - before) * 1e6 / static_cast<double>(requests);
}

}  // namespace ledgra::bench

// Figures of a forked server read from /proc/<pid>/status.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace ledgra::bench {

// A memory field of the process's status ("VmRSS", "VmHWM"), in bytes.
inline long status_bytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1) * 1024;
    std::fprintf(stderr, "no %s for process %d\n", field.c_str(), static_cast<int>(pid));
    std::exit(1);
}

}  // namespace ledgra::bench

// Helpers shared by the tests: fresh log folders, reading a file whole,
// searching its text, and the fault a call ends in.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/value.hpp"
#include "platform/xmlrpc_fault.hpp"

namespace ledgra::testing_support {

namespace detail {
// The folders fresh_dir handed out, removed with everything in them when
// the test program ends (not when a forked copy of it ends).
class MadeFolders {
public:
    ~MadeFolders() {
        if (getpid() != owner_) return;
        for (const auto& dir : dirs_) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    void add(std::filesystem::path dir) {
        std::lock_guard lock(mutex_);
        dirs_.push_back(std::move(dir));
    }

private:
    pid_t owner_ = getpid();
    std::mutex mutex_;
    std::vector<std::filesystem::path> dirs_;
};

inline MadeFolders& made_folders() {
    static MadeFolders folders;
    return folders;
}
}  // namespace detail

// A new, not yet existing folder under `parent` (the system's temporary
// folder unless given), removed when the test program ends.
inline std::filesystem::path fresh_dir(const std::string& tag,
                                       const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    static std::atomic<int> counter{0};
    auto dir = parent / ("ledgrad-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    detail::made_folders().add(dir);
    return dir;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether the process has ended. An orphan that ended may wait as a zombie
// until its new parent reaps it: that counts as ended.
inline bool process_gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    // No stat: it was reaped between the two looks.
    if (close == std::string::npos || close + 2 >= stat.size()) return kill(pid, 0) != 0;
    // 'X': being reaped right now.
    return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Compares `actual` with the golden file at `golden`. With LEDGRA_UPDATE_GOLDEN
// set it rewrites the file instead and fails on purpose, so that a run in
// update mode never passes by comparing a file with itself.
inline void expect_golden(const std::string& actual, const std::filesystem::path& golden) {
    if (std::getenv("LEDGRA_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << actual;
        ADD_FAILURE() << "rewrote " << golden << "; review the diff, then run again without LEDGRA_UPDATE_GOLDEN";
        return;
    }
    EXPECT_EQ(actual, read_file(golden)) << "differs from " << golden;
}

// How many times `part` occurs in `text`, without overlaps.
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// Whether `work` comes to an end, whatever it throws: it runs in a child
// process that an alarm stops after a minute, so that work looping for ever
// fails the test instead of hanging it. What the work changed in memory
// stays in the child; run it again to see what it gives.
inline bool ends_in_child(const std::function<void()>& work) {
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::alarm(60);
        try {
            work();
        } catch (...) {
        }
        std::_Exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The user "nobody" (65534), which holds no file of the tests.
inline constexpr uid_t NOBODY = 65534;

// Makes the calling process one whose rights a folder's mode binds: root
// becomes nobody (root reads any folder, whatever its mode); any other user
// stays as it is. Call it in a forked child only. False when root may not
// change its user here.
inline bool drop_root() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
}

// Whether a forked child can `drop_root()`; a test that needs it skips otherwise.
inline bool can_drop_root() {
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) std::_Exit(drop_root() ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fault code and text of the call; 0 and "" when it answered.
struct CallFault {
    int code = 0;
    std::string text;
};
inline CallFault fault_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const platform::XmlRpcFault& f) {
        return {static_cast<int>(f.faultCode), platform::text_form(f.faultString)};
    }
    return {};
}

// The fault code of the call, 0 when it answered.
inline int fault_code(const std::function<void()>& call) { return fault_of(call).code; }

// The fault text of the call, "" when it answered.
inline std::string fault_text(const std::function<void()>& call) { return fault_of(call).text; }

// A refusal's fault as a table of cases names it: "Kind'>:text" for the
// fault "<class 'Kind'>:Kind(arguments): text", whose kind and text are
// compared.
inline ::testing::AssertionResult fault_is(const std::string& fault, const std::string& expected) {
    const size_t cut = expected.find("'>:");
    const std::string kind = expected.substr(0, cut);
    const std::string text = cut == std::string::npos ? "" : expected.substr(cut + 3);
    if (fault.starts_with("<class '" + kind + "'>:") && fault.ends_with(text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "fault " << fault << " is not " << expected;
}

}  // namespace ledgra::testing_support

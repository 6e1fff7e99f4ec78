// The request handler of one server object, run on a thread of its own that
// may create, write, rename or remove files only inside its own temporary
// folder. The fuzzer's bodies name any path, and several requests write
// where they are told (generate_html_logs) or start programs; the kernel
// (Landlock) refuses them everything outside, whichever request it is, so
// a fuzz run as root cannot touch the machine. Reading stays open.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace ledgra::fuzzing {

class ConfinedRequests {
public:
    // Thrown where the machine refuses confinement (unshare refused, or no
    // Landlock), naming the call and its error: the target then runs no
    // body, and the tests that need confinement skip. Any other failure to
    // confine (a step of ours the kernel finds wrong) is some other
    // exception and fails them.
    struct Unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    enum class Confinement { Landlock, None };

    // None is for tests whose bodies write only relative names, where the
    // kernel cannot confine: the thread then keeps the process's working
    // folder, which the test sets to folder().
    explicit ConfinedRequests(Confinement confinement = Confinement::Landlock);
    ~ConfinedRequests();
    ConfinedRequests(const ConfinedRequests&) = delete;
    ConfinedRequests& operator=(const ConfinedRequests&) = delete;

    // The handler's answer to `body`, handled on the confined thread.
    std::string handle(std::string_view body);

    // The temporary folder: the server's logs folder and the confined
    // thread's working folder, so a relative path lands in it.
    const std::filesystem::path& folder() const { return dir_.path; }
    // The confined thread.
    pthread_t thread() { return thread_.native_handle(); }

private:
    // Removed with everything in it when the object goes, even when its
    // constructor throws.
    struct Folder {
        std::filesystem::path path;
        ~Folder();
    };

    void serve(Confinement confinement);

    Folder dir_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, stopping_ = false, has_job_ = false;
    std::string_view body_;
    std::string answer_;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace ledgra::fuzzing

// libFuzzer target: request bodies, separated by NUL bytes, fed to the
// request handler of one server object, as the endpoint hands them over.
// Every body must get an answer that is a well-formed XML-RPC response or
// fault, whatever it holds, and the server must stay usable. The handler
// runs on a thread that can write files only inside its temporary folder
// (confined_requests.hpp).
#include <pthread.h>
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "fuzz/confined_requests.hpp"
#include "platform/rpc/xmlrpc.hpp"

extern "C" {
void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));
void __sanitizer_print_stack_trace() __attribute__((weak));
}

// libFuzzer's own death callback (saves the input and prints the figures).
namespace fuzzer {
struct Fuzzer {
    static void StaticDeathCallback();
};
}  // namespace fuzzer

namespace {

namespace rpc = ledgra::platform::rpc;

// libFuzzer saves the input that crashed from the thread that crashed, and
// the confined thread may not write it: a crash there is handed to
// libFuzzer's own thread, which is waiting for the answer, and the
// confined one stops for good.
pthread_t fuzzer_thread;
pthread_t confined_thread;
const int DEADLY[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
volatile sig_atomic_t sanitizer_died = 0;
struct sigaction libfuzzer_actions[sizeof DEADLY / sizeof DEADLY[0]];

[[noreturn]] void hand_over(int signal) {
    if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
    pthread_kill(fuzzer_thread, signal);
    for (;;) pause();
}

void on_deadly_signal(int signal, siginfo_t* info, void* context) {
    if (pthread_equal(pthread_self(), confined_thread)) hand_over(signal);
    if (sanitizer_died) {
        fuzzer::Fuzzer::StaticDeathCallback();
        _exit(1);
    }
    for (size_t i = 0; i < sizeof DEADLY / sizeof DEADLY[0]; ++i) {
        if (DEADLY[i] != signal) continue;
        const struct sigaction& earlier = libfuzzer_actions[i];
        if (earlier.sa_flags & SA_SIGINFO) {
            if (earlier.sa_sigaction) earlier.sa_sigaction(signal, info, context);
        } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
            earlier.sa_handler(signal);
        }
    }
    // No handler of libFuzzer's ended the process: end it as the default would.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// A sanitizer's report on the confined thread: libFuzzer's death callback
// would save the input there, so it runs on libFuzzer's thread instead (a
// deadly signal there would find the crash already claimed).
void on_sanitizer_death() {
    sanitizer_died = 1;
    if (pthread_equal(pthread_self(), confined_thread)) hand_over(SIGABRT);
    fuzzer::Fuzzer::StaticDeathCallback();
}

ledgra::fuzzing::ConfinedRequests* requests;

ledgra::fuzzing::ConfinedRequests& target() {
    static const bool handed_over = [] {
        fuzzer_thread = pthread_self();
        confined_thread = requests->thread();
        // Installed over libFuzzer's, which are in place by the first input.
        for (size_t i = 0; i < sizeof DEADLY / sizeof DEADLY[0]; ++i) {
            struct sigaction action {};
            action.sa_sigaction = on_deadly_signal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(DEADLY[i], &action, &libfuzzer_actions[i]);
        }
        if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_sanitizer_death);
        return true;
    }();
    (void)handed_over;
    return *requests;
}

void answer(std::string_view body) {
    rpc::parse_response(target().handle(body));  // MessageError (a crash here) for a broken answer
}

}  // namespace

// Confined before any input runs. Where the machine refuses confinement,
// no body runs: the target says so in one line and ends with
// EX_UNAVAILABLE (69), a status libFuzzer never gives, before it has a
// crash to report and an input to keep (_Exit: no leak check at exit to
// change the status). Any other failure to confine ends it with status 1.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    try {
        static ledgra::fuzzing::ConfinedRequests confined;
        requests = &confined;
    } catch (const ledgra::fuzzing::ConfinedRequests::Unavailable& e) {
        std::fprintf(stderr, "%s; no body runs unconfined\n", e.what());
        std::_Exit(EX_UNAVAILABLE);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        answer(input.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

// A libFuzzer program that ends as FAKE_FUZZ_TARGET says, for the tests of
// scripts/fuzz-target.sh:
//   nothing         finds nothing
//   abort           aborts on its first input: a finding, its input kept
//   refused         says, as the request target does, that it cannot be
//                   confined, and ends with 69 before any input: a skip
//   refused-as-77   the same line, ended with libFuzzer's status for a finding
//   silent-69       ends with 69 before any input, saying nothing
//   refused-later   runs an input, then says the line and ends with 69
#include <sysexits.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

const char REFUSED[] =
    "cannot confine the request thread: landlock_create_ruleset: Function not implemented; no body runs unconfined\n";

std::string_view mode() {
    const char* m = std::getenv("FAKE_FUZZ_TARGET");
    return m ? m : "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mode() == "refused" || mode() == "refused-as-77") {
        std::fputs(REFUSED, stderr);
        std::_Exit(mode() == "refused" ? EX_UNAVAILABLE : 77);
    }
    if (mode() == "silent-69") std::_Exit(EX_UNAVAILABLE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {
    if (mode() == "abort") std::abort();
    if (mode() == "refused-later") {
        std::fputs(REFUSED, stderr);
        std::_Exit(EX_UNAVAILABLE);
    }
    return 0;
}

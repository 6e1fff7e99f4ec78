// The main of every test program: GoogleTest's own, except that -h asks for
// the help as --help does, as it does for every other program of the build.
#include <string_view>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-h") argv[i] = const_cast<char*>("--help");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

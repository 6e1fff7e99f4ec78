// A descriptor has one owner at a time: a move hands it over, so only the
// last owner closes it, and an owner given another closes its own at once.
// close() closes it there and then, once, and tells whether that failed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/file_descriptor.hpp"

namespace ledgra::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The two ends of a new pipe, not owned yet.
std::array<int, 2> new_pipe() {
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    return ends;
}

TEST(FileDescriptor, AMovedDescriptorIsClosedByItsLastOwnerAlone) {
    const auto [fd, other_fd] = new_pipe();
    const FileDescriptor other(other_fd);
    auto first = std::make_unique<FileDescriptor>(fd);
    auto second = std::make_unique<FileDescriptor>(std::move(*first));
    auto last = std::make_unique<FileDescriptor>(-1);
    *last = std::move(*second);
    first.reset();
    second.reset();
    EXPECT_TRUE(is_open(fd)) << "an owner it was moved from closed it";
    EXPECT_EQ(last->get(), fd);
    last.reset();
    EXPECT_FALSE(is_open(fd));
    EXPECT_TRUE(is_open(other_fd));
}

TEST(FileDescriptor, AnOwnerGivenAnotherDescriptorClosesItsOwnAtOnce) {
    const auto [fd, other_fd] = new_pipe();
    FileDescriptor owner(fd);
    FileDescriptor other(other_fd);
    owner = std::move(other);
    EXPECT_FALSE(is_open(fd));
    EXPECT_TRUE(is_open(other_fd));
    EXPECT_EQ(owner.get(), other_fd);
    EXPECT_FALSE(other.valid());
}

TEST(FileDescriptor, CloseClosesAtOnceAndNeverAgain) {
    const auto [fd, spare_fd] = new_pipe();
    const FileDescriptor spare(spare_fd);
    {
        FileDescriptor owner(fd);
        EXPECT_EQ(owner.close(), 0);
        EXPECT_FALSE(is_open(fd));
        EXPECT_FALSE(owner.valid());
        // The number is another file's now: neither a second close nor the
        // destructor may close it.
        ASSERT_EQ(::dup3(spare_fd, fd, O_CLOEXEC), fd);
        EXPECT_EQ(owner.close(), 0);
    }
    EXPECT_TRUE(is_open(fd)) << "the owner closed the number again";
    const FileDescriptor reopened(fd);
}

TEST(FileDescriptor, CloseReportsAFailedClose) {
    const auto [fd, other_fd] = new_pipe();
    const FileDescriptor other(other_fd);
    ASSERT_EQ(::close(fd), 0);
    FileDescriptor stale(fd);
    errno = 0;
    EXPECT_EQ(stale.close(), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace ledgra::platform

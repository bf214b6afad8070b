// Tests for the file-descriptor output streams.
#include "kit/terminal/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace kit::terminal {
namespace {

std::string readAll(int fd) {
  std::string out;
  char chunk[256];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return out;
    out.append(chunk, static_cast<size_t>(n));
  }
}

TEST(FdOutputStream, WritesStraightThroughWithoutBuffering) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdOutputStream stream(fds[1], FdOutputStream::Ownership::kOwned);
  stream << "line " << 1 << '\n';
  stream.write("two\n", 4);
  // Nothing is held back: closing the write end now shows everything on the read end.
  EXPECT_EQ(stream.Close(), "");
  EXPECT_EQ(readAll(fds[0]), "line 1\ntwo\n");
  ::close(fds[0]);
}

TEST(FdOutputStream, IgnoresWriteFailuresAndStaysUsable) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // Writing to a closed descriptor fails; the stream must not turn bad.
  FdOutputStream stream(fds[1], FdOutputStream::Ownership::kBorrowed);
  stream << "lost";
  EXPECT_TRUE(stream.good());
  EXPECT_NE(stream.buffer().TakeWriteFailure(), "");
  EXPECT_EQ(stream.buffer().TakeWriteFailure(), "");
}

TEST(FdOutputStream, ClosesOnlyOwnedDescriptorsAndOnlyOnce) {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    FdOutputStream borrowed(fd, FdOutputStream::Ownership::kBorrowed);
    EXPECT_EQ(borrowed.Close(), "");
  }
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still open
  FdOutputStream owned(fd, FdOutputStream::Ownership::kOwned);
  EXPECT_EQ(owned.Close(), "");
  EXPECT_NE(owned.Close(), "");
  owned << "dropped after close";
  EXPECT_TRUE(owned.good());
}

TEST(Output, AreTheStandardDescriptors) {
  auto& out = dynamic_cast<FdOutputStream&>(Output());
  auto& err = dynamic_cast<FdOutputStream&>(ErrOutput());
  EXPECT_EQ(out.buffer().fd(), 1);
  EXPECT_EQ(err.buffer().fd(), 2);
  EXPECT_FALSE(out.closeable());
}

}  // namespace
}  // namespace kit::terminal

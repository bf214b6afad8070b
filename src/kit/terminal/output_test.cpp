// SPDX-License-Identifier: Apache-2.0
// Tests for the file-descriptor output streams.
#include "kit/terminal/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "base/os.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kit::terminal {
namespace {

// Runs the descriptor streams against real pipes and the null device to check what reaches the
// descriptor, who closes it and how failures are reported. The pipe tests write through a stream
// on fds[1], and the first reads the result back from fds[0]. A failed write shows up only through
// TakeWriteFailure(), while the stream state stays good.
int makePipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 4096, _O_BINARY);
#else
  return ::pipe(fds);
#endif
}

// Stops at end of file or on an error. End of file on a pipe needs its write end closed first,
// otherwise the read would wait forever.
std::string readAll(int fd) {
  std::string out;
  char chunk[256];
  for (;;) {
    const int64_t n = base::ReadDescriptor(fd, chunk, sizeof chunk);
    if (n <= 0) return out;
    out.append(chunk, static_cast<size_t>(n));
  }
}

TEST(FdOutputStream, WritesStraightThroughWithoutBuffering) {
  int fds[2];
  ASSERT_EQ(makePipe(fds), 0);
  FdOutputStream stream(fds[1], FdOutputStream::Ownership::kOwned);
  stream << "line " << 1 << '\n';
  stream.write("two\n", 4);
  // Nothing is held back: closing the write end now shows everything on the read end.
  EXPECT_EQ(stream.Close(), "");
  EXPECT_EQ(readAll(fds[0]), "line 1\ntwo\n");
  base::CloseDescriptor(fds[0]);
}

TEST(FdOutputStream, IgnoresWriteFailuresAndStaysUsable) {
  int fds[2];
  ASSERT_EQ(makePipe(fds), 0);
  base::CloseDescriptor(fds[0]);
  // With both ends closed the number refers to nothing, so the write fails with an error code.
  // Closing just the read end would raise SIGPIPE on POSIX systems.
  base::CloseDescriptor(fds[1]);
  // Writing to a closed descriptor fails; the stream must not turn bad.
  FdOutputStream stream(fds[1], FdOutputStream::Ownership::kBorrowed);
  stream << "lost";
  EXPECT_TRUE(stream.good());
  EXPECT_NE(stream.buffer().TakeWriteFailure(), "");
  // The first call cleared the stored error, so the same failure is not reported twice.
  EXPECT_EQ(stream.buffer().TakeWriteFailure(), "");
}

TEST(FdOutputStream, ClosesOnlyOwnedDescriptorsAndOnlyOnce) {
#ifdef _WIN32
  int fd = ::_open("NUL", _O_WRONLY | _O_BINARY);
#else
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#endif
  ASSERT_GE(fd, 0);
  {
    FdOutputStream borrowed(fd, FdOutputStream::Ownership::kBorrowed);
    EXPECT_EQ(borrowed.Close(), "");
  }
  EXPECT_EQ(base::WriteDescriptor(fd, "x", 1), 1);  // still open
  // The descriptor survived the borrowed stream and is now handed to an owner, so the test need
  // not close it itself.
  FdOutputStream owned(fd, FdOutputStream::Ownership::kOwned);
  EXPECT_EQ(owned.Close(), "");
  EXPECT_NE(owned.Close(), "");
  // Close() set the buffer's descriptor to -1, so this write cannot land in another file that has
  // since been given the same number.
  owned << "dropped after close";
  EXPECT_TRUE(owned.good());
}

TEST(Output, AreTheStandardDescriptors) {
  // A cast to a reference throws if the stream is of another type, which fails the test.
  auto& out = dynamic_cast<FdOutputStream&>(Output());
  auto& err = dynamic_cast<FdOutputStream&>(ErrOutput());
  EXPECT_EQ(out.buffer().fd(), 1);
  EXPECT_EQ(err.buffer().fd(), 2);
  EXPECT_FALSE(out.closeable());
}

}  // namespace
}  // namespace kit::terminal

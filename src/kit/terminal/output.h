// SPDX-License-Identifier: Apache-2.0
// The process's two output streams and the file-descriptor stream they are made of.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace kit::terminal {

/// A stream buffer that hands every write straight to a file descriptor, without buffering,
/// so that text reaches the descriptor in the order written and nothing waits in memory at exit.
/// One `write` call on the stream is one system write (retried only for partial writes).
/// Write failures are swallowed: the stream never turns bad, later writes are still tried.
class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  /// Stops writing to the descriptor (it is not closed here).
  void Detach() { fd_ = -1; }
  /// The system's error text of the last write that failed since the last call, or "".
  std::string TakeWriteFailure();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

 private:
  void writeAll(const char* data, size_t size);

  int fd_;
  int write_errno_ = 0;
};

/// An output stream over a file descriptor; when it owns the descriptor, Close() closes it.
class FdOutputStream : public std::ostream {
 public:
  enum class Ownership { kBorrowed, kOwned };
  FdOutputStream(int fd, Ownership ownership);
  ~FdOutputStream() override;
  FdOutputStream(const FdOutputStream&) = delete;
  FdOutputStream& operator=(const FdOutputStream&) = delete;

  bool closeable() const { return ownership_ == Ownership::kOwned; }
  FdStreamBuf& buffer() { return buf_; }
  /// Closes an owned descriptor; returns the system's error text, or "" on success.
  /// Later writes are dropped. Closing twice reports the second close as a failure.
  std::string Close();

 private:
  FdStreamBuf buf_;
  Ownership ownership_;
  bool closed_ = false;
};

/// Standard output (descriptor 1). Lives until the process ends, so it may be used at exit.
std::ostream& Output();
/// Standard error (descriptor 2); the trace writes here too.
std::ostream& ErrOutput();

}  // namespace kit::terminal

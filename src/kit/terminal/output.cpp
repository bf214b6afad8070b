// SPDX-License-Identifier: Apache-2.0
// The process's output streams: unbuffered writes to file descriptors.
#include "kit/terminal/output.h"

#include <cerrno>
#include <cstring>

#include "base/os.h"

namespace kit::terminal {

// Writes all of `size` bytes, retrying after interruptions and partial writes; on any other
// failure the rest is dropped and only noted, because the stream must stay usable.
void FdStreamBuf::writeAll(const char* data, size_t size) {
  if (fd_ < 0) {
    write_errno_ = EBADF;
    return;
  }
  while (size > 0) {
    const int64_t n = base::WriteDescriptor(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_errno_ = errno;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::string FdStreamBuf::TakeWriteFailure() {
  int error_number = write_errno_;
  write_errno_ = 0;
  return error_number == 0 ? "" : base::SystemErrorText(error_number);
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  writeAll(&c, 1);
  return ch;
}

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize size) {
  if (size > 0) writeAll(data, static_cast<size_t>(size));
  return size;
}

FdOutputStream::FdOutputStream(int fd, Ownership ownership)
    : std::ostream(nullptr), buf_(fd), ownership_(ownership) {
  rdbuf(&buf_);
}

FdOutputStream::~FdOutputStream() {
  if (ownership_ == Ownership::kOwned && !closed_ && buf_.fd() >= 0) {
    (void)base::CloseDescriptor(buf_.fd());
  }
}

std::string FdOutputStream::Close() {
  if (ownership_ != Ownership::kOwned) return "";
  if (closed_) return "file already closed";
  closed_ = true;
  int fd = buf_.fd();
  buf_.Detach();
  const int close_error = base::CloseDescriptor(fd);
  return close_error == 0 ? "" : base::SystemErrorText(close_error);
}

// Never destroyed: messages written by destructors of other statics still get out.
std::ostream& Output() {
  static auto* stream = new FdOutputStream(1, FdOutputStream::Ownership::kBorrowed);
  return *stream;
}

std::ostream& ErrOutput() {
  static auto* stream = new FdOutputStream(2, FdOutputStream::Ownership::kBorrowed);
  return *stream;
}

}  // namespace kit::terminal

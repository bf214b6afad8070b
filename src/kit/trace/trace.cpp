// SPDX-License-Identifier: Apache-2.0
// The trace printers and the process-wide current printer.
#include "kit/trace/trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/os.h"
#include "kit/i18n/i18n.h"
#include "kit/terminal/output.h"

namespace kit::trace {

namespace {

struct LoggerSlot {
  std::shared_ptr<Printer> current = std::make_shared<NullLogger>();
  // Replaced printers stay alive: an entry may still be written through a reference taken
  // before the replacement, and every file printer appends, so nothing is lost by keeping them.
  std::vector<std::shared_ptr<Printer>> retired;
};

LoggerSlot& slot() {
  static auto* logger_slot = new LoggerSlot();  // never destroyed: usable until the very end
  return *logger_slot;
}

// Only "true" and "false" are compared, and no character outside ASCII lower-cases to one of
// their letters, so ASCII lower-casing gives the same answer as full Unicode lower-casing.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The open trace files by identity. Every replaced printer is kept alive (see LoggerSlot), so
// without sharing, each request traced to a file would hold one more descriptor until the
// process ends and a long run would run out of them.
struct OpenTraceFile {
  base::FileIdentity identity;
  std::weak_ptr<terminal::FdOutputStream> stream;
};

// The stream of the file `fd` was opened on: one already open for the same file, with `fd`
// closed, or a new one owning `fd`.
std::shared_ptr<terminal::FdOutputStream> sharedTraceFile(int fd) {
  static auto* open_files = new std::vector<OpenTraceFile>();  // used until the very end
  base::FileIdentity info;
  const bool known = base::IdentifyFile(fd, &info);
  const auto same = [](const base::FileIdentity& a, const base::FileIdentity& b) {
    return a.device == b.device && a.file == b.file;
  };
  if (known) {
    for (OpenTraceFile& entry : *open_files) {
      if (!same(entry.identity, info)) continue;
      std::shared_ptr<terminal::FdOutputStream> stream = entry.stream.lock();
      base::FileIdentity held;
      // A closed stream, or one left on a deleted file whose number came back, is not reused.
      if (stream != nullptr && stream->buffer().fd() >= 0 &&
          base::IdentifyFile(stream->buffer().fd(), &held) && held.links > 0 && same(held, info)) {
        (void)base::CloseDescriptor(fd);
        return stream;
      }
    }
  }
  auto stream =
      std::make_shared<terminal::FdOutputStream>(fd, terminal::FdOutputStream::Ownership::kOwned);
  if (known) {
    std::erase_if(*open_files, [](const OpenTraceFile& e) { return e.stream.expired(); });
    open_files->push_back({info, stream});
  }
  return stream;
}

}  // namespace

void Printer::PrintlnPieces(std::string_view label, const PieceSource& source) {
  std::string whole;
  source([&whole](std::string_view piece) { whole.append(piece); });
  Println(label, whole);
}

loggerImpl::loggerImpl(std::ostream& destination) : destination_(&destination) {}

loggerImpl::loggerImpl(std::unique_ptr<terminal::FdOutputStream> closeable)
    : destination_(closeable.get()), closeable_(std::move(closeable)) {}

loggerImpl::loggerImpl(std::shared_ptr<terminal::FdOutputStream> closeable)
    : destination_(closeable.get()), closeable_(std::move(closeable)) {}

loggerImpl::~loggerImpl() = default;

void loggerImpl::PrintArgs(std::span<const base::fmt::Arg> args) {
  (void)Output(2, base::fmt::Sprint(args));
}

void loggerImpl::PrintfArgs(std::string_view format, std::span<const base::fmt::Arg> args) {
  (void)Output(2, base::fmt::Sprintf(format, args));
}

void loggerImpl::PrintlnArgs(std::span<const base::fmt::Arg> args) {
  (void)Output(2, base::fmt::Sprintln(args));
}

void loggerImpl::PrintlnPieces(std::string_view label, const PieceSource& source) {
  std::ostream* out = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (prefix_.empty() && flags_ == 0) out = destination_;
  }
  if (out == nullptr) {
    Printer::PrintlnPieces(label, source);
    return;
  }
  // Not under the lock: reading the source may take long, and may trace on its own.
  *out << label << ' ';
  source([out](std::string_view piece) {
    out->write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  *out << '\n';
  out->flush();
}

base::Error loggerImpl::Close() {
  if (closeable_ == nullptr) return base::Error();
  std::string failure = closeable_->Close();
  if (!failure.empty()) return base::Error::New("close: " + failure);
  return base::Error();
}

int loggerImpl::Flags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_;
}

void loggerImpl::SetFlags(int flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  flags_ = flags;
}

std::string loggerImpl::Prefix() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prefix_;
}

void loggerImpl::SetPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  prefix_ = std::move(prefix);
}

std::ostream& loggerImpl::Writer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return *destination_;
}

void loggerImpl::SetOutput(std::ostream& destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  destination_ = &destination;
}

// The date and time part of the header, as the flags ask for it.
std::string loggerImpl::header() const {
  std::string out;
  if (flags_ & (kDate | kTime | kMicroseconds)) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const int64_t seconds = static_cast<int64_t>(since_epoch.count() / 1'000'000);
    const long microseconds = static_cast<long>(since_epoch.count() % 1'000'000);
    std::tm parts{};
    int offset = 0;
    if (flags_ & kUTC) {
      (void)base::UTCTime(seconds, &parts);
    } else {
      (void)base::LocalTime(seconds, &parts, &offset);
    }
    char text[40];
    if (flags_ & kDate) {
      std::snprintf(text, sizeof text, "%04d/%02d/%02d ", parts.tm_year + 1900, parts.tm_mon + 1,
                    parts.tm_mday);
      out += text;
    }
    if (flags_ & (kTime | kMicroseconds)) {
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
      out += text;
      if (flags_ & kMicroseconds) {
        std::snprintf(text, sizeof text, ".%06ld", microseconds);
        out += text;
      }
      out += ' ';
    }
  }
  // Source positions are not tracked by this printer.
  if (flags_ & (kLongFile | kShortFile)) out += "???:0: ";
  return out;
}

base::Error loggerImpl::Output(int calldepth, std::string_view text) {
  (void)calldepth;
  std::lock_guard<std::mutex> lock(mutex_);
  buffer_.clear();
  if (!(flags_ & kMsgPrefix)) buffer_ += prefix_;
  buffer_ += header();
  if (flags_ & kMsgPrefix) buffer_ += prefix_;
  buffer_ += text;
  if (text.empty() || text.back() != '\n') buffer_ += '\n';
  // One write per entry, so entries from several printers on one file never mix.
  destination_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  destination_->flush();
  std::string failure;
  if (auto* fd_stream = dynamic_cast<terminal::FdOutputStream*>(destination_)) {
    failure = fd_stream->buffer().TakeWriteFailure();
  } else if (!*destination_) {
    destination_->clear();
    failure = "stream failed";
  }
  if (!failure.empty()) return base::Error::New("write: " + failure);
  return base::Error();
}

void loggerImpl::exitFailure() { std::exit(1); }

void loggerImpl::panicWith(const std::string& text) {
  (void)Output(2, text);
  throw PanicError(text);
}

std::unique_ptr<Printer> NewLogger(std::string_view setting) {
  std::string lowered = asciiLower(setting);
  if (lowered.empty() || lowered == "false") return std::make_unique<NullLogger>();
  if (lowered == "true") return std::make_unique<loggerImpl>(terminal::ErrOutput());
  return NewFileLogger(std::string(setting));
}

std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path) {
  int fd = base::OpenForAppend(path);
  if (fd >= 0) return std::make_unique<loggerImpl>(sharedTraceFile(fd));
  std::string failure = base::PathErrorText("open", path, errno);
  auto printer = std::make_unique<loggerImpl>(terminal::ErrOutput());
  // Written as it is, not used as a format: a "%" in the path must print as a "%".
  (void)printer->Output(2, i18n::T("An error occurred when creating log file '{{.Path}}':\n"
                                   "{{.Error}}\n\n",
                                   {{"Path", path}, {"Error", failure}}));
  return printer;
}

Printer& Logger() { return *slot().current; }

void SetLogger(std::unique_ptr<Printer> printer) {
  std::shared_ptr<Printer> previous = detail::SwapLogger(std::move(printer));
  slot().retired.push_back(std::move(previous));
}

namespace detail {
std::shared_ptr<Printer> SwapLogger(std::shared_ptr<Printer> printer) {
  if (printer == nullptr) printer = std::make_shared<NullLogger>();
  std::swap(slot().current, printer);
  return printer;
}
}  // namespace detail

ScopedLogger::ScopedLogger(std::unique_ptr<Printer> printer)
    : previous_(detail::SwapLogger(std::move(printer))) {}

ScopedLogger::~ScopedLogger() {
  std::shared_ptr<Printer> replaced = detail::SwapLogger(std::move(previous_));
  slot().retired.push_back(std::move(replaced));
}

}  // namespace kit::trace

// SPDX-License-Identifier: Apache-2.0
// Reading a result file: opening it, its pieces, the change digest, the thread that reads ahead.
#include "plugin/commands/testrecord_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/os.h"
#include "plugin/commands/testrecord_body.h"

namespace tfd::commands {

using base::Error;
using base::Result;

Result<File> OpenResultFile(const std::string& path) {
  Result<int> fd = base::OpenRegularFile(path, 0);
  if (!fd) return fd.error();
  errno = 0;
  File file(::fdopen(*fd, "rb"));
  if (!file) {
    // close() may overwrite errno, so it is saved first. A failed fdopen leaves the descriptor
    // open and unowned, hence the close; after success the stream owns it.
    const int e = errno != 0 ? errno : ENOMEM;
    ::close(*fd);
    return Error::New(base::PathErrorText("open", path, e));
  }
  return file;
}

Result<size_t> ReadSome(std::FILE* file, const std::string& path, char* buffer, size_t capacity) {
  errno = 0;
  size_t got = std::fread(buffer, 1, capacity, file);
  // A short count without a stream error is the end of the file: those bytes are returned and the
  // next call gives 0. With an error, the bytes read before it are dropped.
  if (got < capacity && std::ferror(file) != 0) {
    return Error::New(base::PathErrorText("read", path, errno != 0 ? errno : EIO));
  }
  return got;
}

bool SeekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

void ContentDigest::Update(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  // A word the previous piece began is completed byte by byte, then whole words follow: the
  // pieces of a file's second part start anywhere in a word. Word k of the stream goes to lane
  // k % 4, so the multiplications of neighbouring words do not wait for each other. Both
  // passes run in this process, so the host's byte order serves for the words.
  for (; filled_ != 0 && i < n; ++i) addByte(p[i]);
  if (filled_ == 0) {
    for (; lane_ != 0 && i + 8 <= n; i += 8) mixWord(loadWord(p + i), 8);
    // Whole rounds of four words leave lane_ at 0, so they bypass mixWord and count_ is raised
    // once after the loop. A fresh digest given 45 bytes takes 32 here, 8 as a single word, and
    // keeps 5 in word_ for the next piece.
    const size_t blocks_from = i;
    for (; i + 32 <= n; i += 32) {
      for (int k = 0; k < 4; ++k) hash_[k] = mix(hash_[k], loadWord(p + i + 8 * k));
    }
    count_ += i - blocks_from;
    for (; i + 8 <= n; i += 8) mixWord(loadWord(p + i), 8);
  }
  for (; i < n; ++i) addByte(p[i]);
}

uint64_t ContentDigest::Finish() {
  if (filled_ > 0) mixPending();
  uint64_t folded = hash_[0];
  for (int k = 1; k < 4; ++k) folded = mix(folded, hash_[k]);
  // The length tells apart streams whose last word differs just in trailing zero bytes: "a" alone
  // and "a" followed by a zero byte give the same word, but counts of 1 and 2.
  return folded ^ count_;
}

uint64_t ContentDigest::loadWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

namespace {

std::thread startSystemThread(std::function<void()> work) { return std::thread(std::move(work)); }

ThreadStarter g_thread_starter = startSystemThread;

}  // namespace

ScopedThreadStarter::ScopedThreadStarter(ThreadStarter starter) : saved_(g_thread_starter) {
  g_thread_starter = starter;
}

ScopedThreadStarter::~ScopedThreadStarter() { g_thread_starter = saved_; }

bool StartThread(std::thread& thread, std::function<void()> work) {
  try {
    // Assigning to a std::thread that is still joinable ends the program, so `thread` must not be
    // running anything yet.
    thread = g_thread_starter(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

ReadAhead::ReadAhead(std::FILE* file, const std::string& path) : file_(file), path_(path) {
  for (size_t slot = 0; slot < kSlots; ++slot) {
    buffers_[slot] = std::make_unique_for_overwrite<char[]>(kPiece);
    free_.push_back(slot);
  }
}

ReadAhead::~ReadAhead() {
  if (!worker_.joinable()) return;
  {
    // Set under the lock, so the worker cannot test stop_, miss the change and then sleep through
    // the notification. A read under way is finished before join returns.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

bool ReadAhead::Start() {
  return StartThread(worker_, [this] { run(); });
}

Result<std::string_view> ReadAhead::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (held_ < kSlots) {
    free_.push_back(held_);
    held_ = kSlots;
    changed_.notify_all();
  }
  // Once the end or an error was handed over, the worker is gone and this would wait for ever, so
  // no call may follow.
  changed_.wait(lock, [this] { return !filled_.empty(); });
  Filled piece = std::move(filled_.front());
  filled_.pop_front();
  if (piece.failure) return piece.failure;
  if (piece.size == 0) return std::string_view();
  held_ = piece.slot;
  return std::string_view(buffers_[piece.slot].get(), piece.size);
}

void ReadAhead::run() {
  for (;;) {
    size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With every slot filled or held the worker sleeps here, which bounds the memory to kSlots
      // pieces.
      changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
      if (stop_) return;
      slot = free_.front();
      free_.pop_front();
    }
    Filled piece{slot, 0, {}};
    // Neither the read nor the digest needs the lock: a slot taken from free_ is the worker's
    // alone until it is pushed to filled_.
    Result<size_t> got = ReadSome(file_, path_, buffers_[slot].get(), kPiece);
    if (!got) {
      piece.failure = got.error();
    } else {
      piece.size = *got;
      digest_.Update(std::string_view(buffers_[slot].get(), *got));
      if (*got == 0) digest_value_ = digest_.Finish();
    }
    // Worked out before the move below, after which piece.failure can no longer be relied on.
    const bool end = piece.failure || piece.size == 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_.push_back(std::move(piece));
    }
    changed_.notify_all();
    if (end) return;
  }
}

}  // namespace tfd::commands

// SPDX-License-Identifier: Apache-2.0
// Reading a result file: opening it, its pieces, the change digest, the thread that reads ahead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace tfd::commands {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

/// Opens a regular file for reading (of any size: it is streamed). Anything else a pattern
/// matched, such as a FIFO or a link to a device, is refused without waiting on it; fails with
/// the open error.
base::Result<File> OpenResultFile(const std::string& path);

/// Reads up to `capacity` bytes: 0 only at the end of the file. Fails with the read error.
base::Result<size_t> ReadSome(std::FILE* file, const std::string& path, char* buffer,
                              size_t capacity);

/// Moves to `offset` from the start: false when the stream cannot.
bool SeekTo(std::FILE* file, uint64_t offset);

/// A 64-bit digest of a byte stream, the same however the stream is cut into pieces. It tells
/// the upload whether the bytes it sends are the bytes that were checked; it guards against
/// accidents (a tool rewriting its report), not against someone who can write the file anyway.
class ContentDigest {
 public:
  void Update(std::string_view bytes);
  uint64_t Finish();

 private:
  static uint64_t loadWord(const char* p);
  static uint64_t mix(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
    return hash ^ (hash >> 29);
  }
  void mixWord(uint64_t word, int size) {
    hash_[lane_] = mix(hash_[lane_], word);
    lane_ = (lane_ + 1) % 4;
    count_ += static_cast<uint64_t>(size);
  }
  void addByte(char byte) {
    word_ |= static_cast<uint64_t>(static_cast<unsigned char>(byte)) << (8 * filled_);
    if (++filled_ == 8) mixPending();
  }
  void mixPending() {
    mixWord(word_, filled_);
    word_ = 0;
    filled_ = 0;
  }
  uint64_t hash_[4] = {0xCBF29CE484222325ULL, 0x84222325CBF29CE4ULL, 0x9CE484222325CBF2ULL,
                       0x2325CBF29CE48422ULL};
  uint64_t count_ = 0;
  uint64_t word_ = 0;
  int filled_ = 0;
  int lane_ = 0;
};

/// Starts `thread` running `work` through the thread starter in use (see ScopedThreadStarter):
/// false when the system gives no thread, and then nothing runs.
bool StartThread(std::thread& thread, std::function<void()> work);

/// Reads a large file on a second thread, a few pieces ahead of the check, and digests it there.
class ReadAhead {
 public:
  /// `file` and `path` outlive the object.
  ReadAhead(std::FILE* file, const std::string& path);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// Starts reading ahead: false when no thread could be started, and the file is untouched.
  bool Start();
  /// The next piece, valid until the following call; empty at the end of the file. Fails with
  /// the read error.
  base::Result<std::string_view> Next();
  /// The digest of the whole file, once Next() has reached its end.
  uint64_t Digest() const { return digest_value_; }

 private:
  static constexpr size_t kSlots = 4;
  static constexpr size_t kPiece = 256 * 1024;  // fewer hand-overs between the threads
  struct Filled {
    size_t slot = 0;
    size_t size = 0;
    base::Error failure;
  };

  void run();

  std::FILE* file_;
  const std::string& path_;
  std::unique_ptr<char[]> buffers_[kSlots];
  ContentDigest digest_;       // the worker's
  uint64_t digest_value_ = 0;  // written by the worker before it hands over the end
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> free_;
  std::deque<Filled> filled_;
  size_t held_ = kSlots;  // the slot the checker is reading; kSlots for none
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace tfd::commands

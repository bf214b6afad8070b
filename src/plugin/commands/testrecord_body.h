// The files of a test record: reading them, the digest that ties the checked bytes to the sent
// ones, and the upload body streamed from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"
#include "kit/net/http_transport.h"

namespace tfd::commands {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

/// Opens `path` for reading bytes; the error text names the file.
base::Result<File> OpenFile(const std::string& path);

/// Up to `capacity` bytes; 0 only at the end of the file.
base::Result<size_t> ReadSome(std::FILE* file, const std::string& path, char* buffer,
                              size_t capacity);

// A 64-bit digest of a byte stream, the same however the stream is cut into pieces. It tells
// the upload whether the bytes it sends are the bytes that were checked; it guards against
// accidents (a tool rewriting its report), not against someone who can write the file anyway.
class ContentDigest {
 public:
  void Update(std::string_view bytes) {
    size_t i = 0;
    // Whole words while no partial word waits; byte by byte otherwise.
    // Both passes run in this process, so the host's byte order serves for the words.
    for (; filled_ == 0 && i + 8 <= bytes.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      word_ = word;
      filled_ = 8;
      mixWord();
    }
    for (; i < bytes.size(); ++i) {
      word_ |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * filled_);
      if (++filled_ == 8) mixWord();
    }
  }
  uint64_t Finish() {
    if (filled_ > 0) mixWord();
    return hash_ ^ count_;
  }

 private:
  void mixWord() {
    hash_ = (hash_ ^ word_) * 0x9E3779B97F4A7C15ULL;
    hash_ ^= hash_ >> 29;
    count_ += static_cast<uint64_t>(filled_);
    word_ = 0;
    filled_ = 0;
  }
  uint64_t hash_ = 0xCBF29CE484222325ULL;
  uint64_t count_ = 0;
  uint64_t word_ = 0;
  int filled_ = 0;
};

// What reading a file for its check found.
struct CheckedFile {
  bool Valid = true;
  uint64_t Size = 0;
  uint64_t Digest = 0;
};

// The body of one record: the JSON text before the Base64 of the file, the file, the text after
// it. "contents" sorts first among the members, so the text before is always {"contents":".
struct RecordBody {
  std::string Path;
  CheckedFile Checked;
  std::string Prefix;
  std::string Suffix;

  uint64_t Size() const {
    return Prefix.size() + base::Base64EncodedLength(Checked.Size) + Suffix.size();
  }
};

/// The upload of one record: its size and, for each send, a fresh stream of the prefix, the
/// file's Base64 made on the fly and the suffix. Each send opens the file afresh, and it must still
/// hold the bytes that were checked; otherwise the send stops with an error before the body is
/// complete, so the service never receives a whole record with bytes nobody checked.
kit::net::BodyProducer MakeBodyProducer(const std::shared_ptr<const RecordBody>& body);

}  // namespace tfd::commands

// SPDX-License-Identifier: Apache-2.0
// The upload body of one record: the text around the contents, and the file streamed as Base64.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/base64.h"
#include "base/json.h"
#include "base/os.h"
#include "plugin/commands/testrecord_body.h"
#include "plugin/commands/testrecord_file.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;

namespace {

constexpr std::string_view kContentsPrefix = R"({"contents":")";
// The piece a send reads: a multiple of three, so that every piece but the last encodes to
// whole Base64 groups.
constexpr size_t kUploadPiece = 192 * 1024;

}  // namespace
void SplitAroundContents(const json::Object& record, RecordBody& body) {
  std::string written = json::Write(json::Value(record));
  assert(written.starts_with(std::string(kContentsPrefix) + "\"") &&
         "the contents member must sort first");
  body.Prefix = std::string(kContentsPrefix);
  body.Suffix = written.substr(kContentsPrefix.size());
}

namespace {

// Reads the file again for a send and turns it into Base64, piece by piece, on the sending
// thread: the encoding is cheap, and a thread of its own would only take turns with TLS on this
// thread and with the server's side of a local send on the other core.
// The file must still hold the bytes that were checked; otherwise the pieces end with an error
// before the last group, so the service never receives a whole record with bytes nobody checked.
// Memory stays at one piece whatever the file's size.
class ContentsEncoder {
 public:
  explicit ContentsEncoder(std::shared_ptr<const RecordBody> body) : body_(std::move(body)) {}

  // The next piece of Base64: the first `used` characters of `out` (whose earlier bytes are
  // dropped; its buffer keeps its size, so that it is never cleared again); `last` tells that the
  // contents end with it.
  Error Next(std::string& out, size_t& used, bool& last) {
    used = 0;
    if (Error err = produce(out, used)) return err;
    last = done_;
    return {};
  }

 private:
  Error changed() const {
    return Error::New("the file " + base::ShownPath(body_->Path) +
                      " changed after it was checked; not sent");
  }

  // Writes the next piece's Base64 into `text`: a piece of the file, or, after the last one, the
  // closing group once the file proved unchanged.
  Error produce(std::string& text, size_t& used) {
    if (!file_) {
      // A different size is known before a byte of the file goes out.
      std::error_code ec;
      uintmax_t size = std::filesystem::file_size(base::PathFromUTF8(body_->Path), ec);
      if (!ec && size != body_->Checked.Size) return changed();
      Result<File> opened = OpenResultFile(body_->Path);
      if (!opened) return opened.error();
      file_ = std::move(*opened);
      buffer_ = std::make_unique_for_overwrite<char[]>(kUploadPiece);
    }
    if (read_ < body_->Checked.Size) {
      size_t want =
          static_cast<size_t>(std::min<uint64_t>(body_->Checked.Size - read_, kUploadPiece));
      Result<size_t> got = ReadSome(file_.get(), body_->Path, buffer_.get(), want);
      if (!got) return got.error();
      if (*got == 0) return changed();  // shorter than it was
      std::string_view bytes(buffer_.get(), *got);
      digestPiece(bytes);
      read_ += *got;
      const size_t room = base::Base64EncodedLength(*got + 2);
      if (text.size() < room) text.resize(room);
      used = static_cast<size_t>(encoder_.Update(bytes, text.data()) - text.data());
      return {};
    }
    char probe = 0;
    Result<size_t> more = ReadSome(file_.get(), body_->Path, &probe, 1);
    if (!more) return more.error();
    if (*more != 0 || digest_.Finish() != body_->Checked.Digest ||
        (body_->Checked.SecondPartFrom != 0 &&
         second_digest_.Finish() != body_->Checked.SecondDigest)) {
      return changed();
    }
    file_.reset();
    text.clear();
    encoder_.Finish(text);
    used = text.size();
    done_ = true;
    return {};
  }

  // Each part of a file checked in two goes to its own digest.
  void digestPiece(std::string_view bytes) {
    const uint64_t cut = body_->Checked.SecondPartFrom;
    if (cut == 0 || read_ + bytes.size() <= cut) {
      digest_.Update(bytes);
    } else if (read_ >= cut) {
      second_digest_.Update(bytes);
    } else {
      digest_.Update(bytes.substr(0, static_cast<size_t>(cut - read_)));
      second_digest_.Update(bytes.substr(static_cast<size_t>(cut - read_)));
    }
  }

  std::shared_ptr<const RecordBody> body_;
  File file_;
  std::unique_ptr<char[]> buffer_;
  uint64_t read_ = 0;
  bool done_ = false;
  ContentDigest digest_;
  ContentDigest second_digest_;
  base::Base64Encoder encoder_;
};

// Produces the body of one send: prefix, the file's Base64 made on the fly, suffix.
class BodyStream {
 public:
  explicit BodyStream(std::shared_ptr<const RecordBody> body) : body_(std::move(body)) {}

  Result<size_t> Read(char* out, size_t capacity) {
    if (failure_) return failure_;
    size_t written = 0;
    while (written < capacity) {
      if (offset_ == pending_size_) {
        if (phase_ == Phase::kDone) break;
        if (Error err = refill()) {
          failure_ = err;
          return err;
        }
        continue;
      }
      size_t n = std::min(capacity - written, pending_size_ - offset_);
      std::memcpy(out + written, pending_.data() + offset_, n);
      written += n;
      offset_ += n;
    }
    return written;
  }

 private:
  enum class Phase { kPrefix, kContents, kSuffix, kDone };

  Error refill() {
    pending_size_ = 0;
    offset_ = 0;
    switch (phase_) {
      case Phase::kPrefix:
        pending_ = body_->Prefix;
        pending_size_ = pending_.size();
        phase_ = Phase::kContents;
        return {};
      case Phase::kContents: {
        if (!encoder_) encoder_ = std::make_unique<ContentsEncoder>(body_);
        bool last = false;
        if (Error err = encoder_->Next(pending_, pending_size_, last)) return err;
        if (last) {
          encoder_.reset();
          phase_ = Phase::kSuffix;
        }
        return {};
      }
      case Phase::kSuffix:
        pending_ = body_->Suffix;
        pending_size_ = pending_.size();
        phase_ = Phase::kDone;
        return {};
      case Phase::kDone:
        return {};
    }
    return {};
  }

  std::shared_ptr<const RecordBody> body_;
  Phase phase_ = Phase::kPrefix;
  std::string pending_;  // its first pending_size_ bytes are ready to go out, from offset_ on
  size_t pending_size_ = 0;
  size_t offset_ = 0;
  std::unique_ptr<ContentsEncoder> encoder_;
  Error failure_;
};

}  // namespace

kit::net::BodyProducer NewBodyProducer(const std::shared_ptr<const RecordBody>& body) {
  kit::net::BodyProducer producer;
  producer.Size = body->Size();
  producer.Open = [body]() -> kit::net::BodyChunkReader {
    auto stream = std::make_shared<BodyStream>(body);
    return [stream](char* buffer, size_t capacity) { return stream->Read(buffer, capacity); };
  };
  return producer;
}

}  // namespace tfd::commands

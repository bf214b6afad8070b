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
#include <vector>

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
    digests_.resize(body_->Checked.PartsFrom.size() + 1);  // parts left empty
    if (*more != 0 || digests_[0].Finish() != body_->Checked.Digest) return changed();
    for (size_t i = 1; i < digests_.size(); ++i) {
      if (digests_[i].Finish() != body_->Checked.PartDigests[i - 1]) return changed();
    }
    file_.reset();
    text.clear();
    encoder_.Finish(text);
    used = text.size();
    done_ = true;
    return {};
  }

  // Each part of a file checked in parts goes to its own digest.
  void digestPiece(std::string_view bytes) {
    const std::vector<uint64_t>& cuts = body_->Checked.PartsFrom;
    uint64_t at = read_;
    while (!bytes.empty()) {
      const size_t part = digests_.size() - 1;
      if (part < cuts.size() && at + bytes.size() > cuts[part]) {
        // The bytes cross into the next part.
        const auto head = static_cast<size_t>(cuts[part] - at);
        digests_.back().Update(bytes.substr(0, head));
        bytes.remove_prefix(head);
        at = cuts[part];
        digests_.emplace_back();
        continue;
      }
      digests_.back().Update(bytes);
      return;
    }
  }

  std::shared_ptr<const RecordBody> body_;
  File file_;
  std::unique_ptr<char[]> buffer_;
  uint64_t read_ = 0;
  bool done_ = false;
  std::vector<ContentDigest> digests_ = std::vector<ContentDigest>(1);  // up to the part read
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

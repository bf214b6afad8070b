// The upload body of a test record, streamed from the file that was checked.
#include "plugin/commands/testrecord_body.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/os.h"

namespace tfd::commands {

using base::Error;
using base::Result;

namespace {

// The piece in which the file is read for sending: a multiple of three, so that every piece but
// the last encodes to whole Base64 groups.
constexpr size_t kUploadPiece = 48 * 1024;

class BodyStream {
 public:
  explicit BodyStream(std::shared_ptr<const RecordBody> body) : body_(std::move(body)) {}

  Result<size_t> Read(char* out, size_t capacity) {
    size_t written = 0;
    while (written < capacity) {
      if (offset_ == pending_.size()) {
        if (phase_ == Phase::kDone) break;
        if (Error err = refill()) return err;
        continue;
      }
      size_t n = std::min(capacity - written, pending_.size() - offset_);
      std::memcpy(out + written, pending_.data() + offset_, n);
      written += n;
      offset_ += n;
    }
    return written;
  }

 private:
  enum class Phase { kPrefix, kContents, kSuffix, kDone };

  Error refill() {
    pending_.clear();
    offset_ = 0;
    switch (phase_) {
      case Phase::kPrefix:
        pending_ = body_->Prefix;
        phase_ = Phase::kContents;
        return {};
      case Phase::kContents:
        return encodeNextPiece();
      case Phase::kSuffix:
        pending_ = body_->Suffix;
        phase_ = Phase::kDone;
        return {};
      case Phase::kDone:
        return {};
    }
    return {};
  }

  Error changed() const {
    return Error::New("the file " + body_->Path + " changed after it was checked; not sent");
  }

  Error open() {
    // A different size is known before a byte of the file goes out.
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(body_->Path, ec);
    if (!ec && size != body_->Checked.Size) return changed();
    Result<File> opened = OpenFile(body_->Path);
    if (!opened) return opened.error();
    file_ = std::move(*opened);
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kUploadPiece);
    return {};
  }

  Error encodeNextPiece() {
    if (!file_) {
      if (Error err = open()) return err;
    }
    uint64_t left = body_->Checked.Size - read_;
    if (left == 0) return finishContents();
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kUploadPiece));
    Result<size_t> got = ReadSome(file_.get(), body_->Path, buffer_.get(), want);
    if (!got) return got.error();
    if (*got == 0) return changed();  // shorter than it was
    std::string_view piece(buffer_.get(), *got);
    read_ += *got;
    digest_.Update(piece);
    encoder_.Update(piece, pending_);
    return {};
  }

  Error finishContents() {
    char probe = 0;
    Result<size_t> more = ReadSome(file_.get(), body_->Path, &probe, 1);
    if (!more) return more.error();
    if (*more != 0 || digest_.Finish() != body_->Checked.Digest) return changed();
    file_.reset();
    encoder_.Finish(pending_);
    phase_ = Phase::kSuffix;
    return {};
  }

  std::shared_ptr<const RecordBody> body_;
  Phase phase_ = Phase::kPrefix;
  std::string pending_;  // bytes ready to go out, from offset_ on
  size_t offset_ = 0;
  File file_;
  std::unique_ptr<char[]> buffer_;
  uint64_t read_ = 0;
  ContentDigest digest_;
  base::Base64Encoder encoder_;
};

}  // namespace

Result<File> OpenFile(const std::string& path) {
  errno = 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return Error::New(base::PathErrorText("open", path, errno != 0 ? errno : ENOENT));
  return file;
}

Result<size_t> ReadSome(std::FILE* file, const std::string& path, char* buffer, size_t capacity) {
  errno = 0;
  size_t got = std::fread(buffer, 1, capacity, file);
  if (got < capacity && std::ferror(file) != 0) {
    return Error::New(base::PathErrorText("read", path, errno != 0 ? errno : EIO));
  }
  return got;
}

kit::net::BodyProducer MakeBodyProducer(const std::shared_ptr<const RecordBody>& body) {
  kit::net::BodyProducer producer;
  producer.Size = body->Size();
  producer.Open = [body]() -> kit::net::BodyChunkReader {
    auto stream = std::make_shared<BodyStream>(body);
    return [stream](char* buffer, size_t capacity) { return stream->Read(buffer, capacity); };
  };
  return producer;
}

}  // namespace tfd::commands

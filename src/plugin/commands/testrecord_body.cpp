// Reading a result file for its check, and the upload body that streams it as one record.
#include "plugin/commands/testrecord_body.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "base/json.h"
#include "base/json_check.h"
#include "base/os.h"
#include "plugin/commands/xmlcheck.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;

namespace {

// Pieces in which files are read. The upload's piece is a multiple of three, so that every
// piece but the last encodes to whole Base64 groups.
constexpr size_t kCheckPiece = 64 * 1024;
constexpr size_t kUploadPiece = 192 * 1024;
// Files from this size on are read for their check on two threads (in halves, or one reading
// ahead of the XML check); below it, starting a thread costs more than it saves.
constexpr uint64_t kSecondThreadFrom = 4 * 1024 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is read (of any size: it is streamed); anything else a pattern matched,
// such as a FIFO or a link to a device, is refused without waiting on it.
Result<File> openFile(const std::string& path) {
  Result<int> fd = base::OpenRegularFile(path, 0);
  if (!fd) return fd.error();
  errno = 0;
  File file(::fdopen(*fd, "rb"));
  if (!file) {
    const int e = errno != 0 ? errno : ENOMEM;
    ::close(*fd);
    return Error::New(base::PathErrorText("open", path, e));
  }
  return file;
}

// Up to `capacity` bytes; 0 only at the end of the file.
Result<size_t> readSome(std::FILE* file, const std::string& path, char* buffer, size_t capacity) {
  errno = 0;
  size_t got = std::fread(buffer, 1, capacity, file);
  if (got < capacity && std::ferror(file) != 0) {
    return Error::New(base::PathErrorText("read", path, errno != 0 ? errno : EIO));
  }
  return got;
}

bool seekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// A 64-bit digest of a byte stream, the same however the stream is cut into pieces. It tells
// the upload whether the bytes it sends are the bytes that were checked; it guards against
// accidents (a tool rewriting its report), not against someone who can write the file anyway.
class ContentDigest {
 public:
  void Update(std::string_view bytes) {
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
      const size_t blocks_from = i;
      for (; i + 32 <= n; i += 32) {
        for (int k = 0; k < 4; ++k) hash_[k] = mix(hash_[k], loadWord(p + i + 8 * k));
      }
      count_ += i - blocks_from;
      for (; i + 8 <= n; i += 8) mixWord(loadWord(p + i), 8);
    }
    for (; i < n; ++i) addByte(p[i]);
  }
  uint64_t Finish() {
    if (filled_ > 0) mixPending();
    uint64_t folded = hash_[0];
    for (int k = 1; k < 4; ++k) folded = mix(folded, hash_[k]);
    return folded ^ count_;
  }

 private:
  static uint64_t loadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }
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

std::thread startSystemThread(std::function<void()> work) { return std::thread(std::move(work)); }

ThreadStarter g_thread_starter = startSystemThread;

// Starts `thread` running `work`: false when the system gives no thread, and then nothing runs.
bool startThread(std::thread& thread, std::function<void()> work) {
  try {
    thread = g_thread_starter(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

ScopedThreadStarter::ScopedThreadStarter(ThreadStarter starter) : saved_(g_thread_starter) {
  g_thread_starter = starter;
}

ScopedThreadStarter::~ScopedThreadStarter() { g_thread_starter = saved_; }

Check checkFor(const Result<std::string_view>& mime) {
  if (!mime) return Check::kNone;
  if (*mime == "application/xml") return Check::kXML;
  if (*mime == "application/json") return Check::kJSON;
  return Check::kNone;
}

namespace {

// Reads a large file on a second thread, a few pieces ahead of the check, and digests it there.
class ReadAhead {
 public:
  ReadAhead(std::FILE* file, const std::string& path) : file_(file), path_(path) {
    for (size_t slot = 0; slot < kSlots; ++slot) {
      buffers_[slot] = std::make_unique_for_overwrite<char[]>(kPiece);
      free_.push_back(slot);
    }
  }

  ~ReadAhead() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading ahead: false when no thread could be started, and the file is untouched.
  bool Start() {
    return startThread(worker_, [this] { run(); });
  }

  // The next piece, valid until the following call; empty at the end of the file.
  Result<std::string_view> Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_ < kSlots) {
      free_.push_back(held_);
      held_ = kSlots;
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !filled_.empty(); });
    Filled piece = std::move(filled_.front());
    filled_.pop_front();
    if (piece.failure) return piece.failure;
    if (piece.size == 0) return std::string_view();
    held_ = piece.slot;
    return std::string_view(buffers_[piece.slot].get(), piece.size);
  }

  // The digest of the whole file, once Next() has reached its end.
  uint64_t Digest() const { return digest_value_; }

 private:
  static constexpr size_t kSlots = 4;
  static constexpr size_t kPiece = 256 * 1024;  // fewer hand-overs between the threads
  struct Filled {
    size_t slot = 0;
    size_t size = 0;
    Error failure;
  };

  void run() {
    for (;;) {
      size_t slot = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        slot = free_.front();
        free_.pop_front();
      }
      Filled piece{slot, 0, {}};
      Result<size_t> got = readSome(file_, path_, buffers_[slot].get(), kPiece);
      if (!got) {
        piece.failure = got.error();
      } else {
        piece.size = *got;
        digest_.Update(std::string_view(buffers_[slot].get(), *got));
        if (*got == 0) digest_value_ = digest_.Finish();
      }
      const bool end = piece.failure || piece.size == 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        filled_.push_back(std::move(piece));
      }
      changed_.notify_all();
      if (end) return;
    }
  }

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

// Where to cut a large JSON file so that two threads check a half each: right after a "," near
// the middle, or nothing when there is none near it. A "," followed by a line break or a tab is
// never inside a string of a valid document, so such a one is taken when there is one; any other
// may be inside a string, and then the first half's check reads on past the cut itself.
std::optional<uint64_t> cutNearTheMiddle(std::FILE* file, uint64_t size) {
  constexpr size_t kWindow = 64 * 1024;
  const uint64_t from = size / 2;
  std::string window(kWindow, '\0');
  if (!seekTo(file, from)) return std::nullopt;
  window.resize(std::fread(window.data(), 1, window.size(), file));
  std::optional<size_t> first;
  for (size_t at = window.find(','); at != std::string::npos; at = window.find(',', at + 1)) {
    if (!first) first = at;
    if (at + 1 < window.size() &&
        (window[at + 1] == '\n' || window[at + 1] == '\r' || window[at + 1] == '\t')) {
      return from + at + 1;
    }
  }
  if (!first) return std::nullopt;
  return from + *first + 1;
}

// Reads and digests the second part of a large file on a thread of its own, and checks it when
// the file is JSON.
class SecondPart {
 public:
  // `file` is the part's own, at the part's start.
  SecondPart(File file, const std::string& path, bool json)
      : file_(std::move(file)), path_(path), json_(json) {}

  ~SecondPart() {
    if (!worker_.joinable()) return;
    cancel_.store(true, std::memory_order_relaxed);
    worker_.join();
  }

  SecondPart(const SecondPart&) = delete;
  SecondPart& operator=(const SecondPart&) = delete;

  // Starts reading the part: false when no thread could be started, and nothing was read.
  bool Start() {
    return startThread(worker_, [this] { run(); });
  }

  // Waits for the part's end: true when it was read and checked to the end of the file.
  bool Finished() {
    if (worker_.joinable()) worker_.join();
    return finished_;
  }
  // Once Finished():
  const json::TextChecker& Checker() const { return checker_; }
  uint64_t Size() const { return size_; }
  uint64_t Digest() const { return digest_value_; }

 private:
  static constexpr size_t kPiece = 256 * 1024;

  // Stops early at a read error or at a byte the check refuses: the first part's thread then
  // reads on itself, and tells the error or where the file stops being JSON as one thread would.
  void run() {
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    while (!cancel_.load(std::memory_order_relaxed)) {
      Result<size_t> got = readSome(file_.get(), path_, buffer.get(), kPiece);
      if (!got) return;
      if (*got == 0) {
        digest_value_ = digest_.Finish();
        finished_ = true;
        return;
      }
      const std::string_view piece(buffer.get(), *got);
      size_ += *got;
      digest_.Update(piece);
      if (json_ && !checker_.Feed(piece)) return;
    }
  }

  File file_;
  const std::string& path_;
  bool json_;
  json::TextChecker checker_ = json::TextChecker::Rest();
  ContentDigest digest_;
  uint64_t size_ = 0;
  uint64_t digest_value_ = 0;
  bool finished_ = false;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

// A large file in two parts, the first read, digested and (for JSON) checked here while a second
// thread does the same with the rest. The answer, the size and the digests are those of one
// thread reading the whole file in the same pieces: where the second part cannot be joined to
// the first (a read error, a cut the JSON check cannot confirm), this thread reads on past the
// cut itself and settles it. `second` has been started.
Result<CheckedFile> readInTwoParts(std::FILE* file, SecondPart& second, const std::string& path,
                                   uint64_t cut, bool json) {
  constexpr size_t kPiece = 256 * 1024;
  json::TextChecker first;
  ContentDigest digests[2];
  CheckedFile checked;
  checked.SecondPartFrom = cut;
  bool past_cut = false;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    Result<size_t> got = readSome(file, path, buffer.get(), kPiece);
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view piece(buffer.get(), *got);
    if (checked.Size == 0) checked.StartsWithBOM = piece.starts_with("\xEF\xBB\xBF");
    checked.Size += *got;
    if (!past_cut && checked.Size >= cut) {
      const std::string_view head = piece.substr(0, piece.size() - (checked.Size - cut));
      digests[0].Update(head);
      if (json && !first.Feed(head)) {
        checked.Valid = false;
        return checked;
      }
      past_cut = true;
      if (second.Finished() && (!json || first.JoinRest(second.Checker()) == true)) {
        checked.Size = cut + second.Size();
        checked.Digest = digests[0].Finish();
        checked.SecondDigest = second.Digest();
        return checked;
      }
      piece.remove_prefix(head.size());
    }
    digests[past_cut ? 1 : 0].Update(piece);
    if (json && !first.Feed(piece)) {
      checked.Valid = false;
      return checked;
    }
  }
  checked.Valid = !json || first.Finish();
  checked.Digest = digests[0].Finish();
  if (past_cut) {
    checked.SecondDigest = digests[1].Finish();
  } else {
    checked.SecondPartFrom = 0;  // the file ended before the cut: it shrank while being read
  }
  return checked;
}

}  // namespace

Result<CheckedFile> readAndCheck(const std::string& path, bool supported, Check check) {
  Result<File> file = openFile(path);
  if (!file) return file.error();
  std::optional<XMLValidator> xml;
  if (check == Check::kXML) xml.emplace();
  json::TextChecker json_text;
  CheckedFile checked;
  auto feed = [&](std::string_view piece) {
    if (checked.Size == 0) checked.StartsWithBOM = piece.starts_with("\xEF\xBB\xBF");
    checked.Size += piece.size();
    if (check == Check::kXML) checked.Valid = xml->Feed(piece);
    if (check == Check::kJSON) checked.Valid = json_text.Feed(piece);
  };
  auto finish = [&] {
    if (check == Check::kXML) checked.Valid = xml->Finish();
    if (check == Check::kJSON) checked.Valid = json_text.Finish();
  };

  struct stat info {};
  bool threads_to_be_had = true;  // false once the system gave none
  if (supported && fstat(fileno(file->get()), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) >= kSecondThreadFrom) {
    // XML is read in one part: its check cannot start in the middle. A file with no check is
    // cut in the middle, so that reading and digesting it take half the time.
    if (check != Check::kXML) {
      // The part after the cut is read through a second stream of the same file.
      const bool json = check == Check::kJSON;
      const auto size = static_cast<uint64_t>(info.st_size);
      Result<File> second = openFile(path);
      std::optional<uint64_t> cut;
      if (second) cut = json ? cutNearTheMiddle(second->get(), size) : size / 2;
      if (cut && seekTo(second->get(), *cut)) {
        SecondPart part(std::move(*second), path, json);
        if (part.Start()) return readInTwoParts(file->get(), part, path, *cut, json);
        threads_to_be_had = false;
      }
    }
    std::optional<ReadAhead> reader;
    if (threads_to_be_had) reader.emplace(file->get(), path);
    if (reader && reader->Start()) {
      for (;;) {
        Result<std::string_view> piece = reader->Next();
        if (!piece) return piece.error();
        if (piece->empty()) break;
        feed(*piece);
        if (!checked.Valid) return checked;
      }
      finish();
      checked.Digest = reader->Digest();
      return checked;
    }
    // No second thread to be had: the file is read below as a small one is.
  }

  ContentDigest digest;
  // Not zero-filled: every file would pay for clearing bytes that are read over at once.
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCheckPiece);
  for (;;) {
    Result<size_t> got = readSome(file->get(), path, buffer.get(), kCheckPiece);
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view piece(buffer.get(), *got);
    digest.Update(piece);
    feed(piece);
    if (!supported || !checked.Valid) return checked;
  }
  finish();
  checked.Digest = digest.Finish();
  return checked;
}

namespace {

constexpr std::string_view kContentsPrefix = R"({"contents":")";

}  // namespace

void splitAroundContents(const json::Object& record, RecordBody& body) {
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
      Result<File> opened = openFile(body_->Path);
      if (!opened) return opened.error();
      file_ = std::move(*opened);
      buffer_ = std::make_unique_for_overwrite<char[]>(kUploadPiece);
    }
    if (read_ < body_->Checked.Size) {
      size_t want =
          static_cast<size_t>(std::min<uint64_t>(body_->Checked.Size - read_, kUploadPiece));
      Result<size_t> got = readSome(file_.get(), body_->Path, buffer_.get(), want);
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
    Result<size_t> more = readSome(file_.get(), body_->Path, &probe, 1);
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

kit::net::BodyProducer bodyProducer(const std::shared_ptr<const RecordBody>& body) {
  kit::net::BodyProducer producer;
  producer.Size = body->Size();
  producer.Open = [body]() -> kit::net::BodyChunkReader {
    auto stream = std::make_shared<BodyStream>(body);
    return [stream](char* buffer, size_t capacity) { return stream->Read(buffer, capacity); };
  };
  return producer;
}

}  // namespace tfd::commands

// The test record command: list the result files, check each as it is read, stream each valid
// one to the lifecycle data service as one record.
#include "plugin/commands/testrecord.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/glob.h"
#include "base/json.h"
#include "base/json_check.h"
#include "base/os.h"
#include "base/url.h"
#include "kit/net/http_transport.h"
#include "plugin/commands/commandsteps.h"
#include "plugin/commands/tables.h"
#include "plugin/commands/xmlcheck.h"
#include "plugin/tfd/progress.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;
using kit::terminal::UI;

namespace {

constexpr std::string_view kSonarqubeType = "sonarqube";
constexpr std::string_view kEventSource = "TFD_CLI";
constexpr std::string_view kBuildWarning =
    "tfd: warning: A build record has not been published for this build yet. Until the build "
    "record is published, these test results will not show up in the product user interface.";

// Pieces in which files are read. The upload's piece is a multiple of three, so that every
// piece but the last encodes to whole Base64 groups.
constexpr size_t kCheckPiece = 64 * 1024;
constexpr size_t kUploadPiece = 48 * 1024;

// ---- paths -----------------------------------------------------------------------------------

bool isSeparator(char c) { return c == '/' || c == base::PathSeparator(); }

// The text from the last "." of the last path element; "" when that element has no ".".
std::string_view extension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (isSeparator(c)) break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

// The last element of a path, trailing separators ignored ("a/b.xml" -> "b.xml").
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  if (i == path.size()) return std::string(path);  // the root itself
  return std::string(path.substr(i));
}

// ---- reading files ---------------------------------------------------------------------------

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> openFile(const std::string& path) {
  errno = 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return Error::New(base::PathErrorText("open", path, errno != 0 ? errno : ENOENT));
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

enum class Check { kNone, kXML, kJSON };

// What reading a file for its check found.
struct CheckedFile {
  bool Valid = true;
  bool StartsWithBOM = false;
  uint64_t Size = 0;
  uint64_t Digest = 0;
};

Check checkFor(const Result<std::string_view>& mime) {
  if (!mime) return Check::kNone;
  if (*mime == "application/xml") return Check::kXML;
  if (*mime == "application/json") return Check::kJSON;
  return Check::kNone;
}

// Reads the file piece by piece and checks it on the way. Reading stops as soon as the answer is
// settled: after the first piece for a type we do not send (enough to tell a missing file, a
// folder or a file we may not read), at the first byte that makes a document invalid, else at
// the end. Fails with the read error.
Result<CheckedFile> readAndCheck(const std::string& path, bool supported, Check check) {
  Result<File> file = openFile(path);
  if (!file) return file.error();
  std::optional<XMLValidator> xml;
  if (check == Check::kXML) xml.emplace();
  json::TextChecker json_text;
  ContentDigest digest;
  CheckedFile checked;
  // Not zero-filled: every file would pay for clearing bytes that are read over at once.
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCheckPiece);
  for (;;) {
    Result<size_t> got = readSome(file->get(), path, buffer.get(), kCheckPiece);
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view piece(buffer.get(), *got);
    if (checked.Size == 0) checked.StartsWithBOM = piece.starts_with("\xEF\xBB\xBF");
    checked.Size += *got;
    digest.Update(piece);
    if (check == Check::kXML) checked.Valid = xml->Feed(piece);
    if (check == Check::kJSON) checked.Valid = json_text.Feed(piece);
    if (!supported || !checked.Valid) return checked;
  }
  if (check == Check::kXML) checked.Valid = xml->Finish();
  if (check == Check::kJSON) checked.Valid = json_text.Finish();
  checked.Digest = digest.Finish();
  return checked;
}

// ---- the record body ---------------------------------------------------------------------------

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

constexpr std::string_view kContentsPrefix = R"({"contents":")";

// Splits the written record, whose "contents" is still empty, around the place of the Base64.
void splitAroundContents(const json::Object& record, RecordBody& body) {
  std::string written = json::Write(json::Value(record));
  assert(written.starts_with(std::string(kContentsPrefix) + "\"") &&
         "the contents member must sort first");
  body.Prefix = std::string(kContentsPrefix);
  body.Suffix = written.substr(kContentsPrefix.size());
}

// Produces the body of one send: prefix, the file's Base64 made on the fly, suffix. The file is
// opened afresh and must still hold the bytes that were checked; otherwise the send stops with
// an error before the body is complete, so the service never receives a whole record with
// bytes nobody checked.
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
    Result<File> opened = openFile(body_->Path);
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
    Result<size_t> got = readSome(file_.get(), body_->Path, buffer_.get(), want);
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
    Result<size_t> more = readSome(file_.get(), body_->Path, &probe, 1);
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

kit::net::BodyProducer bodyProducer(std::shared_ptr<const RecordBody> body) {
  kit::net::BodyProducer producer;
  producer.Size = body->Size();
  producer.Open = [body]() -> kit::net::BodyChunkReader {
    auto stream = std::make_shared<BodyStream>(body);
    return [stream](char* buffer, size_t capacity) { return stream->Read(buffer, capacity); };
  };
  return producer;
}

// ---- one record --------------------------------------------------------------------------------

// What every record of this run shares.
struct RecordSettings {
  std::string Type;
  std::string Environment;  // "" when the type takes none or none was given
  std::string DrillDownURL;
};

json::Object recordMembers(const std::string& path, const RecordSettings& settings,
                           std::string timestamp) {
  json::Object record;
  record["custom_metadata"] = json::Object{{"event_source", json::Value(kEventSource)}};
  record["timestamp"] = std::move(timestamp);
  record["lifecycle_stage"] = settings.Type;
  if (!settings.Environment.empty()) record["environment_name"] = settings.Environment;
  if (!settings.DrillDownURL.empty()) record["drilldownurl"] = settings.DrillDownURL;
  record["test_artifact"] = lastElement(path);
  return record;
}

void reportAnswer(const std::string& path, const Result<HTTPResponse>& answer, DeliveryItem item,
                  UI& ui) {
  auto failed = [&](std::string_view format, const auto& detail) {
    ui.Failed(format, path, detail);
    RecordExchange(std::move(item), answer, false, ShownText(format, path, detail));
  };
  if (!answer) {
    failed("tfd: Failed to upload %s to KELM, Error: %s", answer.error().text());
    return;
  }
  if (answer->Status == 413) {
    ui.Failed("tfd: Failed to upload %s to KELM, Error: payload too large.", path);
    RecordExchange(std::move(item), answer, false,
                   ShownText("tfd: Failed to upload %s to KELM, Error: payload too large.", path));
    return;
  }
  const json::Object empty;
  const json::Object& body = answer->Body ? *answer->Body : empty;
  if (answer->Status != 200) {
    auto status = body.find("status");
    const json::Value missing;
    failed("tfd: Failed to upload %s to KELM, Error: %s",
           status == body.end() ? missing : status->second);
    return;
  }
  ui.Say("tfd: Successfully uploaded " + path);
  RecordExchange(std::move(item), answer, true, "tfd: Successfully uploaded " + path);
  auto exists = body.find("build_exists");
  if (exists != body.end() && exists->second.is_bool() && !exists->second.as_bool()) {
    ui.Say(kBuildWarning);
  }
  ui.Ok();
}

void publishFile(const std::string& path, const RecordSettings& settings, std::string timestamp,
                 const Context& context, UI& ui) {
  // The members other than the contents, built for this file.
  json::Object record = recordMembers(path, settings, std::move(timestamp));

  // Read the file, checking it on the way when its type asks for a check.
  Result<std::string_view> mime = getMimeType(path);
  Result<CheckedFile> checked = readAndCheck(path, mime.has_value(), checkFor(mime));
  DeliveryItem item;
  item.Kind = "test";
  item.Name = path;
  item.File = path;
  if (!checked) {
    FailItem(std::move(item), "failed", ui, "Failed to read the file %s Error: %s", path,
             checked.error().text());
    return;
  }
  item.Bytes = checked->Size;
  if (!mime) {
    FailItem(std::move(item), "invalid", ui, "The format(mime) of the file %s is not supported",
             path);
    return;
  }
  record["contents_type"] = *mime;
  if (!checked->Valid && checkFor(mime) == Check::kXML) {
    FailItem(std::move(item), "invalid", ui,
             "tfd: The specified file: %s is not a valid XML file. File ignored.", path);
    return;
  }
  if (!checked->Valid) {
    // An empty report, or one behind a byte-order mark, is skipped rather than malformed.
    bool skipped = checked->Size == 0 || checked->StartsWithBOM;
    FailItem(std::move(item), skipped ? "ignored" : "invalid", ui,
             "tfd: The specified file: %s is not a valid JSON file. File ignored.", path);
    return;
  }

  // The body: the record around the file's Base64, streamed from the file.
  record["contents"] = "";
  auto body = std::make_shared<RecordBody>();
  body->Path = path;
  body->Checked = *checked;
  splitAroundContents(record, *body);

  // Send it to this build's results.
  Result<std::string> url = TestRecordURL(context);
  if (!url) {
    FailItem(std::move(item), "not-sent", ui,
             "tfd: testrecord-publish failed, Failed to parse Tallyfold URL");
    return;
  }
  item.Method = "POST";
  item.URL = *url;
  if (DryRunInsteadOfSending(item, body->Size(), ui)) return;
  kit::net::BodyProducer producer = bodyProducer(body);
  const bool progress = ProgressWanted() && producer.Size > kProgressThreshold;
  if (progress) producer = WithUploadProgress(producer, path);
  Result<HTTPResponse> answer = HTTPRequest(context, "POST", *url, context.IamToken, producer);
  if (progress) ClearProgress();
  reportAnswer(path, answer, std::move(item), ui);
}

}  // namespace

base::Result<std::string_view> getMimeType(std::string_view file_name) {
  std::string_view ext = extension(file_name);
  if (ext == ".json") return std::string_view("application/json");
  if (ext == ".xml") return std::string_view("application/xml");
  if (ext == ".info") return std::string_view("text/plain");
  return Error::New(std::string(kUnsupportedFileExtension));
}

bool TakesEnvironmentName(std::string_view test_type) {
  return test_type != "unittest" && test_type != "code" && test_type != "staticsecurityscan" &&
         test_type != kSonarqubeType;
}

base::Result<std::string> TestRecordURL(const Context& context) {
  Result<std::string> base_url = ServiceBaseURL(context.KelmURL, kKelmSegment);
  if (!base_url) return base_url;
  return *base_url + "/v3/toolchainids/" + context.ToolchainID + "/buildartifacts/" +
         EscapeServicePathSegment(context.LogicalAppName) + "/builds/" +
         EscapeServicePathSegment(context.BuildNumber) + "/results";
}

TestRecord::TestRecord() : TestRecord(LocalTimestamp, RealSleep) {}

TestRecord::TestRecord(std::function<std::string()> timestamp, SleepFunction sleep)
    : timestamp_(std::move(timestamp)), sleep_(std::move(sleep)) {}

base::Error TestRecord::Run(const base::cli::Context& flags, tfd::Context& context) {
  return RunInTerminal(*this, flags, context);
}

base::Error TestRecord::Run(const base::cli::Context& flags, tfd::Context& context, UI& ui) {
  // The trace, and the required flags.
  if (Error err = StartRun(kTestRecordPublish, flags, context, ui)) return err;
  context.LogicalAppName = flags.String("logicalappname");
  context.BuildNumber = flags.String("buildnumber");

  RecordSettings settings;
  settings.Type = flags.String("type");
  if (TakesEnvironmentName(settings.Type)) settings.Environment = flags.String("env");
  settings.DrillDownURL = flags.String("drilldownurl");

  // The files: the SonarQube results file, or what the pattern names.
  std::vector<std::string> paths;
  if (settings.Type == kSonarqubeType) {
    DeliveryItem collection;
    collection.Kind = "sonarqube";
    collection.Name = flags.String("filelocation");
    collection.File = collection.Name;
    if (flags.String("sqtoken").empty()) {
      FailItem(std::move(collection), "invalid", ui,
               "tfd: testrecord-publish failed, sqtoken flag required for type=sonarqube");
      return {};
    }
    Result<SonarqubeData> sonar = GetSonarqubeData(flags, context, sleep_);
    if (!sonar) {
      FailItem(std::move(collection), "failed", ui, "tfd: testrecord-publish failed, error: %s",
               sonar.error().text());
      return {};
    }
    collection.Outcome = "delivered";
    collection.Message = "collected into " + sonar->Path;
    RecordItem(std::move(collection));
    paths.push_back(sonar->Path);
    settings.DrillDownURL = sonar->DashboardURL;
  } else {
    const std::string& pattern = flags.String("filelocation");
    Result<std::vector<std::string>> matched = base::Glob(pattern);
    DeliveryItem none;
    none.Kind = "test";
    none.Name = pattern;
    if (!matched) {
      FailItem(std::move(none), "not-sent", ui, "Failed to read the file(s) from %s Error: %s",
               pattern, matched.error().text());
      return {};
    }
    if (matched->empty()) {
      FailItem(std::move(none), "not-sent", ui, "No file(s) found at specified file location %s",
               pattern);
      return {};
    }
    paths = std::move(*matched);
  }

  // One record per file, in list order; a failure goes on with the next file.
  for (const std::string& path : paths) publishFile(path, settings, timestamp_(), context, ui);
  return {};
}

}  // namespace tfd::commands

// SPDX-License-Identifier: Apache-2.0
// Reading a result file for its check: the plan, the reading in one part or in parts, the answer.
#include "plugin/commands/testrecord_body.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/commands/testrecord_check.h"
#include "plugin/commands/testrecord_file.h"
#include "plugin/commands/testrecord_parts.h"

namespace tfd::commands {

using base::Result;

namespace {

// Files are read for their check in pieces of this size when on one thread.
constexpr size_t kCheckPiece = 64 * 1024;
// Files from this size on are read for their check on several threads (in parts, or one reading
// ahead of the check); below it, starting a thread costs more than it saves.
constexpr uint64_t kSecondThreadFrom = 4 * 1024 * 1024;

// How a file is to be read, from its size and type.
struct ReadPlan {
  enum class Way { kOnePart, kReadAhead, kInParts };
  Way How = Way::kOnePart;
  std::vector<File> Streams;  // kInParts: each later part's own stream, at its cut
  std::vector<uint64_t> Cuts;
};

ReadPlan planReading(std::FILE* file, const std::string& path, bool supported, Check check) {
  ReadPlan plan;
  struct stat info {};
  if (!supported || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) < kSecondThreadFrom) {
    return plan;
  }
  plan.How = ReadPlan::Way::kReadAhead;
  if (check == Check::kXML) return plan;  // its check cannot start in the middle
  // Each part after a cut is read through a stream of the same file of its own.
  Result<File> stream = OpenResultFile(path);
  if (!stream) return plan;
  std::vector<uint64_t> cuts =
      ChooseCuts(stream->get(), static_cast<uint64_t>(info.st_size), check);
  if (cuts.empty()) return plan;
  for (size_t i = 0; i < cuts.size(); ++i) {
    if (i != 0) {
      stream = OpenResultFile(path);
      if (!stream) return plan;
    }
    if (!SeekTo(stream->get(), cuts[i])) return plan;
    plan.Streams.push_back(std::move(*stream));
  }
  plan.How = ReadPlan::Way::kInParts;
  plan.Cuts = std::move(cuts);
  return plan;
}

// A file read from its start in one part: the answer, the size and the first bytes as the
// pieces pass, and the inspection's findings once it is settled.
class OnePart {
 public:
  OnePart(Check check, bool inspect, ReadRoad road) : check_(check, inspect) {
    checked_.Road = road;
  }

  // False once the answer is settled by a fault.
  bool Feed(std::string_view piece) {
    if (checked_.Size == 0) checked_.StartsWithBOM = piece.starts_with(kBOM);
    checked_.Size += piece.size();
    checked_.Valid = check_.Feed(piece);
    return checked_.Valid;
  }
  // The answer so far, without the inspection's findings (for a type that is not sent).
  const CheckedFile& Unsettled() const { return checked_; }
  CheckedFile Settled() {
    check_.Report(checked_);
    return checked_;
  }
  CheckedFile Ended(uint64_t digest) {
    checked_.Valid = check_.Finish();
    checked_.Digest = digest;
    return Settled();
  }

 private:
  FileCheck check_;
  CheckedFile checked_;
};

Result<CheckedFile> readOnThisThread(std::FILE* file, const std::string& path, bool supported,
                                     Check check, bool inspect, ReadRoad road) {
  OnePart part(check, inspect, road);
  ContentDigest digest;
  // Not zero-filled: every file would pay for clearing bytes that are read over at once.
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCheckPiece);
  for (;;) {
    Result<size_t> got = ReadSome(file, path, buffer.get(), kCheckPiece);
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view piece(buffer.get(), *got);
    digest.Update(piece);
    const bool valid = part.Feed(piece);
    if (!supported) return part.Unsettled();
    if (!valid) return part.Settled();
  }
  return part.Ended(digest.Finish());
}

Result<CheckedFile> readWithReadAhead(ReadAhead& reader, Check check, bool inspect) {
  OnePart part(check, inspect, ReadRoad::kReadAhead);
  for (;;) {
    Result<std::string_view> piece = reader.Next();
    if (!piece) return piece.error();
    if (piece->empty()) break;
    if (!part.Feed(*piece)) return part.Settled();
  }
  return part.Ended(reader.Digest());
}

}  // namespace

Check CheckFor(const Result<std::string_view>& mime) {
  if (!mime) return Check::kNone;
  if (*mime == "application/xml") return Check::kXML;
  if (*mime == "application/json") return Check::kJSON;
  return Check::kNone;
}

Result<CheckedFile> ReadAndCheck(const std::string& path, bool supported, Check check,
                                 bool inspect) {
  Result<File> file = OpenResultFile(path);
  if (!file) return file.error();
  // Plan: the size and the type tell how the file is read, and where a large one is cut.
  ReadPlan plan = planReading(file->get(), path, supported, check);
  // Read and check, then join the parts or fall back (ReadInParts), and answer. Where the
  // system gives no second thread, the file is read as a small one is, with the same answer.
  switch (plan.How) {
    case ReadPlan::Way::kInParts: {
      std::vector<std::unique_ptr<Part>> parts;
      bool started = true;
      for (size_t i = 0; started && i < plan.Cuts.size(); ++i) {
        std::optional<uint64_t> length;
        if (i + 1 < plan.Cuts.size()) length = plan.Cuts[i + 1] - plan.Cuts[i];
        parts.push_back(
            std::make_unique<Part>(std::move(plan.Streams[i]), path, length, check, inspect));
        started = parts.back()->Start();
      }
      if (started) return ReadInParts(file->get(), parts, path, plan.Cuts, check, inspect);
      break;  // the parts' destructors stop the threads that did start
    }
    case ReadPlan::Way::kReadAhead: {
      ReadAhead reader(file->get(), path);
      if (reader.Start()) return readWithReadAhead(reader, check, inspect);
      break;
    }
    case ReadPlan::Way::kOnePart:
      return readOnThisThread(file->get(), path, supported, check, inspect, ReadRoad::kOnePart);
  }
  return readOnThisThread(file->get(), path, supported, check, inspect, ReadRoad::kNoThread);
}

}  // namespace tfd::commands

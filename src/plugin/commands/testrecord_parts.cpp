// SPDX-License-Identifier: Apache-2.0
// A large result file read in two parts on two threads: the cut, the second part, the join of
// the two answers and the fallbacks where they cannot be joined.
#include "plugin/commands/testrecord_parts.h"

#include <memory>
#include <string_view>
#include <utility>

#include "plugin/commands/testrecord_check.h"

namespace tfd::commands {

using base::Error;
using base::Result;

namespace {

constexpr size_t kPiece = 256 * 1024;
constexpr size_t kCutWindow = 64 * 1024;

// The bytes from the middle of the file on, where a cut is looked for.
std::optional<std::string> middleWindow(std::FILE* file, uint64_t size) {
  std::string window(kCutWindow, '\0');
  if (!SeekTo(file, size / 2)) return std::nullopt;
  window.resize(std::fread(window.data(), 1, window.size(), file));
  return window;
}

// For JSON, right after a "," near the middle, or nothing when there is none near it. A ","
// followed by a line break or a tab is never inside a string of a valid document, so such a one
// is taken when there is one; any other may be inside a string, and then the first part's check
// reads on past the cut itself.
std::optional<uint64_t> cutAfterComma(std::FILE* file, uint64_t size) {
  std::optional<std::string> window = middleWindow(file, size);
  if (!window) return std::nullopt;
  std::optional<size_t> first;
  for (size_t at = window->find(','); at != std::string::npos; at = window->find(',', at + 1)) {
    if (!first) first = at;
    if (at + 1 < window->size() &&
        ((*window)[at + 1] == '\n' || (*window)[at + 1] == '\r' || (*window)[at + 1] == '\t')) {
      return size / 2 + at + 1;
    }
  }
  if (!first) return std::nullopt;
  return size / 2 + *first + 1;
}

// For lcov, right after a line break near the middle, so that each part is whole lines; nothing
// when there is none near it.
std::optional<uint64_t> cutAfterLine(std::FILE* file, uint64_t size) {
  std::optional<std::string> window = middleWindow(file, size);
  if (!window) return std::nullopt;
  const size_t at = window->find('\n');
  if (at == std::string::npos) return std::nullopt;
  return size / 2 + at + 1;
}

std::optional<uint64_t> cutNearTheMiddle(std::FILE* file, uint64_t size, Check check) {
  switch (check) {
    case Check::kJSON:
      return cutAfterComma(file, size);
    case Check::kLcov:
      return cutAfterLine(file, size);
    case Check::kNone:
      return size / 2;  // no check: reading and digesting take half the time
    case Check::kXML:
      break;  // its check cannot start in the middle
  }
  return std::nullopt;
}

CutChooser g_cut_chooser = cutNearTheMiddle;

// Whether the second part settles the rest of the file, once its thread has ended; else why this
// thread reads on past the cut itself.
ReadRoad joinParts(const FileCheck& first, SecondPart& second, Check check) {
  const bool finished = second.Finished();  // waits for its thread before anything of it is read
  const bool refused = second.Refused();
  switch (check) {
    case Check::kJSON: {
      if (refused && first.JSON().RestFault(second.Checker())) return ReadRoad::kSecondFault;
      const std::optional<bool> joined = first.JSON().JoinRest(second.Checker());
      if (!joined) return ReadRoad::kCutInString;
      if (!finished) return refused ? ReadRoad::kJoinRefused : ReadRoad::kSecondUnread;
      return *joined ? ReadRoad::kJoined : ReadRoad::kJoinRefused;
    }
    case Check::kLcov:
      if (refused) return ReadRoad::kSecondFault;  // cut after a line break: parts of whole lines
      break;
    case Check::kNone:
    case Check::kXML:
      break;
  }
  return finished ? ReadRoad::kJoined : ReadRoad::kSecondUnread;
}

}  // namespace

ScopedCutChooser::ScopedCutChooser(CutChooser chooser) : saved_(std::move(g_cut_chooser)) {
  g_cut_chooser = std::move(chooser);
}

ScopedCutChooser::~ScopedCutChooser() { g_cut_chooser = std::move(saved_); }

std::optional<uint64_t> ChooseCut(std::FILE* file, uint64_t size, Check check) {
  return g_cut_chooser(file, size, check);
}

SecondPart::~SecondPart() {
  if (!worker_.joinable()) return;
  cancel_.store(true, std::memory_order_relaxed);
  worker_.join();
}

bool SecondPart::Start() {
  return StartThread(worker_, [this] { run(); });
}

bool SecondPart::Finished() {
  if (worker_.joinable()) worker_.join();
  return finished_;
}

bool SecondPart::Refused() {
  if (worker_.joinable()) worker_.join();
  return refused_;
}

// Stops early at a read error or at a byte the check refuses: the first part's thread then reads
// on itself, and tells the error or where the file stops being valid as one thread would, unless
// the fault found here is the file's (TextChecker::RestFault; always for lcov, whose parts are
// whole lines).
void SecondPart::run() {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  while (!cancel_.load(std::memory_order_relaxed)) {
    Result<size_t> got = ReadSome(file_.get(), path_, buffer.get(), kPiece);
    if (!got) return;
    if (*got == 0) {
      digest_value_ = digest_.Finish();
      finished_ = true;
      return;
    }
    const std::string_view piece(buffer.get(), *got);
    size_ += *got;
    digest_.Update(piece);
    if (check_ == Check::kJSON) {
      if (!checker_.Feed(piece)) {
        refused_ = true;
        if (inspect_) {
          fault_place_ = position_.At(
              piece, static_cast<size_t>(checker_.FaultOffset() - (size_ - piece.size())));
        }
        return;
      }
      if (inspect_) position_.Advance(piece);
    }
    if (check_ == Check::kLcov && !lcov_.Feed(piece)) {
      refused_ = true;
      return;
    }
  }
}

// The first part is read in the same pieces as one thread reading the whole file would read
// them, so that its answer, size and digests do not depend on where the reading stopped.
Result<CheckedFile> ReadInTwoParts(std::FILE* file, SecondPart& second, const std::string& path,
                                   uint64_t cut, Check check, bool inspect) {
  FileCheck first(check, inspect);
  ContentDigest digests[2];
  CheckedFile checked;
  checked.SecondPartFrom = cut;
  checked.Road = ReadRoad::kFirstRefused;  // until the cut is reached
  bool past_cut = false;
  auto refused = [&] {
    checked.Valid = false;
    first.Report(checked);
    return checked;
  };
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    Result<size_t> got = ReadSome(file, path, buffer.get(), kPiece);
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view piece(buffer.get(), *got);
    if (checked.Size == 0) checked.StartsWithBOM = piece.starts_with(kBOM);
    checked.Size += *got;
    if (!past_cut && checked.Size >= cut) {
      // The first part ends in this piece.
      const std::string_view head = piece.substr(0, piece.size() - (checked.Size - cut));
      digests[0].Update(head);
      if (!first.Feed(head)) return refused();
      past_cut = true;
      // Join the second part to it, or fall back to reading on past the cut here.
      checked.Road = joinParts(first, second, check);
      if (checked.Road == ReadRoad::kJoined) {
        checked.Size = cut + second.Size();
        checked.Digest = digests[0].Finish();
        checked.SecondDigest = second.Digest();
        checked.Empty = inspect && check == Check::kLcov && !first.Lcov().HasRecords() &&
                        !second.Lcov().HasRecords();
        return checked;
      }
      if (checked.Road == ReadRoad::kSecondFault) {
        checked.Size = cut + second.Size();
        checked.Valid = false;
        if (check == Check::kLcov) {
          first.SecondPartFailed(second.Lcov(), checked);
        } else {
          first.SecondPartFailed(second.Checker(), second.FaultPlace(), checked);
        }
        return checked;
      }
      piece.remove_prefix(head.size());
    }
    digests[past_cut ? 1 : 0].Update(piece);
    if (!first.Feed(piece)) return refused();
  }
  checked.Valid = first.Finish();
  first.Report(checked);
  checked.Digest = digests[0].Finish();
  if (past_cut) {
    checked.SecondDigest = digests[1].Finish();
  } else {
    checked.Road = ReadRoad::kShrank;  // the file ended before the cut
    checked.SecondPartFrom = 0;
  }
  return checked;
}

}  // namespace tfd::commands

// SPDX-License-Identifier: Apache-2.0
// A large result file read in parts on threads of their own: the cuts, the later parts, the join
// of their answers and the fallbacks where they cannot be joined.
#include "plugin/commands/testrecord_parts.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "base/os.h"
#include "plugin/commands/testrecord_check.h"

namespace tfd::commands {

using base::Error;
using base::Result;
using base::json::TextChecker;

namespace {

constexpr size_t kPiece = 256 * 1024;
constexpr size_t kCutWindow = 64 * 1024;
// A large file is read in as many parts as the machine has cores, up to this many.
constexpr unsigned kMostParts = 8;

// The bytes from `from` on, where a cut is looked for.
std::optional<std::string> windowAt(std::FILE* file, uint64_t from) {
  std::string window(kCutWindow, '\0');
  if (!SeekTo(file, from)) return std::nullopt;
  window.resize(std::fread(window.data(), 1, window.size(), file));
  return window;
}

// For JSON, right after a "," near `near`, or nothing when there is none near it. A ","
// followed by a line break or a tab is never inside a string of a valid document, so such a one
// is taken when there is one; any other may be inside a string, and then this thread reads on
// past the cut itself.
std::optional<uint64_t> cutAfterComma(std::FILE* file, uint64_t near) {
  std::optional<std::string> window = windowAt(file, near);
  if (!window) return std::nullopt;
  std::optional<size_t> first;
  for (size_t at = window->find(','); at != std::string::npos; at = window->find(',', at + 1)) {
    if (!first) first = at;
    if (at + 1 < window->size() &&
        ((*window)[at + 1] == '\n' || (*window)[at + 1] == '\r' || (*window)[at + 1] == '\t')) {
      return near + at + 1;
    }
  }
  if (!first) return std::nullopt;
  return near + *first + 1;
}

// For lcov, right after a line break near `near`, so that each part is whole lines; nothing
// when there is none near it.
std::optional<uint64_t> cutAfterLine(std::FILE* file, uint64_t near) {
  std::optional<std::string> window = windowAt(file, near);
  if (!window) return std::nullopt;
  const size_t at = window->find('\n');
  if (at == std::string::npos) return std::nullopt;
  return near + at + 1;
}

std::optional<uint64_t> cutNear(std::FILE* file, uint64_t near, Check check) {
  switch (check) {
    case Check::kJSON:
      return cutAfterComma(file, near);
    case Check::kLcov:
      return cutAfterLine(file, near);
    case Check::kNone:
      return near;  // no check: reading and digesting are shared out evenly
    case Check::kXML:
      break;  // its check cannot start in the middle
  }
  return std::nullopt;
}

// Parts of about equal size, one per core up to kMostParts (two at least); where no cut is to
// be had near a part's start, that part goes with the one before.
std::vector<uint64_t> evenCuts(std::FILE* file, uint64_t size, Check check) {
  const unsigned parts = std::clamp(std::thread::hardware_concurrency(), 2U, kMostParts);
  std::vector<uint64_t> cuts;
  for (unsigned k = 1; k < parts; ++k) {
    const std::optional<uint64_t> cut = cutNear(file, size / parts * k, check);
    if (cut && *cut < size && (cuts.empty() || *cut > cuts.back())) cuts.push_back(*cut);
  }
  return cuts;
}

CutChooser g_cut_chooser = evenCuts;

// Whether the next part joins the check of everything before it, once its thread has ended;
// else why this thread reads on past its cut itself.
ReadRoad joinPart(const FileCheck& before, Part& part, Check check) {
  const bool finished = part.Finished();  // waits for its thread before anything of it is read
  const bool refused = part.Refused();
  switch (check) {
    case Check::kJSON: {
      if (refused && before.JSON().RestFault(part.Checker())) return ReadRoad::kSecondFault;
      // Whatever the part holds, it joins only to a text that ends right after a "," between
      // two values.
      if (!before.JSON().Joined(TextChecker::Rest())) return ReadRoad::kCutInString;
      if (!finished) return refused ? ReadRoad::kJoinRefused : ReadRoad::kSecondUnread;
      return before.JSON().Joined(part.Checker()) ? ReadRoad::kJoined : ReadRoad::kJoinRefused;
    }
    case Check::kLcov:
      // A part that starts a line is checked as the whole reading would check it.
      if (!before.Lcov().AtLineStart()) return ReadRoad::kCutInString;
      if (refused) return ReadRoad::kSecondFault;
      break;
    case Check::kNone:
    case Check::kXML:
      break;
  }
  return finished ? ReadRoad::kJoined : ReadRoad::kSecondUnread;
}

// Moves the check past a part that joined.
void appendPart(FileCheck& before, const Part& part, Check check) {
  switch (check) {
    case Check::kJSON:
      before.Append(*before.JSON().Joined(part.Checker()), part.Position(), part.StartsWithLF(),
                    part.Size());
      return;
    case Check::kLcov:
      before.Append(part.Lcov(), part.Size());
      return;
    case Check::kNone:
    case Check::kXML:
      before.Append(part.Size());
      return;
  }
}

}  // namespace

ScopedCutChooser::ScopedCutChooser(CutChooser chooser) : saved_(std::move(g_cut_chooser)) {
  g_cut_chooser = std::move(chooser);
}

ScopedCutChooser::~ScopedCutChooser() { g_cut_chooser = std::move(saved_); }

std::vector<uint64_t> ChooseCuts(std::FILE* file, uint64_t size, Check check) {
  return g_cut_chooser(file, size, check);
}

Part::~Part() {
  if (!worker_.joinable()) return;
  Cancel();
  worker_.join();
}

bool Part::Start() {
  return StartThread(worker_, [this] { run(); });
}

bool Part::Finished() {
  if (worker_.joinable()) worker_.join();
  return finished_;
}

bool Part::Refused() {
  if (worker_.joinable()) worker_.join();
  return refused_;
}

// Stops early at a read error or at a byte the check refuses: the thread before then reads on
// itself, and tells the error or where the file stops being valid as one thread would, unless
// the fault found here is the file's (TextChecker::RestFault; for lcov, a part that starts a
// line).
void Part::run() {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  while (!cancel_.load(std::memory_order_relaxed)) {
    const size_t want =
        length_ ? static_cast<size_t>(std::min<uint64_t>(kPiece, *length_ - size_)) : kPiece;
    if (want == 0) {
      digest_value_ = digest_.Finish();
      finished_ = true;
      return;
    }
    Result<size_t> got = ReadSome(file_.get(), path_, buffer.get(), want);
    if (!got) return;
    if (*got == 0) {
      if (length_) return;  // the file ended before the part did
      digest_value_ = digest_.Finish();
      finished_ = true;
      return;
    }
    const std::string_view piece(buffer.get(), *got);
    if (size_ == 0) starts_with_lf_ = piece.front() == '\n';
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

// This thread reads in the same pieces as one thread reading the whole file would read them,
// so that the answer, size and digests do not depend on where its reading stopped.
Result<CheckedFile> ReadInParts(std::FILE* file, std::vector<std::unique_ptr<Part>>& parts,
                                const std::string& path, const std::vector<uint64_t>& cuts,
                                Check check, bool inspect) {
  FileCheck whole(check, inspect);
  std::vector<ContentDigest> digests(cuts.size() + 1);
  std::vector<uint64_t> joined_digests(cuts.size() + 1);  // of the parts that joined
  CheckedFile checked;
  checked.Road = ReadRoad::kFirstRefused;  // until the first cut is reached
  size_t part = 0;         // the part this thread reads: up to cuts[part], or to the end
  size_t joined = 0;       // the parts after the first that joined
  bool on_threads = true;  // the parts from `part` on are still to be joined
  auto refused = [&] {
    checked.Valid = false;
    whole.Report(checked);
    return checked;
  };
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    Result<size_t> got = ReadSome(file, path, buffer.get(), kPiece);
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view piece(buffer.get(), *got);
    if (checked.Size == 0) checked.StartsWithBOM = piece.starts_with(kBOM);
    uint64_t at = checked.Size;  // of the piece in the file
    checked.Size += *got;
    bool moved = false;
    while (part < cuts.size() && checked.Size >= cuts[part]) {
      // The part ends in this piece.
      const std::string_view head = piece.substr(0, static_cast<size_t>(cuts[part] - at));
      digests[part].Update(head);
      if (!whole.Feed(head)) return refused();
      piece.remove_prefix(head.size());
      at = cuts[part];
      ++part;
      if (!on_threads) continue;
      // Join the parts read on their threads from here on, as far as they join.
      for (; part <= cuts.size(); ++part) {
        Part& next = *parts[part - 1];
        checked.Road = joinPart(whole, next, check);
        if (checked.Road == ReadRoad::kJoined) {
          appendPart(whole, next, check);
          joined_digests[part] = next.Digest();
          ++joined;
          continue;
        }
        if (checked.Road == ReadRoad::kSecondFault) {
          checked.Size = cuts[part - 1] + next.Size();
          checked.Valid = false;
          if (check == Check::kLcov) {
            whole.PartFailed(next.Lcov(), checked);
          } else {
            whole.PartFailed(next.Checker(), next.FaultPlace(), next.StartsWithLF(), checked);
          }
          return checked;
        }
        break;
      }
      on_threads = false;
      for (size_t later = part; later < parts.size(); ++later) parts[later]->Cancel();
      if (part > cuts.size()) {
        // Every part joined: the last one read to the end of the file.
        checked.Size = cuts.back() + parts.back()->Size();
        checked.Valid = whole.Finish();
        whole.Report(checked);
        checked.Digest = digests[0].Finish();
        checked.PartsFrom = cuts;
        checked.PartDigests.assign(joined_digests.begin() + 1, joined_digests.end());
        return checked;
      }
      // The part from cuts[part - 1] does not join: read on from its start here.
      if (cuts[part - 1] != at) {
        if (!SeekTo(file, cuts[part - 1])) {
          return base::Error::New("cannot read " + base::ShownPath(path) + " again");
        }
        checked.Size = cuts[part - 1];
        moved = true;
        break;
      }
    }
    if (moved) continue;
    digests[part].Update(piece);
    if (!whole.Feed(piece)) return refused();
  }
  checked.Valid = whole.Finish();
  whole.Report(checked);
  checked.Digest = digests[0].Finish();
  if (part == 0) {
    checked.Road = ReadRoad::kShrank;  // the file ended before the first cut
    return checked;
  }
  checked.PartsFrom.assign(cuts.begin(), cuts.begin() + static_cast<ptrdiff_t>(part));
  for (size_t i = 1; i <= part; ++i) {
    checked.PartDigests.push_back(i <= joined ? joined_digests[i] : digests[i].Finish());
  }
  return checked;
}

}  // namespace tfd::commands

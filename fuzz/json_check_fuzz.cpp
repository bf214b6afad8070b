// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the streaming JSON check against the reader. The first bytes choose where the
// input is cut into pieces; the check must answer the same whatever the cuts, and as the reader
// does (IsSingleJSONText for any number, Parse for numbers that fit a double). The text is also
// read in parts by a checker each, as a large file is, cut just after the first "," from each cut
// and at the cuts themselves; the joined answer, and the place and reason of a fault, must be one
// checker's.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_check.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool checkInPieces(std::string_view text, const std::vector<size_t>& cuts,
                   base::json::NumberRange range) {
  base::json::TextChecker checker(range);
  size_t from = 0;
  for (size_t cut : cuts) {
    checker.Feed(text.substr(from, cut - from));
    from = cut;
  }
  checker.Feed(text.substr(from));
  return checker.Finish();
}

// The text cut at `parts` (ascending), each part after the first read by a checker of its own in
// the pieces the later `cuts` make, as threads read a large file; joined part by part, or read on
// by the joined checker from the first part that does not join. The answer, and where and why a
// refused text stops, must be one checker's; so must a fault a part's checker places itself.
void checkInParts(std::string_view text, const std::vector<size_t>& parts,
                  const std::vector<size_t>& cuts, base::json::NumberRange range) {
  using base::json::TextChecker;
  TextChecker one(range);
  const bool want = one.Feed(text) && one.Finish();
  check(TextChecker::CheckInParts(text, parts, range) == want);
  TextChecker whole(range);
  size_t from = parts.empty() ? text.size() : parts.front();
  whole.Feed(text.substr(0, from));
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t to = i + 1 < parts.size() ? parts[i + 1] : text.size();
    TextChecker rest = TextChecker::Rest(range);
    size_t at = from;
    for (size_t cut : cuts) {
      if (cut <= at || cut >= to) continue;
      rest.Feed(text.substr(at, cut - at));
      at = cut;
    }
    rest.Feed(text.substr(at, to - at));
    if (std::optional<uint64_t> fault = whole.RestFault(rest)) {
      check(!want && from + *fault == one.FaultOffset() && rest.FaultReason() == one.FaultReason());
      return;
    }
    std::optional<TextChecker> joined = whole.Joined(rest);
    if (!joined) {
      whole.Feed(text.substr(from));
      break;
    }
    whole = *joined;
    from = to;
  }
  check(whole.Finish() == want);
  if (!want) {
    check(whole.FaultOffset() == one.FaultOffset() && whole.FaultReason() == one.FaultReason());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte tells how many of the following bytes are cut offsets (at most 7).
  const size_t cut_bytes = std::min<size_t>(data[0] & 7u, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + cut_bytes),
                              size - 1 - cut_bytes);
  std::vector<size_t> cuts;
  for (size_t i = 0; i < cut_bytes; ++i) {
    const size_t cut = text.empty() ? 0 : data[1 + i] % (text.size() + 1);
    if (cuts.empty() || cut >= cuts.back()) cuts.push_back(cut);
  }

  const bool syntax = base::json::IsSingleJSONText(text);
  check(base::json::TextChecker::Check(text) == syntax);
  check(checkInPieces(text, cuts, base::json::NumberRange::kAny) == syntax);
  // Byte by byte: every state must survive a cut anywhere.
  if (text.size() <= 4096) {
    base::json::TextChecker one_by_one;
    for (char c : text) one_by_one.Feed(std::string_view(&c, 1));
    check(one_by_one.Finish() == syntax);
  }

  const bool readable = base::json::Parse(text).has_value();
  check(checkInPieces(text, cuts, base::json::NumberRange::kFiniteDouble) == readable);

  // Parts as threads make them: from each cut, just after the first "," from there; and the
  // cuts themselves.
  std::vector<size_t> parts;
  for (size_t cut : cuts) {
    if (size_t comma = text.find(',', cut); comma != std::string_view::npos) {
      if (parts.empty() || comma + 1 > parts.back()) parts.push_back(comma + 1);
    }
  }
  for (const std::vector<size_t>* at : {&parts, &cuts}) {
    checkInParts(text, *at, cuts, base::json::NumberRange::kAny);
    checkInParts(text, *at, cuts, base::json::NumberRange::kFiniteDouble);
  }
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the streaming JSON check against the reader. The first bytes choose where the
// input is cut into pieces; the check must answer the same whatever the cuts, and as the reader
// does (IsSingleJSONText for any number, Parse for numbers that fit a double). The text is also
// read in two parts by two checkers, as a large file is, split at the first cut and just after the
// first "," from there; the joined answer must be the same.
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

// The first part read by one checker, the rest by a second one in the pieces the later cuts
// make; joined, or read on by the first when the join cannot tell.
bool checkInTwo(std::string_view text, size_t split, const std::vector<size_t>& cuts,
                base::json::NumberRange range) {
  base::json::TextChecker first(range);
  first.Feed(text.substr(0, split));
  base::json::TextChecker rest = base::json::TextChecker::Rest(range);
  size_t from = split;
  for (size_t cut : cuts) {
    if (cut <= from) continue;
    rest.Feed(text.substr(from, cut - from));
    from = cut;
  }
  rest.Feed(text.substr(from));
  if (std::optional<bool> joined = first.JoinRest(rest)) return *joined;
  first.Feed(text.substr(split));
  return first.Finish();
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

  if (!cuts.empty()) {
    std::vector<size_t> splits = {cuts[0]};
    if (size_t comma = text.find(',', cuts[0]); comma != std::string_view::npos) {
      splits.push_back(comma + 1);
    }
    for (size_t split : splits) {
      check(checkInTwo(text, split, cuts, base::json::NumberRange::kAny) == syntax);
      check(checkInTwo(text, split, cuts, base::json::NumberRange::kFiniteDouble) == readable);
    }
  }
  return 0;
}

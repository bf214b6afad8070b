// SPDX-License-Identifier: Apache-2.0
// The check of a result file read piece by piece, with what inspection learns on the way.
#include "plugin/commands/testrecord_check.h"

namespace tfd::commands {

namespace {

// A JSON file that holds no results: an empty object or list, blanks aside.
bool isEmptyJSON(std::string_view text) {
  // Blanks between the brackets drop out too, so "[ \n ]" leaves "[]", while "[0]" stays as it is
  // and is not empty.
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  }
  return kept == "{}" || kept == "[]";
}

}  // namespace

FileCheck::FileCheck(Check check, bool inspect) : check_(check), inspect_(inspect) {
  if (check == Check::kXML) xml_.emplace(inspect);
}

bool FileCheck::Feed(std::string_view piece) {
  // fed_ grows only at the end of this call, so until then it is the offset at which the piece
  // starts.
  const bool first = fed_ == 0;
  bool ok = true;
  switch (check_) {
    case Check::kNone:
      break;
    case Check::kXML:
      ok = xml_->Feed(piece);
      break;
    case Check::kJSON:
      ok = json_.Feed(piece);
      if (inspect_) {
        if (!ok) {
          // The fault's offset counts from the start of the file, while position_ takes one inside
          // the piece: with 262144 bytes fed before and a fault at 262150, `at` is 6.
          const size_t at = static_cast<size_t>(json_.FaultOffset() - fed_);
          jsonFault(position_.At(piece, at), first && at == 0 && piece.starts_with(kBOM));
        } else {
          position_.Advance(piece);
        }
        // Only a small file can be an empty object or list.
        if (first && piece.size() <= kSmall) {
          head_.assign(piece);
        } else {
          // A second piece clears what the first left, so head_ holds the whole text or nothing,
          // and nothing does not pass for an empty object or list.
          head_.clear();
        }
      }
      break;
    case Check::kLcov:
      ok = lcov_.Feed(piece);
      break;
  }
  fed_ += piece.size();
  return ok;
}

bool FileCheck::Finish() {
  switch (check_) {
    case Check::kNone:
      return true;
    case Check::kXML:
      return xml_->Finish();
    case Check::kJSON:
      if (!json_.Finish()) {
        // A fault that Feed already recorded keeps its reason and place; a text that fails only
        // here is placed at its end.
        if (inspect_ && reason_.empty()) jsonFault(position_.End(), false);
        return false;
      }
      empty_ = inspect_ && fed_ <= kSmall && isEmptyJSON(head_);
      return true;
    case Check::kLcov:
      if (!lcov_.Finish()) return false;
      empty_ = !lcov_.HasRecords();
      return true;
  }
  return true;
}

// checked.Valid must be set before the call, since it decides whether a reason and place or the
// counts are written.
void FileCheck::Report(CheckedFile& checked) const {
  if (!inspect_) return;
  if (check_ == Check::kXML) {
    const XMLInspection& found = xml_->Inspection();
    if (!checked.Valid) {
      checked.Reason = found.Reason;
      checked.Line = found.Line;
      checked.Column = found.Column;
    } else if (found.JUnit) {
      checked.Tests = found.Tests;
      checked.Empty = found.Tests.Total == 0;
    }
    return;
  }
  if (check_ == Check::kLcov && !checked.Valid) {
    checked.Reason = LcovChecker::FaultReason();
    checked.Line = lcov_.FaultLine();
    checked.Column = lcov_.FaultColumn();
    return;
  }
  if (!checked.Valid) {
    checked.Reason = reason_;
    checked.Line = place_.Line;
    checked.Column = place_.Column;
  }
  checked.Empty = checked.Valid && empty_;
}

void FileCheck::Append(const base::json::TextChecker& joined, const base::TextPosition& position,
                       bool starts_with_lf, uint64_t size) {
  // The joined checker already covers the text before and the part, so it replaces json_;
  // position_ still has to be moved on by the part's own.
  json_ = joined;
  if (inspect_) position_.Append(position, starts_with_lf);
  head_.clear();
  fed_ += size;
}

void FileCheck::Append(const LcovChecker& lcov, uint64_t size) {
  lcov_.Append(lcov);
  fed_ += size;
}

void FileCheck::PartFailed(const LcovChecker& part, CheckedFile& checked) const {
  if (!inspect_) return;
  checked.Reason = LcovChecker::FaultReason();
  checked.Line = lcov_.Lines() + part.FaultLine();
  checked.Column = part.FaultColumn();
}

void FileCheck::PartFailed(const base::json::TextChecker& part, base::TextPosition::Place place,
                           bool starts_with_lf, CheckedFile& checked) const {
  if (!inspect_) return;
  const base::TextPosition::Place whole = position_.Join(place, starts_with_lf);
  checked.Reason = part.FaultReason();
  checked.Line = whole.Line;
  checked.Column = whole.Column;
}

void FileCheck::jsonFault(base::TextPosition::Place place, bool bom) {
  place_ = place;
  reason_ = bom ? "a byte-order mark before the JSON text" : json_.FaultReason();
}

}  // namespace tfd::commands

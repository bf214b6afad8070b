// SPDX-License-Identifier: Apache-2.0
#include "plugin/commands/lcovcheck.h"

#include <gtest/gtest.h>

#include <string>

namespace tfd::commands {
namespace {

// Feeds texts to LcovChecker in pieces of different sizes and compares verdict, records, fault
// line and fault column. The first test holds short texts with their expected answers. The second
// puts faults into a long text and takes the run fed a byte at a time as the reference for the
// larger pieces. Both stop feeding at the first false and call Finish only while every piece
// passed, because the fault position has a meaning only after a failure.
TEST(LcovChecker, AcceptsTracefilesAndNamesTheFirstLineThatIsNone) {
  const struct {
    std::string text;
    bool valid;
    bool records;
    // Left 0 for valid texts, whose line and column are not compared.
    uint64_t line;
    uint64_t column;
  } cases[] = {
      {"", true, false, 0, 0},
      {"\n\n", true, false, 0, 0},
      {"TN:\nSF:/src/a.c\nDA:1,1\nLF:1\nLH:1\nend_of_record\n", true, true, 0, 0},
      {"TN:x\r\nSF:a\r\nend_of_record", true, true, 0, 0},
      {"VER:2\nFNDA:0,f\n", true, false, 0, 0},
      {"SFX:a\nS:b\n", true, false, 0, 0},
      {"<!DOCTYPE html>\n<html>\n", false, false, 1, 1},
      {"TN:\n\nsf:/a.c\n", false, false, 3, 1},
      {"TN:\nSF /a.c\n", false, false, 2, 3},
      {"TN:\rDA\rLF:1", false, false, 2, 3},
      {"end_of_record\nend_of_recordx\n", false, false, 2, 14},
      {"end_of_rec\n", false, false, 1, 11},
      {"\xC3\xA9TN:\n", false, false, 1, 1},
      {"TN:\nLH", false, false, 2, 3},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1UL, 2UL, 1000UL}) {
      LcovChecker checker;
      bool ok = true;
      for (size_t from = 0; ok && from < c.text.size(); from += piece) {
        ok = checker.Feed(std::string_view(c.text).substr(from, piece));
      }
      if (ok) ok = checker.Finish();
      EXPECT_EQ(ok, c.valid) << c.text;
      if (c.valid) {
        EXPECT_EQ(checker.HasRecords(), c.records) << c.text;
      } else {
        EXPECT_EQ(checker.FaultLine(), c.line) << c.text << " piece " << piece;
        EXPECT_EQ(checker.FaultColumn(), c.column) << c.text << " piece " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace tfd::commands

namespace tfd::commands {
namespace {

// What one run came to, compared as a whole: line and column are 0 for a text that passed, lines
// is 0 for one that failed.
struct Answer {
  bool valid;
  bool records;
  uint64_t line;
  uint64_t column;
  uint64_t lines;
  bool operator==(const Answer&) const = default;
};

Answer check(const std::string& text, size_t piece) {
  LcovChecker checker;
  bool ok = true;
  for (size_t from = 0; ok && from < text.size(); from += piece) {
    ok = checker.Feed(std::string_view(text).substr(from, piece));
  }
  if (ok) ok = checker.Finish();
  return {ok, checker.HasRecords(), ok ? 0 : checker.FaultLine(), ok ? 0 : checker.FaultColumn(),
          ok ? checker.Lines() : 0};
}

// Long texts take the 64-byte steps; fed a byte at a time they take the byte-wise ones only.
// Both must answer alike, for a fault at every place of a long text.
TEST(LcovChecker, AnswersAlikeInWholeBlocksAndByteByByte) {
  std::string base;
  for (int n = 0; n < 6; ++n) {
    base += "TN:\nSF:/src/m" + std::to_string(n) + "/f\xC3\xA9.c\n";
    for (int line = 1; line < 9; ++line) {
      base += "DA:" + std::to_string(line * 37) + "," + std::to_string(line % 3) + "\n";
    }
    base +=
        n % 2 == 0 ? "BRDA:1,0,0,1\r\nLF:8\r\nend_of_record\r\n" : "LF:8\nLH:6\nend_of_record\n";
  }
  const std::string faults[] = {"x", "\n", ":", "e", "a:", "\r", "DA", "_"};
  size_t checked = 0;
  for (size_t at = 0; at <= base.size(); at += 3) {
    for (const std::string& fault : faults) {
      const std::string text = base.substr(0, at) + fault + base.substr(at);
      const Answer bytewise = check(text, 1);
      // 64 offers at most one whole block per call, 100 leaves a tail for the byte-wise steps, and
      // 4096 takes the whole text at once.
      for (size_t piece : {64UL, 100UL, 4096UL}) {
        EXPECT_EQ(check(text, piece), bytewise) << "fault " << fault << " at " << at;
      }
      ++checked;
    }
  }
  // The base has 723 bytes, so there are 242 places with eight faults each, 1936 texts; the bound
  // guards against loops that check next to nothing.
  EXPECT_GT(checked, 1000u);
  // No SF: record in the text but one cut by a block's end.
  EXPECT_TRUE(check(std::string(62, '\n') + "SF:a\n", 4096).records);
  // After 63 breaks the S is the last byte of the first block and "F:" opens the next. The blocks
  // look for S and F side by side, so this record is found only if the cut key goes to the
  // byte-wise steps.
  EXPECT_TRUE(check(std::string(63, '\n') + "SF:a\n", 4096).records);
  EXPECT_FALSE(check(std::string(63, '\n') + "SFX:a\n" + std::string(70, '\n'), 4096).records);
}

}  // namespace
}  // namespace tfd::commands

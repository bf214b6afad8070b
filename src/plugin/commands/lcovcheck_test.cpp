#include "plugin/commands/lcovcheck.h"

#include <gtest/gtest.h>

#include <string>

namespace tfd::commands {
namespace {

TEST(LcovChecker, AcceptsTracefilesAndNamesTheFirstLineThatIsNone) {
  const struct {
    std::string text;
    bool valid;
    bool records;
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

// SPDX-License-Identifier: Apache-2.0
// Tests of reading large result files in parts: the cut put where each fallback runs, the road
// the answer took, and answers equal to those of one thread reading the whole file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/os.h"
#include "plugin/commands/testrecord_body.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

namespace fs = std::filesystem;
using testing_support::ChangeByte;
using testing_support::TempDir;

constexpr size_t kLarge = 5u << 20;  // read in two parts

std::thread refuseThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// A JSON array of numbers, one a line, so that ",\n" cuts are everywhere.
std::string numberLines(size_t size) {
  std::string text = "[\n";
  for (int64_t i = 0; text.size() < size; ++i) text += std::to_string(i * 7919) + ",\n";
  return text + "0\n]\n";
}

// A JSON array of strings full of commas, each 43 bytes: element k starts at 1 + 43 * k.
constexpr size_t kStringElement = 43;
std::string commaStrings() {
  std::string text = "[";
  while (text.size() < kLarge) text += "\"" + std::string(40, ',') + "\",";
  return text + "\"\"]";
}
// Right after the first "," inside the string of the element nearest the middle.
uint64_t insideAString(uint64_t size) {
  return 1 + (size / 2 / kStringElement) * kStringElement + 2;
}

// lcov lines, cut after a line break.
std::string lcovLines() {
  std::string text = "SF:a.c\n";
  for (int i = 1; text.size() < kLarge; ++i) text += "DA:" + std::to_string(i) + ",1\n";
  return text + "end_of_record\n";
}

// After the first ",\n" from the middle on: where a cut falls.
uint64_t afterALineBreak(const std::string& text) { return text.find(",\n", text.size() / 2) + 1; }
// After the first `after` from `eighths` eighths of the text on, for each.
std::vector<uint64_t> cutsAfter(const std::string& text, std::string_view after,
                                std::vector<size_t> eighths) {
  std::vector<uint64_t> cuts;
  for (size_t e : eighths) cuts.push_back(text.find(after, text.size() / 8 * e) + after.size());
  return cuts;
}

// A JSON array of numbers, one a CRLF line.
std::string crlfLines() {
  std::string text = "[\r\n";
  for (int64_t i = 0; text.size() < kLarge; ++i) text += std::to_string(i * 7919) + ",\r\n";
  return text + "0\r\n]\r\n";
}

// Replaces the bytes at `at` (counted from the end when negative).
std::string with(std::string text, int64_t at, std::string_view bytes) {
  const size_t from = at < 0 ? text.size() - static_cast<size_t>(-at) : static_cast<size_t>(at);
  text.replace(from, bytes.size(), bytes);
  return text;
}

CutChooser cutAt(std::vector<uint64_t> at) {
  return [at](std::FILE*, uint64_t, Check) { return at; };
}
CutChooser noCut() { return cutAt({}); }

class ReadInPartsTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& text) { return dir_.Write("r.json", text); }

  static CheckedFile Read(const fs::path& path, Check check) {
    base::Result<CheckedFile> checked = ReadAndCheck(path.string(), true, check, true);
    EXPECT_TRUE(checked) << checked.error().text();
    return checked ? *checked : CheckedFile{};
  }
  // The answer of one thread reading the whole file, with no cut.
  static CheckedFile ReadAlone(const fs::path& path, Check check) {
    ScopedThreadStarter none(refuseThread);
    ScopedCutChooser no_cut(noCut());
    CheckedFile alone = Read(path, check);
    EXPECT_TRUE(alone.Road == ReadRoad::kNoThread || alone.Road == ReadRoad::kOnePart);
    return alone;
  }
  static void ExpectSameAnswer(const CheckedFile& got, const CheckedFile& alone) {
    EXPECT_EQ(got.Valid, alone.Valid);
    if (got.Valid) {  // else as far as the reading went
      EXPECT_EQ(got.Size, alone.Size);
    }
    EXPECT_EQ(got.Reason, alone.Reason);
    EXPECT_EQ(got.Line, alone.Line);
    EXPECT_EQ(got.Column, alone.Column);
    EXPECT_EQ(got.StartsWithBOM, alone.StartsWithBOM);
  }
  // What a send streamed, and the error that ended it if one did.
  struct Sent {
    std::string Body;
    std::optional<std::string> Error;
  };
  static Sent Send(const fs::path& path, const CheckedFile& checked, size_t first_read = 64 * 1024,
                   const std::function<void()>& after_first = {}) {
    auto body = std::make_shared<RecordBody>();
    body->Path = path.string();
    body->Checked = checked;
    body->Prefix = "<";
    body->Suffix = ">";
    kit::net::BodyChunkReader reader = NewBodyProducer(body).Open();
    Sent sent;
    std::string buffer(first_read, '\0');
    for (bool first = true;; first = false) {
      base::Result<size_t> got = reader(buffer.data(), buffer.size());
      if (!got) {
        sent.Error = got.error().text();
        return sent;
      }
      if (*got == 0) return sent;
      sent.Body.append(buffer, 0, *got);
      if (first && after_first) after_first();
    }
  }

  TempDir dir_;
};

// Each case names the road its answer took, and the answer is one thread's.
TEST_F(ReadInPartsTest, EachRoadAnswersAsOneThread) {
  const std::string lines = numberLines(kLarge);
  const std::string strings = commaStrings();
  const std::string lcov = lcovLines();
  const std::string crlf = crlfLines();
  // "}" closes the outer array, opened before the cut: only the first part knows it is wrong.
  const std::string nested = "[" + lines.substr(0, lines.size() - 2) + "]}\n";
  struct Case {
    const char* name;
    std::string text;
    Check check;
    CutChooser cut;  // empty: the default cut
    ReadRoad road;
    bool valid;
  };
  const Case cases[] = {
      {"joined", lines, Check::kJSON, {}, ReadRoad::kJoined, true},
      {"a fault before the cut",
       with(lines, 100, "x"),
       Check::kJSON,
       {},
       ReadRoad::kFirstRefused,
       false},
      {"a fault the second part places",
       with(lines, -40, "x"),
       Check::kJSON,
       {},
       ReadRoad::kSecondFault,
       false},
      {"parts that do not join", nested, Check::kJSON, {}, ReadRoad::kJoinRefused, false},
      {"a cut inside a string", strings, Check::kJSON, cutAt({insideAString(strings.size())}),
       ReadRoad::kCutInString, true},
      {"a cut inside a string, a fault after it", with(strings, -1, "x"), Check::kJSON,
       cutAt({insideAString(strings.size())}), ReadRoad::kCutInString, false},
      {"no cut to be had", lines, Check::kJSON, noCut(), ReadRoad::kReadAhead, true},
      // In more than two parts: the road is that of the first part that does not join.
      {"many parts joined", lines, Check::kJSON, cutAt(cutsAfter(lines, ",\n", {1, 3, 4, 6})),
       ReadRoad::kJoined, true},
      {"many parts, the end inside a value", lines.substr(0, lines.size() - 3), Check::kJSON,
       cutAt(cutsAfter(lines, ",\n", {2, 5})), ReadRoad::kJoined, false},
      {"a fault a later part places", with(lines, static_cast<int64_t>(lines.size() / 8 * 5), "x"),
       Check::kJSON, cutAt(cutsAfter(lines, ",\n", {1, 3, 4, 6})), ReadRoad::kSecondFault, false},
      {"a later part that does not join", nested, Check::kJSON,
       cutAt(cutsAfter(lines, ",\n", {1, 3, 6})), ReadRoad::kJoinRefused, false},
      {"a later cut inside a string", strings, Check::kJSON,
       cutAt({cutsAfter(strings, "\",", {2})[0], insideAString(strings.size()),
              cutsAfter(strings, "\",", {6})[0]}),
       ReadRoad::kCutInString, true},
      {"a later cut inside a string, a fault after it", with(strings, -1, "x"), Check::kJSON,
       cutAt({cutsAfter(strings, "\",", {2})[0], insideAString(strings.size())}),
       ReadRoad::kCutInString, false},
      {"cuts between a CR and its LF, joined", crlf, Check::kJSON,
       cutAt(cutsAfter(crlf, ",\r", {1, 3})), ReadRoad::kJoined, true},
      {"cuts between a CR and its LF, a fault after them", with(crlf, -10, "x"), Check::kJSON,
       cutAt(cutsAfter(crlf, ",\r", {1, 3, 6})), ReadRoad::kSecondFault, false},
      {"cuts between a CR and its LF, the end inside a value", crlf.substr(0, crlf.size() - 4),
       Check::kJSON, cutAt(cutsAfter(crlf, ",\r", {1, 3, 6})), ReadRoad::kJoined, false},
      {"lcov joined", lcov, Check::kLcov, {}, ReadRoad::kJoined, true},
      {"lcov, a fault the second part places",
       with(lcov, -30, "\nda:"),
       Check::kLcov,
       {},
       ReadRoad::kSecondFault,
       false},
      {"lcov, a fault a later part places",
       with(lcov, static_cast<int64_t>(lcov.size() / 2), "\nda:"), Check::kLcov,
       cutAt(cutsAfter(lcov, "\n", {1, 3, 4, 6})), ReadRoad::kSecondFault, false},
      {"lcov, a later cut inside a line, a fault after it", with(lcov, -30, "\nda:"), Check::kLcov,
       cutAt({cutsAfter(lcov, "\n", {2})[0], cutsAfter(lcov, "\n", {4})[0] + 2}),
       ReadRoad::kCutInString, false},
      {"no check, cut in the middle", lcov, Check::kNone, {}, ReadRoad::kJoined, true},
      {"XML, read ahead",
       "<r>" + std::string(kLarge, ' ') + "</r>",
       Check::kXML,
       {},
       ReadRoad::kReadAhead,
       true},
      {"small", "[1,\n2]", Check::kJSON, {}, ReadRoad::kOnePart, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = Write(c.text);
    std::optional<ScopedCutChooser> chosen;
    if (c.cut) chosen.emplace(c.cut);
    const CheckedFile got = Read(path, c.check);
    EXPECT_EQ(got.Road, c.road);
    EXPECT_EQ(got.Valid, c.valid);
    if (!c.valid) {
      EXPECT_NE(got.Line, 0u);
    }
    chosen.reset();
    ExpectSameAnswer(got, ReadAlone(path, c.check));
    if (c.valid && c.check != Check::kXML) {
      const Sent sent = Send(path, got);
      EXPECT_EQ(sent.Error, std::nullopt);
      EXPECT_EQ(sent.Body, "<" + base::Base64Encode(c.text) + ">");
    }
  }
}

// Without a second thread, large files are read as small ones: same answer, no cut asked for.
TEST_F(ReadInPartsTest, NoThreadToBeHadReadsOnThisOne) {
  const fs::path path = Write(with(numberLines(kLarge), -40, "x"));
  int cuts = 0;
  ScopedCutChooser counted([&cuts](std::FILE*, uint64_t size, Check) {
    ++cuts;
    return std::vector<uint64_t>{size / 2};
  });
  ScopedThreadStarter none(refuseThread);
  const CheckedFile got = Read(path, Check::kJSON);
  EXPECT_EQ(got.Road, ReadRoad::kNoThread);
  EXPECT_FALSE(got.Valid);
  EXPECT_EQ(cuts, 1);
}

// The file changes between the plan (its size, the cut) and the reading: the answer and the
// send are those of the file as read.
TEST_F(ReadInPartsTest, AFileThatShrankOrGrewBeforeTheReadingIsReadAsItIs) {
  const std::string lines = numberLines(kLarge);
  const std::string small = numberLines(1u << 20);
  const std::string grown = lines + std::string(1u << 20, '\n');
  const std::string shorter = numberLines(3u << 20);  // the same lines, fewer
  struct Case {
    const char* name;
    const std::string& now;
    std::vector<uint64_t> cuts;
    ReadRoad road;
  };
  const Case cases[] = {
      {"shrank below the cut", small, {afterALineBreak(lines)}, ReadRoad::kShrank},
      {"grew past the planned size", grown, {afterALineBreak(lines)}, ReadRoad::kJoined},
      {"shrank inside a middle part", shorter, cutsAfter(lines, ",\n", {1, 6}),
       ReadRoad::kSecondUnread},
      {"grew, in many parts", grown, cutsAfter(lines, ",\n", {1, 2, 6}), ReadRoad::kJoined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = Write(lines);
    ScopedCutChooser changing([&](std::FILE*, uint64_t, Check) {
      std::ofstream(path, std::ios::binary) << c.now;
      return c.cuts;
    });
    const CheckedFile got = Read(path, Check::kJSON);
    EXPECT_EQ(got.Road, c.road);
    EXPECT_TRUE(got.Valid);
    EXPECT_EQ(got.Size, c.now.size());
    const Sent sent = Send(path, got);
    EXPECT_EQ(sent.Error, std::nullopt);
    EXPECT_EQ(sent.Body, "<" + base::Base64Encode(c.now) + ">");
  }
}

// A file changed after its check, before the send or during it, is never sent whole; a change
// of size before the send is seen before a byte of the file goes out.
TEST_F(ReadInPartsTest, AFileChangedAfterItsCheckIsNotSentWhole) {
  const std::string lines = numberLines(kLarge);
  struct Case {
    const char* name;
    bool during;  // else before the send
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"grew before the send", false,
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << " "; }},
      {"shrank before the send", false, [](const fs::path& p) { fs::resize_file(p, 1u << 20); }},
      {"a byte of the first part, during the send", true,
       [](const fs::path& p) { ChangeByte(p, 1u << 20); }},
      {"a byte of the second part, during the send", true,
       [&](const fs::path& p) { ChangeByte(p, lines.size() - 20); }},
      {"shrank during the send", true, [](const fs::path& p) { fs::resize_file(p, 1u << 20); }},
      {"grew during the send", true,
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << " "; }},
  };
  for (const Case& c : cases)
    for (const bool in_parts : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (in_parts ? ", checked in two parts" : ", in one"));
      const fs::path path = Write(lines);
      std::optional<ScopedThreadStarter> none;
      if (!in_parts) none.emplace(refuseThread);
      const CheckedFile checked = Read(path, Check::kJSON);
      none.reset();
      ASSERT_EQ(checked.Road, in_parts ? ReadRoad::kJoined : ReadRoad::kNoThread);
      if (!c.during) c.change(path);
      // A small first read: most of the file is still to be read when it changes.
      const Sent sent = Send(path, checked, 1024, [&] {
        if (c.during) c.change(path);
      });
      EXPECT_EQ(sent.Error, "the file " + base::ShownPath(path.string()) +
                                " changed after it was checked; not sent");
      // Before the send, not even the text before the contents goes out.
      EXPECT_EQ(sent.Body.empty(), !c.during);
    }
}

}  // namespace
}  // namespace tfd::commands

// SPDX-License-Identifier: Apache-2.0
// Reading a result file for its check, and the upload body that streams it as one record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"
#include "kit/net/http_transport.h"
#include "plugin/commands/xmlcheck.h"

namespace tfd::commands {

// kLcov: lcov's tracefile text, checked only when inspecting.
enum class Check { kNone, kXML, kJSON, kLcov };

// Which way reading a file for its check went. No output shows it; tests name the fallback that
// ran by it.
enum class ReadRoad {
  kOnePart,    // on this thread alone: a small file, or a type that is not sent
  kNoThread,   // large, but the system gave no second thread: read as a small one
  kReadAhead,  // in one part, a second thread reading ahead (XML, or no cut to be had)
  kJoined,     // in parts, checked apart and joined
  // In parts, and then (for the first part that does not join):
  kFirstRefused,  // a fault before the cut settled it
  kCutInString,   // what comes before the part does not end between two values (the cut fell
                  // inside a string; for lcov, inside a line): this thread read on past the cut
                  // itself
  kSecondFault,   // the part's check found the file's first fault, and placed it
  kJoinRefused,   // the part does not join (it closes what was opened before otherwise, or
                  // refused where only the whole reading tells the place): this thread read on
                  // to the first fault
  kSecondUnread,  // the part stopped at a read error, or the file ended before the part did:
                  // this thread read on
  kShrank,        // the file ended before the first cut
};

// What reading a file for its check found.
struct CheckedFile {
  bool Valid = true;
  // When inspecting: why and where an invalid file stopped being valid (line and column from 1),
  // whether a report holds no test results, and a JUnit report's test cases.
  std::string Reason;
  uint64_t Line = 0;
  uint64_t Column = 0;
  bool Empty = false;
  std::optional<TestCounts> Tests;
  bool StartsWithBOM = false;
  uint64_t Size = 0;
  // A large file (JSON, lcov, or one with no check) is read in parts on threads of their own,
  // from 0 and from each of PartsFrom, each with its digest: Digest the first part's, PartDigests
  // the others'. A file read in one part has no PartsFrom, and Digest is the whole file's.
  uint64_t Digest = 0;
  std::vector<uint64_t> PartsFrom;
  std::vector<uint64_t> PartDigests;
  ReadRoad Road = ReadRoad::kOnePart;
};

Check CheckFor(const base::Result<std::string_view>& mime);

// Starts a thread that runs `work`, or throws std::system_error as std::thread's constructor does
// when the system gives no thread (a container's pids limit, a small ulimit -u).
using ThreadStarter = std::thread (*)(std::function<void()> work);

// While alive, the threads that read large files are started by `starter` (tests make it fail);
// the one before is restored at destruction.
class ScopedThreadStarter {
 public:
  explicit ScopedThreadStarter(ThreadStarter starter);
  ~ScopedThreadStarter();
  ScopedThreadStarter(const ScopedThreadStarter&) = delete;
  ScopedThreadStarter& operator=(const ScopedThreadStarter&) = delete;

 private:
  ThreadStarter saved_;
};

// Where a large file is cut to be read in parts: the offsets the parts after the first start at,
// ascending, or none to read it in one. `file` is a stream of the file's own, anywhere; `size` is
// the size the reading was planned for. Not asked for XML, whose check cannot start in the
// middle.
using CutChooser =
    std::function<std::vector<uint64_t>(std::FILE* file, uint64_t size, Check check)>;

// While alive, large files are cut where `chooser` says (tests put the cut where a fallback
// runs, or change the file between the plan and the reading); the one before is restored at
// destruction. By default a file is cut in as many parts of about equal size as the machine has
// cores, up to 8: JSON after a "," near each even cut (one followed by a line break or a tab
// when there is one), lcov after a line break near it, a file with no check right there.
class ScopedCutChooser {
 public:
  explicit ScopedCutChooser(CutChooser chooser);
  ~ScopedCutChooser();
  ScopedCutChooser(const ScopedCutChooser&) = delete;
  ScopedCutChooser& operator=(const ScopedCutChooser&) = delete;

 private:
  CutChooser saved_;
};

// Reads the file piece by piece and checks it on the way. Reading stops as soon as the answer is
// settled: after the first piece for a type we do not send (enough to tell a missing file, a
// folder or a file we may not read), at the first byte that makes a document invalid, else at
// the end. A large file is read on several threads; where they cannot be started, it is read on
// this one alone, with the same answer. Fails with the read error. `inspect` asks for the reason,
// the place, the counts and whether a report is empty, all from the same reading.
base::Result<CheckedFile> ReadAndCheck(const std::string& path, bool supported, Check check,
                                       bool inspect = false);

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

// Splits the written record, whose "contents" is still empty, around the place of the Base64.
void SplitAroundContents(const base::json::Object& record, RecordBody& body);

// The upload of the body: its size, and a fresh stream of it for each send.
kit::net::BodyProducer NewBodyProducer(const std::shared_ptr<const RecordBody>& body);

}  // namespace tfd::commands

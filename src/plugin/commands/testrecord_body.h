// Reading a result file for its check, and the upload body that streams it as one record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"
#include "kit/net/http_transport.h"

namespace tfd::commands {

enum class Check { kNone, kXML, kJSON };

// What reading a file for its check found.
struct CheckedFile {
  bool Valid = true;
  bool StartsWithBOM = false;
  uint64_t Size = 0;
  // A large JSON file, or one with no check, is read in two parts on two threads, from 0 and
  // from SecondPartFrom, each with its digest; 0 for a file read in one part, whose digest is
  // Digest.
  uint64_t Digest = 0;
  uint64_t SecondPartFrom = 0;
  uint64_t SecondDigest = 0;
};

Check checkFor(const base::Result<std::string_view>& mime);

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

// Reads the file piece by piece and checks it on the way. Reading stops as soon as the answer is
// settled: after the first piece for a type we do not send (enough to tell a missing file, a
// folder or a file we may not read), at the first byte that makes a document invalid, else at
// the end. A large file is read on two threads; where the second cannot be started, it is read on
// this one alone, with the same answer. Fails with the read error.
base::Result<CheckedFile> readAndCheck(const std::string& path, bool supported, Check check);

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
void splitAroundContents(const base::json::Object& record, RecordBody& body);

// The upload of the body: its size, and a fresh stream of it for each send.
kit::net::BodyProducer bodyProducer(const std::shared_ptr<const RecordBody>& body);

}  // namespace tfd::commands

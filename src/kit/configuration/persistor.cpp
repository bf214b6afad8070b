// SPDX-License-Identifier: Apache-2.0
// One configuration file on disk: load with recovery, damaged-file copies, atomic saves.
#include "kit/configuration/persistor.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/os.h"

namespace kit::configuration {

namespace {

namespace fs = std::filesystem;

base::Error pathErrorOf(std::string_view op, const std::string& path, int error_number) {
  return base::Error::New(base::PathErrorText(op, path, error_number));
}

bool isAccessRefused(int error_number) { return error_number == EACCES || error_number == EPERM; }

std::string parentOf(const std::string& path) {
  std::string parent = base::PathToUTF8(base::PathFromUTF8(path).parent_path());
  return parent.empty() ? "." : parent;
}

base::Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const int64_t n = base::WriteDescriptor(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathErrorOf("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (int e = base::SyncDescriptor(fd)) return pathErrorOf("sync", path, e);
  return {};
}

// Creates `dir` and its missing ancestors, private to the user; 0, or the errno and the folder
// that failed.
int makeDirs(const std::string& dir, std::string& failed_dir) {
  const base::PathKind kind = base::KindOf(dir);
  if (kind == base::PathKind::kDirectory) return 0;
  if (kind != base::PathKind::kMissing) {
    failed_dir = dir;
    return ENOTDIR;
  }
  std::string parent = parentOf(dir);
  if (parent != "." && parent != dir) {
    if (int e = makeDirs(parent, failed_dir)) return e;
  }
  if (int e = base::MakePrivateDirectory(dir); e != 0 && e != EEXIST) {
    failed_dir = dir;
    return e;
  }
  return 0;
}

// How reading the file went.
enum class ReadOutcome { kDecoded, kRefused, kMissingOrUnreadable, kDamaged };

struct ReadResult {
  ReadOutcome outcome;
  base::Error error;
  std::string bytes;  // what the file held, for a damaged file
};

// A configuration file larger than this is not one we wrote; it is refused, not replaced.
constexpr uint64_t kMaxConfigBytes = 16 * base::kMiB;

ReadResult readInto(const std::string& path, DataInterface& data) {
  std::string failed_dir;
  if (int e = makeDirs(parentOf(path), failed_dir)) {
    // A folder that cannot be made counts as a failed read.
    return {isAccessRefused(e) ? ReadOutcome::kRefused : ReadOutcome::kMissingOrUnreadable,
            pathErrorOf("mkdir", failed_dir, e),
            {}};
  }
  int e = 0;
  base::Result<std::string> bytes = base::ReadRegularFile(path, kMaxConfigBytes, &e);
  if (!bytes) {
    // What is there but may not be read, is no file of ours (a FIFO, a device) or is too large
    // is left alone: writing the record back would destroy it.
    const bool refused = isAccessRefused(e) || e == EINVAL || e == EFBIG;
    return {refused ? ReadOutcome::kRefused : ReadOutcome::kMissingOrUnreadable, bytes.error(), {}};
  }
  if (base::Error err = data.Unmarshal(*bytes))
    return {ReadOutcome::kDamaged, err, std::move(*bytes)};
  return {ReadOutcome::kDecoded, {}, {}};
}

// Keeps the bytes of a file we are about to replace under a new name that no other file has;
// `name` receives that name.
base::Error saveAside(const std::string& path, std::string_view bytes, std::string* name) {
  std::string base_name = DamagedCopyPath(path, static_cast<int64_t>(std::time(nullptr)));
  for (int attempt = 1; attempt <= 100; ++attempt) {
    *name = attempt == 1 ? base_name : base_name + "-" + std::to_string(attempt);
    int fd = base::CreateExclusive(*name);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return pathErrorOf("open", *name, errno);
    base::Error err = writeAll(fd, bytes, *name);
    (void)base::CloseDescriptor(fd);
    if (err) (void)base::RemoveFile(*name);
    return err;
  }
  return pathErrorOf("open", base_name, EEXIST);
}

// Replaces `link_or_path` as WriteFileAtomic does. With `aside`, the old bytes are first kept in
// a damaged-file copy next to `link_or_path`, but only once the new content is safely on disk,
// and the copy is removed again when the replacement fails: a write-back that cannot complete
// leaves no copy behind, so runs that keep failing do not pile up copies of the file.
base::Error replaceFile(const std::string& link_or_path, std::string_view bytes,
                        const std::string* aside) {
  if (base::KindOf(link_or_path) == base::PathKind::kDirectory) {
    return pathErrorOf("open", link_or_path, EISDIR);
  }
  // A file kept elsewhere behind a link (a managed dotfile) is replaced where it lives; the
  // rename would otherwise put a plain file in place of the link.
  std::string path = link_or_path;
  std::error_code ec;
  const fs::path native = base::PathFromUTF8(link_or_path);
  if (fs::is_symlink(native, ec)) {
    fs::path target = fs::weakly_canonical(native, ec);
    if (!ec) path = base::PathToUTF8(target);
  }
  std::string dir = parentOf(path);
  // The temporary file is private to the user from its creation, under a name no other process
  // holds, in the same folder so that the rename stays on one file system.
  std::string temp;
  const std::string prefix = "." + base::PathToUTF8(base::PathFromUTF8(path).filename()) + ".tmp-";
  int fd = base::CreateTemporaryIn(dir, prefix, &temp);
  if (fd < 0) return pathErrorOf("create temporary file in", dir, errno);
  base::Error err = writeAll(fd, bytes, path);
  if (int e = base::CloseDescriptor(fd); e != 0 && !err) err = pathErrorOf("close", path, e);
  std::string aside_name;
  if (!err && aside != nullptr) err = saveAside(link_or_path, *aside, &aside_name);
  if (!err) {
    if (int e = base::ReplaceWith(temp, path)) {
      err = pathErrorOf("rename", path, e);
      if (!aside_name.empty()) (void)base::RemoveFile(aside_name);
    }
  }
  if (err) {
    (void)base::RemoveFile(temp);
    return err;
  }
  // Make the rename itself durable; a failure here loses nothing that was already there.
  base::SyncDirectory(dir);
  return {};
}

}  // namespace

bool DiskPersistor::Exists() const { return base::KindOf(path_) != base::PathKind::kMissing; }

base::Error DiskPersistor::Load(DataInterface& data) {
  ReadResult read = readInto(path_, data);
  switch (read.outcome) {
    case ReadOutcome::kDecoded:
      return {};
    case ReadOutcome::kRefused:
      return std::move(read.error);
    case ReadOutcome::kDamaged:
      // The write-back replaces what the user had: it is kept aside on the way. An empty file
      // holds nothing worth keeping.
      if (!read.bytes.empty()) return save(data, &read.bytes);
      break;
    case ReadOutcome::kMissingOrUnreadable:
      break;
  }
  return Save(data);
}

base::Error DiskPersistor::Save(const DataInterface& data) { return save(data, nullptr); }

base::Error DiskPersistor::save(const DataInterface& data, const std::string* aside) {
  base::Result<std::string> bytes = data.Marshal();
  if (!bytes) return bytes.error();
  if (base::Error err = MakeDirs(parentOf(path_))) return err;
  return replaceFile(path_, *bytes, aside);
}

base::Error MakeDirs(const std::string& dir) {
  std::string failed_dir;
  if (int e = makeDirs(dir, failed_dir)) return pathErrorOf("mkdir", failed_dir, e);
  return {};
}

base::Error WriteFileAtomic(const std::string& link_or_path, std::string_view bytes) {
  return replaceFile(link_or_path, bytes, nullptr);
}

std::string DamagedCopyPath(const std::string& path, int64_t unix_seconds) {
  std::tm utc{};
  (void)base::UTCTime(unix_seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return path + ".damaged-" + stamp;
}

std::string IndentJSON(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool just_opened = false;  // an opening bracket whose first member has not come yet
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  for (char c : compact) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (just_opened && c != '}' && c != ']') newline(depth);
    bool closing_empty = just_opened && (c == '}' || c == ']');
    just_opened = false;
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        just_opened = true;
        break;
      case '}':
      case ']':
        --depth;
        if (!closing_empty) newline(depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      case '"':
        in_string = true;
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kit::configuration

// One configuration file on disk: load with recovery, damaged-file copies, atomic saves.
#include "kit/configuration/persistor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

base::Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathErrorOf("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return pathErrorOf("sync", path, errno);
  return {};
}

// Creates `dir` and its missing ancestors (0700); 0, or the errno and the folder that failed.
int makeDirs(const std::string& dir, std::string& failed_dir) {
  struct stat info;
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return 0;
    failed_dir = dir;
    return ENOTDIR;
  }
  std::string parent = fs::path(dir).parent_path().string();
  if (!parent.empty() && parent != dir) {
    if (int e = makeDirs(parent, failed_dir)) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    failed_dir = dir;
    return errno;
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
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return pathErrorOf("open", *name, errno);
    base::Error err = writeAll(fd, bytes, *name);
    ::close(fd);
    if (err) ::unlink(name->c_str());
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
  struct stat info;
  if (::stat(link_or_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return pathErrorOf("open", link_or_path, EISDIR);
  }
  // A file kept elsewhere behind a link (a managed dotfile) is replaced where it lives; the
  // rename would otherwise put a plain file in place of the link.
  std::string path = link_or_path;
  std::error_code ec;
  if (fs::is_symlink(link_or_path, ec)) {
    fs::path target = fs::weakly_canonical(link_or_path, ec);
    if (!ec) path = target.string();
  }
  std::string dir = parentOf(path);
  std::string temp =
      (fs::path(dir) / ("." + fs::path(path).filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp creates the file with mode 0600 under a name no other process holds.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return pathErrorOf("create temporary file in", dir, errno);
  base::Error err = writeAll(fd, bytes, path);
  if (::close(fd) != 0 && !err) err = pathErrorOf("close", path, errno);
  std::string aside_name;
  if (!err && aside != nullptr) err = saveAside(link_or_path, *aside, &aside_name);
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) {
    err = pathErrorOf("rename", path, errno);
    if (!aside_name.empty()) ::unlink(aside_name.c_str());
  }
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  // Make the rename itself durable; a failure here loses nothing that was already there.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace

bool DiskPersistor::Exists() const {
  struct stat info;
  return ::stat(path_.c_str(), &info) == 0;
}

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
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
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

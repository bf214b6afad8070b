// SPDX-License-Identifier: Apache-2.0
// Reading and writing one configuration file: load once with recovery, atomic owner-only saves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kit::configuration {

/// What a record offers its persistor.
class DataInterface {
 public:
  virtual ~DataInterface() = default;
  /// The file's bytes for the record, or an error.
  virtual base::Result<std::string> Marshal() const = 0;
  /// Fills the record from the file's bytes; an error when they are not JSON or hold a value of
  /// the wrong type (what could be decoded is kept).
  virtual base::Error Unmarshal(std::string_view bytes) = 0;
};

/// Keeps one record in one place.
class Persistor {
 public:
  virtual ~Persistor() = default;
  virtual bool Exists() const = 0;
  virtual base::Error Load(DataInterface& data) = 0;
  virtual base::Error Save(const DataInterface& data) = 0;
};

/// The Persistor over one file path.
class DiskPersistor final : public Persistor {
 public:
  explicit DiskPersistor(std::string path) : path_(std::move(path)) {}
  /// True when the file's information can be obtained.
  bool Exists() const override;
  /// Creates the parent folders (0700) and decodes the file into `data`. A refused access, an
  /// entry that is not a regular file (a FIFO, a device) and a file over 16 MiB are returned as
  /// errors and left alone. Any other failure (missing, unreadable, not JSON, a wrong-typed
  /// value) writes `data` as it now stands back to the file and returns that write's outcome; a
  /// file that existed but could not be decoded is copied aside (see DamagedCopyPath) just
  /// before it is replaced. When the copy or the replacement fails, the file is left as it is,
  /// no copy remains, and the failed step's error is returned.
  base::Error Load(DataInterface& data) override;
  /// Writes `data` to the file atomically with mode 0600 (see WriteFileAtomic).
  base::Error Save(const DataInterface& data) override;
  const std::string& path() const { return path_; }

 private:
  base::Error save(const DataInterface& data, const std::string* aside);

  std::string path_;
};

/// Creates `dir` and its missing ancestors with mode 0700. Errors read "mkdir <dir>: <cause>".
base::Error MakeDirs(const std::string& dir);

/// Replaces the content of `path` so that no reader ever sees a torn or empty file: the bytes go
/// to a fresh temporary file (mode 0600) in the same folder, which is flushed to disk and then
/// renamed over `path`. When `path` is a link, the file it leads to is replaced and the link
/// stays. Errors read "<operation> <path>: <cause>"; a temporary file that cannot be made reads
/// "create temporary file in <folder>: <cause>".
base::Error WriteFileAtomic(const std::string& path, std::string_view bytes);

/// The name a damaged file's original bytes are kept under: "<path>.damaged-<UTC time>" with the
/// time as YYYYMMDDTHHMMSSZ, e.g. "config.json.damaged-20240501T123456Z".
std::string DamagedCopyPath(const std::string& path, int64_t unix_seconds);

/// Re-indents compact JSON (as our writers make it) in the form of the configuration files: two
/// blanks per level, "name": value, empty containers as {} and [], no final line break. Member
/// order is kept.
std::string IndentJSON(std::string_view compact);

}  // namespace kit::configuration

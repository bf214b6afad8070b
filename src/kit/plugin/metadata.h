// SPDX-License-Identifier: Apache-2.0
// The records a plug-in describes itself with, and their JSON form for the host tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit::plugin {

/// A version as three numbers.
struct VersionType {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Build = 0;

  /// "Major.Minor.Build", for example "0.3.1".
  std::string String() const;
  friend bool operator==(const VersionType&, const VersionType&) = default;
};

/// The kit's own version, written as SDKVersion into every metadata answer.
inline constexpr VersionType Version{0, 3, 0};

/// The stage of a namespace or command; empty for a released one.
using Stage = std::string;

/// A list that may be absent: absent lists are written as null, empty ones as [].
template <class Item>
using OptionalList = std::optional<std::vector<Item>>;

struct Flag {
  std::string Name;  // "branch, B": long name first, then the one-letter name
  std::string Description;
  bool HasValue = false;
  bool Hidden = false;
};

struct Command {
  std::string Namespace;
  std::string Name;
  /// A single further name, used only when Aliases is empty or absent.
  std::string Alias;
  OptionalList<std::string> Aliases;
  std::string Description;
  std::string Usage;
  OptionalList<Flag> Flags;
  bool Hidden = false;
  kit::plugin::Stage Stage;

  /// Name, then Aliases; or Name, then Alias when Aliases is empty and Alias is not.
  std::vector<std::string> NameAndAliases() const;
};

struct Namespace {
  std::string ParentName;
  std::string Name;
  OptionalList<std::string> Aliases;
  std::string Description;
  kit::plugin::Stage Stage;

  /// Name, then Aliases.
  std::vector<std::string> NameAndAliases() const;
};

struct PluginMetadata {
  std::string Name;
  OptionalList<std::string> Aliases;
  VersionType Version;
  VersionType MinCliVersion;
  OptionalList<Namespace> Namespaces;
  OptionalList<Command> Commands;
  VersionType SDKVersion;
  bool DelegateBashCompletion = false;

  /// Name, then Aliases.
  std::vector<std::string> NameAndAliases() const;
};

/// The metadata as the host reads it: one compact JSON object (no blanks, no line break at the
/// end) with every field present under its own name, in declaration order; versions as
/// {"Major":..,"Minor":..,"Build":..}; absent lists as null, empty ones as [].
std::string EncodeMetadata(const PluginMetadata& metadata);

}  // namespace kit::plugin

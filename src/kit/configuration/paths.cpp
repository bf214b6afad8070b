// SPDX-License-Identifier: Apache-2.0
// The home and configuration directory rules.
#include "kit/configuration/paths.h"

#include <filesystem>
#include <system_error>

#include "base/os.h"
#include "kit/configuration/env.h"

namespace kit::configuration {

namespace fs = std::filesystem;

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  fs::path joined;
  bool any = false;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    joined /= base::PathFromUTF8(element);  // an absolute later element would restart the path
    any = true;
  }
  if (!any) return "";
  std::string clean = base::PathToUTF8(joined.lexically_normal());
  // Clean paths carry no trailing separator, except a lone root.
  while (clean.size() > 1 && fs::path::preferred_separator == clean.back()) clean.pop_back();
  if (clean.empty()) return ".";
  return clean;
}

std::string UserHomeDir() {
  if (std::string home = EnvConfigHome.Get(); !home.empty()) return home;
  std::string drive_path =
      base::GetEnv("HOMEDRIVE").value_or("") + base::GetEnv("HOMEPATH").value_or("");
  if (!drive_path.empty()) return drive_path;
  if (std::string profile = base::GetEnv("USERPROFILE").value_or(""); !profile.empty())
    return profile;
  // Hosts without the Windows variables: the usual home variable, then the account entry.
  if (std::string home = base::GetEnv("HOME").value_or(""); !home.empty()) return home;
  return base::UserHomeFromPasswordDatabase();
}

std::string ConfigDir() {
  if (std::string dir = EnvConfigDir.Get(); !dir.empty()) return dir;
  std::string home = UserHomeDir();
  std::string nimbra = JoinPath({home, ".nimbra"});
  if (FileExists(nimbra)) return nimbra;
  return JoinPath({home, ".cirrane"});
}

bool ConfigDirKnown() { return !EnvConfigDir.Get().empty() || !UserHomeDir().empty(); }

std::string ConfigFilePath() { return JoinPath({ConfigDir(), "config.json"}); }

std::string PluginRepoDir() { return JoinPath({ConfigDir(), "plugins"}); }

std::string PluginDir(std::string_view plugin_name) {
  return JoinPath({PluginRepoDir(), plugin_name});
}

std::string CFConfigDir() { return JoinPath({ConfigDir(), ".cf"}); }

std::string CFConfigFilePath() { return JoinPath({CFConfigDir(), "config.json"}); }

bool FileExists(const std::string& path) {
  // Links are followed: a dangling link has no file information.
  std::error_code ec;
  fs::file_status status = fs::status(base::PathFromUTF8(path), ec);
  return !ec && fs::exists(status);
}

}  // namespace kit::configuration

// SPDX-License-Identifier: Apache-2.0
// Where the host tool keeps its configuration: the home and configuration directory rules.
#pragma once

#include <string>
#include <string_view>

namespace kit::configuration {

/// The home directory: NIMBRA_HOME, CIRRANE_HOME, HOMEDRIVE + HOMEPATH (when not empty),
/// USERPROFILE, HOME, then the password database entry of the current user; "" when none.
std::string UserHomeDir();
/// NIMBRA_CONFIG_HOME unchanged when set; else home/.nimbra when it exists; else home/.cirrane.
/// Creates nothing.
std::string ConfigDir();
/// Whether ConfigDir() names a real place: NIMBRA_CONFIG_HOME is set or a home directory is
/// known. Without either, ConfigDir() would be relative to the working directory.
bool ConfigDirKnown();

/// The configuration error of a run where ConfigDirKnown() is false.
inline constexpr std::string_view kUnknownConfigDirError =
    "no home directory found: set NIMBRA_CONFIG_HOME to the folder for the configuration";

/// ConfigDir()/config.json
std::string ConfigFilePath();
/// ConfigDir()/plugins
std::string PluginRepoDir();
/// ConfigDir()/plugins/<plugin_name>
std::string PluginDir(std::string_view plugin_name);
/// ConfigDir()/.cf
std::string CFConfigDir();
/// ConfigDir()/.cf/config.json
std::string CFConfigFilePath();
/// True when the path's file information can be obtained (file, folder or anything else).
bool FileExists(const std::string& path);

/// Joins the elements with the platform separator, skipping empty ones, and cleans the result
/// ("a//b/./c/../d/" -> "a/b/d"); "" when every element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);

}  // namespace kit::configuration

// SPDX-License-Identifier: Apache-2.0
// The service context, the pipeline environment checks and the required-flag check.
#include "plugin/tfd/context.h"

#include <optional>
#include <ostream>

#include "base/os.h"
#include "build_settings.h"

namespace tfd {
namespace {

// Presence matters here (an empty TFD_NO_AUTO still counts), so absent and empty stay apart.
std::optional<std::string> lookupEnv(const char* name) { return base::GetEnv(name); }

// Lower-cases for the comparison with "dev" and "staging". Besides ASCII, the one character
// whose simple lower-case form is one of their letters is U+0130 (capital I with dot), which
// becomes "i"; every other byte stays and so cannot match.
std::string lowerForEnvironment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == '\xC4' && i + 1 < value.size() && value[i + 1] == '\xB0') {
      out += 'i';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void Context::SetEnv(std::string_view value) {
  std::string lower = lowerForEnvironment(value);
  if (lower == "dev" || lower == "staging") {
    environment_ = lower;
  } else {
    environment_ = "prod";
  }
}

void Context::Print(std::ostream& out) const {
  out << "ToolchainID:  " << ToolchainID << "\n";
  out << "LogicalAppName:  " << LogicalAppName << "\n";
  out << "BuildNumber:  " << BuildNumber << "\n";
  out << "Environment:  " << environment_ << "\n";
}

base::Error ProhibitEnvironmentVariables(const Context& /*context*/) {
  if (lookupEnv("TFD_NO_AUTO")) return {};
  for (const char* name : {"LOGICAL_APP_NAME", "BUILD_PREFIX"}) {
    if (lookupEnv(name)) return base::Error::New(name);
  }
  return {};
}

base::Error ValidateEnvironmentVariables(Context& context) {
  std::optional<std::string> devops_env = lookupEnv("NIMBRA_DEVOPS_ENV");
  context.SetEnv(devops_env.value_or(""));

  std::string toolchain = lookupEnv("TOOLCHAIN_ID").value_or("");
  if (!toolchain.empty()) context.ToolchainID = toolchain;

  std::string qvs_url = lookupEnv("QVS_URL").value_or("");
  if (qvs_url.empty() || devops_env) return {};

  // Later matches override earlier ones: the second development fragment contains the second
  // staging fragment, and listing it last makes such a URL end as "dev".
  struct Fragment {
    const char* text;
    const char* environment;
  };
  const Fragment fragments[] = {
      {settings::kPipelineDevFragment1, "dev"},
      {settings::kPipelineStagingFragment1, "staging"},
      {settings::kPipelineStagingFragment2, "staging"},
      {settings::kPipelineDevFragment2, "dev"},
  };
  for (const Fragment& f : fragments) {
    // A fragment left empty by the build must not match every URL.
    std::string_view text = f.text;
    if (!text.empty() && qvs_url.find(text) != std::string::npos) context.SetEnv(f.environment);
  }

  std::string pipeline_toolchain = lookupEnv("PIPELINE_TOOLCHAIN_ID").value_or("");
  if (context.ToolchainID.empty() && !pipeline_toolchain.empty()) {
    context.ToolchainID = pipeline_toolchain;
  }
  return {};
}

base::Error ValidateArgs(std::span<const std::string_view> required, const FlagLookup& flag) {
  for (std::string_view name : required) {
    if (flag(name).empty()) {
      return base::Error::New("tfd: " + std::string(name) + " flag not specified");
    }
  }
  return {};
}

base::Error ValidateArgs(std::initializer_list<std::string_view> required, const FlagLookup& flag) {
  return ValidateArgs(std::span<const std::string_view>(required.begin(), required.size()), flag);
}

base::Error ValidateArgs(std::span<const std::string_view> required,
                         const base::cli::Context& flags) {
  return ValidateArgs(required, [&flags](std::string_view name) { return flags.String(name); });
}

base::Error ValidateArgs(std::initializer_list<std::string_view> required,
                         const base::cli::Context& flags) {
  return ValidateArgs(std::span<const std::string_view>(required.begin(), required.size()), flags);
}

}  // namespace tfd

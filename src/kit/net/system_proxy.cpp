// SPDX-License-Identifier: Apache-2.0
// The system's proxy setting applied to one URL. Only the static setting is read: a setting that
// leaves the choice to a script (automatic configuration) is not run.
#include "kit/net/system_proxy.h"

#include <cctype>
#include <vector>

namespace kit::net {
namespace {

std::vector<std::string_view> entriesOf(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find_first_of("; \t\r\n,", at);
    if (end == std::string_view::npos) end = list.size();
    if (end > at) entries.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// `pattern` against all of `text`, "*" matching any run, letter case ignored.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool BypassesProxy(std::string_view bypass, std::string_view host) {
  for (std::string_view entry : entriesOf(bypass)) {
    if (entry == "<local>") {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) {
        return true;
      }
    } else if (wildcardMatch(entry, host)) {
      return true;
    }
  }
  return false;
}

std::string SystemProxyFor(std::string_view proxy, std::string_view bypass, std::string_view scheme,
                           std::string_view host) {
  if (BypassesProxy(bypass, host)) return "";
  std::string_view for_all;
  std::string_view for_scheme;
  std::string_view socks;
  for (std::string_view entry : entriesOf(proxy)) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (for_all.empty()) for_all = entry;
      continue;
    }
    std::string name;
    for (char c : entry.substr(0, equals)) name += lower(c);
    const std::string_view value = entry.substr(equals + 1);
    if (value.empty()) continue;
    if (name == scheme && for_scheme.empty()) for_scheme = value;
    if (name == "socks" && socks.empty()) socks = value;
  }
  std::string_view chosen = !for_scheme.empty() ? for_scheme : for_all;
  // A proxy named without a scheme is spoken to in plain HTTP, whatever the request's scheme.
  if (!chosen.empty()) {
    return chosen.find("://") != std::string_view::npos ? std::string(chosen)
                                                        : "http://" + std::string(chosen);
  }
  if (!socks.empty()) return "socks4://" + std::string(socks);
  return "";
}

}  // namespace kit::net

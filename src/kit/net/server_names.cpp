// SPDX-License-Identifier: Apache-2.0
// IP literals in the forms URLs carry them. A name that merely looks numeric ("1.2.3") is a host
// name here: URLs spell every IPv4 address as four decimal parts once parsed.
#include "kit/net/server_names.h"

#include <cstdint>
#include <vector>

namespace kit::net {
namespace {

// Turns an IP literal into its raw address bytes, high byte first, or into nullopt when the text
// is no such literal. IPAddressBytes picks the parser by brackets and colons. For IPv6, ipv6Bytes
// cuts the text at "::", lets readGroups parse both sides and fills the gap with zero groups;
// readGroups in turn uses ipv4Bytes for a dotted tail. The result may contain zero bytes, so its
// length counts, not a terminator.
std::optional<std::string> ipv4Bytes(std::string_view text) {
  std::string bytes;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const size_t start = at;
    unsigned value = 0;
    // Stopping after three digits keeps the value at 999 or less. In "1270.0.0.1" the fourth digit
    // then stands where a dot must be, and the text is refused.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const size_t digits = at - start;
    // A lone "0" passes but "01" does not, as some parsers read a leading zero as octal.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16-bit groups of one side of "::" (or of a whole address without it); an IPv4 tail counts
// as two groups. False on anything malformed.
bool readGroups(std::string_view text, bool last_side, std::vector<uint16_t>& groups) {
  // "::1" has nothing before its gap. An empty whole address also passes here, but fails the
  // caller's count of eight.
  if (text.empty()) return true;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(':', at);
    const std::string_view group = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (end == std::string_view::npos && last_side && group.find('.') != std::string_view::npos) {
      std::optional<std::string> v4 = ipv4Bytes(group);
      if (!v4) return false;
      const auto* b = reinterpret_cast<const unsigned char*>(v4->data());
      groups.push_back(static_cast<uint16_t>(b[0] << 8 | b[1]));
      groups.push_back(static_cast<uint16_t>(b[2] << 8 | b[3]));
      return true;
    }
    // A stray colon at either end, as in "1:", leaves an empty group. Four hex digits at most keep
    // the value within 16 bits.
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      const int digit = hexValue(c);
      if (digit < 0) return false;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<uint16_t>(value));
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

std::optional<std::string> ipv6Bytes(std::string_view text) {
  if (const size_t zone = text.find('%'); zone != std::string_view::npos) {
    text = text.substr(0, zone);
  }
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!readGroups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    // Searching from gap + 1 also catches ":::", where the two pairs overlap.
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!readGroups(text.substr(0, gap), false, head) ||
        !readGroups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7) {
      return std::nullopt;
    }
    // For "fe80::1:2" the head grows from one group to six, and the two of the tail make eight.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  std::string bytes;
  for (uint16_t group : head) {
    bytes += static_cast<char>(group >> 8);
    bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

}  // namespace

std::optional<std::string> IPAddressBytes(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return ipv6Bytes(host.substr(1, host.size() - 2));
  }
  if (host.find(':') != std::string_view::npos) return ipv6Bytes(host);
  return ipv4Bytes(host);
}

}  // namespace kit::net

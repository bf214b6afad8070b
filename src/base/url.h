// SPDX-License-Identifier: Apache-2.0
// URL parsing and writing back, path-segment and query escaping, query parameter sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

/// The user information of a URL, decoded.
struct Userinfo {
  std::string Username;
  std::string Password;
  bool PasswordSet = false;
  /// Re-escaped form: "user" or "user:password" ("@", ":", "/", "?" and others as %XX).
  std::string String() const;
};

/// A parsed URL: scheme://userinfo@host/path?query#fragment, or scheme:opaque.
struct URL {
  std::string Scheme;  // lower case
  std::string Opaque;  // the text after "scheme:" when it does not start with "/"
  std::optional<Userinfo> User;
  std::string Host;         // decoded; port and IPv6 brackets included ("[::1]:8443", "host:")
  std::string Path;         // decoded
  std::string RawPath;      // the typed path, kept only when it differs from the default escaping
  bool OmitHost = false;    // "scheme:/path" (no "//")
  bool ForceQuery = false;  // a lone "?" at the end
  std::string RawQuery;     // verbatim, never checked
  std::string Fragment;     // decoded
  std::string RawFragment;

  /// The canonical text: scheme lower-cased, userinfo re-escaped, host as typed (non-ASCII as
  /// %XX), the path as typed when that is a valid escaping of it, else escaped afresh; query
  /// verbatim ("?" kept when forced); the fragment like the path, a lone "#" dropped.
  std::string String() const;
  /// The path as String() writes it.
  std::string EscapedPath() const;
  /// The fragment as String() writes it (without "#").
  std::string EscapedFragment() const;
  /// The host without port, IPv6 brackets removed, zone kept: "::1", "fe80::1%en0".
  std::string Hostname() const;
  /// The port digits without ":", or "" when there is none (or it is empty).
  std::string Port() const;
};

/// Parses a URL. Fails with "parse \"<input>\": <reason>", the input quoted like %q, for example
/// `parse "://host": missing protocol scheme`. The query is never checked.
Result<URL> ParseURL(std::string_view text);

/// The URL text as messages and traces show it: a user-information part is masked, "user:***@"
/// when it holds a password and "***@" when it is a lone user name (often a token). Works on the
/// text, so a URL that does not parse is masked as well; other text is returned unchanged.
/// "https://u:pw@host/x" -> "https://u:***@host/x", "https://tok@host" -> "https://***@host".
std::string MaskUserinfo(std::string_view url);

/// True for a host name that names this machine's loopback interface: "localhost", any
/// 127.x.x.x address and "::1" (with or without brackets); letter case does not count.
bool IsLoopbackHost(std::string_view host);

/// Escapes one path segment: ASCII letters, digits and "-_.~$&+:=@" stay, every other byte
/// becomes "%" and two upper-case hex digits ("my app/one" -> "my%20app%2Fone").
std::string EscapePathSegment(std::string_view text);

/// Escapes a query component: letters, digits and "-_.~" stay, the blank becomes "+", every
/// other byte "%XX" ("a b&c" -> "a+b%26c").
std::string QueryEscape(std::string_view text);

/// Decodes a query component ("+" is a blank). Fails with `invalid URL escape "%zz"`.
Result<std::string> QueryUnescape(std::string_view text);

/// Query parameters in the order read; a key may repeat.
using QueryValues = std::vector<std::pair<std::string, std::string>>;

/// Splits a raw query at "&" and decodes each "key=value" ("key" alone has an empty value).
/// Empty pairs, pairs holding ";" and pairs with a bad escape are dropped without notice.
QueryValues ParseQuery(std::string_view raw);

/// Replaces every value of `key` by the single `value` (appended when the key is new).
void SetQueryValue(QueryValues& values, std::string_view key, std::string value);

/// "key=value" pairs joined by "&", both escaped with QueryEscape; keys in ascending byte
/// order, the values of one key in their original order. Empty set -> "".
std::string EncodeQuery(const QueryValues& values);

}  // namespace base

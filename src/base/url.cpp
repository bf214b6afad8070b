// SPDX-License-Identifier: Apache-2.0
// URL parsing and writing back, path-segment and query escaping, query parameter sets.
#include "base/url.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"

namespace base {
namespace {

// What an escaped text is part of; each part leaves different bytes unescaped.
enum class Part { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

// Escapes are written in upper case. A typed "%c3" therefore differs from the fresh "%C3", and
// setEncoded then keeps the typed form.
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked `c` with isHex: whatever is no digit and no lower-case letter is
// taken as A to F.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether byte `c` is one of `set`.
bool inSet(unsigned char c, std::string_view set) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Decides for one byte whether escape() writes it as %XX; unescape and validEncoded use the same
// answer to judge typed text. A slash, for example, stays as it is in kPath but becomes %2F in
// kPathSegment. Changing a set here changes both what is written and what is accepted.
bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  // Sub-delimiters, the port colon, IPv6 brackets, and the few characters a host can only hold
  // unescaped (hosts allow %XX for non-ASCII bytes only).
  if ((part == Part::kHost || part == Part::kZone) && inSet(c, "!$&'()*+,;=:[]<>\"")) {
    return false;
  }
  if (inSet(c, "-_.~")) return false;
  if (inSet(c, "$&+,/:;=?@")) {
    // Reserved characters: each part lets a few of them through.
    switch (part) {
      // Only "?" would end the path early; "/" separates segments and has to stay.
      case Part::kPath:
        return c == '?';
      // The text is a single segment, so a slash in it must not split it in two.
      case Part::kPathSegment:
        return inSet(c, "/;,?");
      // These bytes separate the name, the password, the host and what follows, so inside a name
      // or password they need escaping.
      case Part::kUserPassword:
        return inSet(c, "@/?:");
      case Part::kQueryComponent:
        return true;
      case Part::kFragment:
        return false;
      // Only "/", "?" and "@" arrive here for a host or zone; the other reserved characters were
      // let through above.
      case Part::kHost:
      case Part::kZone:
        return true;
    }
  }
  // What is left, such as a blank, "%", control bytes and all bytes from 0x80 up, is escaped in
  // every part; only a fragment lets "!()*" through.
  return !(part == Part::kFragment && inSet(c, "!()*"));
}

std::string escape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A blank becomes "+" in a query. A real plus sign is written as %2B there, so the two stay
    // distinguishable when read back.
    if (c == ' ' && part == Part::kQueryComponent) {
      out += '+';
    } else if (shouldEscape(c, part)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string escapeError(std::string_view text) { return "invalid URL escape " + fmt::Quote(text); }

// Checks and decodes %XX escapes; a host allows escapes of non-ASCII bytes (and %25) only and
// rejects characters a host name cannot hold.
Result<std::string> unescape(std::string_view s, Part part) {
  // The first pass only checks, the second decodes. Because each "%" is known to have two hex
  // digits after the first pass, the second can read s[i + 1] and s[i + 2] without testing the
  // length.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // True also when fewer than two characters follow the "%"; substr then clips, so a text
      // ending in "%4" reports just "%4".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Error::New(escapeError(s.substr(i, 3)));
      }
      const std::string_view seq = s.substr(i, 3);
      // A first digit below 8 means an ASCII byte: "%41" is refused in a host, "%C3" passes.
      if (part == Part::kHost && unhex(s[i + 1]) < 8 && seq != "%25") {
        return Error::New(escapeError(seq));
      }
      // A zone may also escape a blank and any byte that a host could hold unescaped: "%20"
      // passes, "%2F" does not.
      if (part == Part::kZone) {
        const auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (seq != "%25" && v != ' ' && shouldEscape(v, Part::kHost)) {
          return Error::New(escapeError(seq));
        }
      }
      i += 3;
      continue;
    }
    // Unescaped bytes from 0x80 up pass, so a host name typed in UTF-8 is accepted, while a blank
    // or other ASCII byte outside the host set is an error.
    if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && shouldEscape(c, part)) {
      return Error::New("invalid character " + fmt::Quote(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      // Together with the loop's ++i this steps over all three bytes of the escape.
      i += 2;
    } else if (s[i] == '+' && part == Part::kQueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Whether `s` may be written back as typed: only bytes a path or fragment may hold, and
// escapes (already checked to be well formed).
bool validEncoded(std::string_view s, Part part) {
  return std::all_of(s.begin(), s.end(), [part](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // The listed characters are accepted as typed even where escape() would encode them, for
    // example "!" or "[" in a path. A blank is in neither set and makes the text invalid.
    return inSet(c, "!$&'()*+,;=:@[]%") || !shouldEscape(c, part);
  });
}

// Takes the text from the colon on. An empty text and a lone ":" both pass, as does ":80"; "80"
// without a colon and ":x" do not.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "%" is allowed because the escapes are checked later by unescape, and "@" because parseAuthority
// splits at the last one.
bool validUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return isAlnum(c) || inSet(c, "-._:~!$&'()*+,;=%@");
  });
}

bool hasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

std::string invalidPort(std::string_view colon_port) {
  return "invalid port " + fmt::Quote(colon_port) + " after host";
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // IP literal: "[fe80::1]", "[fe80::1%25en0]:80"; the zone may escape more than a host.
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error::New("missing ']' in host");
    // Looking for the port only behind the bracket keeps the colons of the address from being
    // taken for it.
    const std::string_view colon_port = host.substr(close + 1);
    if (!validOptionalPort(colon_port)) return Error::New(invalidPort(colon_port));
    // For "[fe80::1%25en0]:80" the pieces are "[fe80::1", "%25en0" and "]:80". Each is decoded by
    // its own rules and they are joined again to "[fe80::1%en0]:80", so the result keeps brackets
    // and port.
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      Result<std::string> head = unescape(host.substr(0, zone), Part::kHost);
      if (!head) return head;
      Result<std::string> zone_text = unescape(host.substr(zone, close - zone), Part::kZone);
      if (!zone_text) return zone_text;
      Result<std::string> tail = unescape(host.substr(close), Part::kHost);
      if (!tail) return tail;
      return *head + *zone_text + *tail;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!validOptionalPort(colon_port)) return Error::New(invalidPort(colon_port));
  }
  return unescape(host, Part::kHost);
}

// Splits at the last "@", so "u:p@q@host" has the host "host" and the password "p@q". Host is
// stored before the user part is checked; after an error `url` is only partly filled, and ParseURL
// discards it.
Error parseAuthority(std::string_view authority, URL& url) {
  const size_t at = authority.rfind('@');
  Result<std::string> host =
      parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.Host = std::move(*host);
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Error::New("net/url: invalid userinfo");
  Userinfo user;
  // The first colon ends the name: "a:b:c" gives the name "a" and the password "b:c".
  const size_t colon = userinfo.find(':');
  Result<std::string> name = unescape(userinfo.substr(0, colon), Part::kUserPassword);
  if (!name) return name.error();
  user.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    Result<std::string> password = unescape(userinfo.substr(colon + 1), Part::kUserPassword);
    if (!password) return password.error();
    user.Password = std::move(*password);
    // Keeps "u:" (an empty password) apart from "u" (none), so that Userinfo::String can write the
    // colon back.
    user.PasswordSet = true;
  }
  url.User = std::move(user);
  return {};
}

// Splits "scheme:rest". A text that cannot start a scheme has none; ":" first is an error.
Error splitScheme(std::string_view text, std::string& scheme, std::string_view& rest) {
  // Set in advance, so each return without a scheme hands back the whole text.
  rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme starts with a letter, so "1a:b" has none.
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      scheme.assign(text.substr(0, i));
      std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
      });
      rest = text.substr(i + 1);
    }
    // Any other character ends the search: in "a/b:c" the slash comes first, so the later colon
    // marks no scheme.
    return {};
  }
  return {};
}

// Sets a decoded part and keeps the typed form only when the default escaping differs.
Error setEncoded(std::string_view typed, Part part, std::string& decoded, std::string& raw) {
  Result<std::string> value = unescape(typed, part);
  if (!value) return value.error();
  decoded = std::move(*value);
  // "/a%20b" decodes to "/a b" and escapes back to the same text, so nothing more is kept.
  // "/a%2Fb" decodes to "/a/b", which would be written with a plain slash, so the typed form has
  // to be remembered.
  if (escape(decoded, part) == typed) {
    raw.clear();
  } else {
    raw.assign(typed);
  }
  return {};
}

// Everything but the fragment.
Error parseWithoutFragment(std::string_view text, URL& url) {
  if (hasControlByte(text)) return Error::New("net/url: invalid control character in URL");
  // Handled before the general path, which would later be written as "%2A".
  if (text == "*") {
    url.Path = "*";
    return {};
  }
  std::string_view rest;
  if (Error err = splitScheme(text, url.Scheme, rest)) return err;

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.RawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.Scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:x", "example.com:8080").
      url.Opaque.assign(rest);
      return {};
    }
    // Otherwise "a:b" would read back as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error::New("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = parseAuthority(authority, url)) return err;
  } else if (!url.Scheme.empty() && rest.starts_with('/')) {
    url.OmitHost = true;
  }
  return setEncoded(rest, Part::kPath, url.Path, url.RawPath);
}

std::string parseError(std::string_view input, const Error& err) {
  // Masking comes before quoting, so that an address with "://" and a user part is shown with
  // "***" in the message.
  return "parse " + fmt::Quote(MaskUserinfo(input)) + ": " + err.text();
}

// The typed form when it is a valid escaping of the decoded value, else a fresh escaping.
std::string writeBack(const std::string& decoded, const std::string& raw, Part part) {
  // The stored form can be stale when the decoded value was changed after parsing. It is therefore
  // decoded again and used only if it still yields the current value.
  if (!raw.empty() && validEncoded(raw, part)) {
    Result<std::string> value = unescape(raw, part);
    if (value && *value == decoded) return raw;
  }
  return escape(decoded, part);
}

}  // namespace

std::string Userinfo::String() const {
  // Escaping keeps the separators unambiguous: the name "a:b" is written "a%3Ab" and is not split
  // at its colon when read again.
  std::string out = escape(Username, Part::kUserPassword);
  if (PasswordSet) {
    out += ':';
    out += escape(Password, Part::kUserPassword);
  }
  return out;
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, Part::kPath)) {
    Result<std::string> value = unescape(RawPath, Part::kPath);
    if (value && *value == Path) return RawPath;
  }
  // A path that is just "*" must stay bare, whereas escape() would make it "%2A".
  if (Path == "*") return "*";
  return escape(Path, Part::kPath);
}

std::string URL::EscapedFragment() const {
  return writeBack(Fragment, RawFragment, Part::kFragment);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  // An opaque part stands in place of authority and path; query and fragment still follow it.
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) out += "//";
        if (User) {
          out += User->String();
          out += '@';
        }
        // Colon and brackets stay as they are, while the "%" before a zone becomes "%25" again:
        // "[fe80::1%en0]:80" is written as "[fe80::1%25en0]:80".
        out += escape(Host, Part::kHost);
      }
    }
    const std::string path = EscapedPath();
    // Without the added slash the path "a" would run into the host name.
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    // Still empty means no scheme, user or host was written, the one situation where the path
    // starts the text.
    if (out.empty()) {
      // "a:b" as a relative path would read back as a scheme; "./a:b" does not.
      const std::string_view first = std::string_view(path).substr(0, path.find('/'));
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

namespace {

// "host:port" -> host and port; brackets of an IPv6 literal removed.
std::pair<std::string, std::string> splitHostPort(std::string_view host_port) {
  std::string_view host = host_port;
  std::string_view port;
  const size_t colon = host.rfind(':');
  // In "[::1]" the last colon is followed by "1]", which is no port, so the text stays whole and
  // only loses its brackets. "[::1]:80" gives "::1" and "80".
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {std::string(host), std::string(port)};
}

}  // namespace

std::string URL::Hostname() const { return splitHostPort(Host).first; }

std::string URL::Port() const { return splitHostPort(Host).second; }

Result<URL> ParseURL(std::string_view text) {
  // The fragment is cut off first, so a "?" behind the "#" belongs to the fragment and starts no
  // query.
  const size_t hash = text.find('#');
  const std::string_view without_fragment = text.substr(0, hash);
  URL url;
  if (Error err = parseWithoutFragment(without_fragment, url)) {
    return Error::New(parseError(without_fragment, err));
  }
  if (hash == std::string_view::npos) return url;
  const std::string_view fragment = text.substr(hash + 1);
  // Control bytes are refused anywhere in the text, the fragment included.
  if (hasControlByte(fragment)) {
    return Error::New(parseError(text, Error::New("net/url: invalid control character in URL")));
  }
  if (Error err = setEncoded(fragment, Part::kFragment, url.Fragment, url.RawFragment)) {
    return Error::New(parseError(text, err));
  }
  return url;
}

// The result fits into one segment: "a/b c" becomes "a%2Fb%20c".
std::string EscapePathSegment(std::string_view text) { return escape(text, Part::kPathSegment); }

std::string MaskUserinfo(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  const size_t colon = url.substr(authority, at - authority).find(':');
  std::string out(url.substr(0, authority));
  if (colon != std::string_view::npos) out.append(url.substr(authority, colon + 1));
  out += "***";
  out.append(url.substr(at));
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  std::string lower(host);
  // std::tolower is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The IPv6 address is listed with and without brackets because URL::Host keeps them and
  // URL::Hostname() removes them.
  return lower == "localhost" || lower.starts_with("127.") || lower == "[::1]" || lower == "::1";
}

std::string QueryEscape(std::string_view text) { return escape(text, Part::kQueryComponent); }

Result<std::string> QueryUnescape(std::string_view text) {
  return unescape(text, Part::kQueryComponent);
}

// Never fails as a whole: empty pairs, pairs with a ";" and pairs with a malformed escape are
// skipped. "a=1&&b=%zz&c" yields a with "1" and c with an empty value. Order and repeated keys are
// kept.
QueryValues ParseQuery(std::string_view raw) {
  QueryValues values;
  while (!raw.empty()) {
    const size_t amp = raw.find('&');
    const std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" separates, so "a=b=c" has the value "b=c".
    const size_t eq = pair.find('=');
    Result<std::string> key = QueryUnescape(pair.substr(0, eq));
    if (!key) continue;
    Result<std::string> value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    values.emplace_back(std::move(*key), std::move(*value));
  }
  return values;
}

void SetQueryValue(QueryValues& values, std::string_view key, std::string value) {
  // Removes every pair of that key, not just the first; the new pair then goes to the end of the
  // list.
  std::erase_if(values, [key](const auto& pair) { return pair.first == key; });
  values.emplace_back(std::string(key), std::move(value));
}

std::string EncodeQuery(const QueryValues& values) {
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(values.size());
  for (const auto& pair : values) order.push_back(&pair);
  // Sorts pointers, so the caller's list keeps its order. The sort has to be stable for repeated
  // keys: (b,2), (a,1), (b,1) becomes "a=1&b=2&b=1".
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* pair : order) {
    // Works as a test for the first pair because each pair writes at least its "=", even with
    // empty key and value.
    if (!out.empty()) out += '&';
    out += QueryEscape(pair->first);
    out += '=';
    out += QueryEscape(pair->second);
  }
  return out;
}

}  // namespace base

// SPDX-License-Identifier: Apache-2.0
// Tests of the system proxy setting applied to a URL.
#include "kit/net/system_proxy.h"

#include <gtest/gtest.h>

namespace kit::net {
namespace {

// Checks which proxy URL SystemProxyFor derives from a proxy list, a bypass list, a scheme and a
// host, with an empty text standing for a direct connection. The test after it calls BypassesProxy
// directly, for the matching rules that decide first whether a proxy is used at all.
TEST(SystemProxyFor, PicksTheSchemesProxyUnlessTheHostIsAnException) {
  struct Case {
    const char* name;
    const char* proxy;
    const char* bypass;
    const char* scheme;
    const char* host;
    const char* want;
  };
  // With "http=p1:80" an https request goes direct, since an entry for one scheme does not serve
  // another; a socks entry is the fallback. The blank in "*.corp.example; 10.*" is a separator
  // too, so the second pattern still matches.
  const Case cases[] = {
      {"none", "", "", "https", "api.example", ""},
      {"one for all", "proxy:8080", "", "https", "api.example", "http://proxy:8080"},
      {"with a scheme", "https://proxy:8443", "", "https", "api.example", "https://proxy:8443"},
      {"per scheme", "http=p1:80;https=p2:443", "", "https", "api.example", "http://p2:443"},
      {"per scheme, other", "http=p1:80;https=p2:443", "", "http", "api.example", "http://p1:80"},
      {"scheme missing", "http=p1:80", "", "https", "api.example", ""},
      {"scheme missing, socks", "http=p1:80;socks=s:1080", "", "https", "api.example",
       "socks4://s:1080"},
      {"letter case of names", "HTTPS=p2:443", "", "https", "api.example", "http://p2:443"},
      {"bypassed by pattern", "proxy:8080", "*.corp.example;10.*", "https", "svc.corp.example", ""},
      {"bypassed by address", "proxy:8080", "*.corp.example; 10.*", "https", "10.1.2.3", ""},
      {"bypassed, letter case", "proxy:8080", "API.Example", "https", "api.example", ""},
      {"not bypassed", "proxy:8080", "*.corp.example", "https", "corp.example.org",
       "http://proxy:8080"},
      {"local names", "proxy:8080", "<local>", "https", "intranet", ""},
      {"local names, dotted host", "proxy:8080", "<local>", "https", "api.example",
       "http://proxy:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemProxyFor(c.proxy, c.bypass, c.scheme, c.host), c.want);
  }
}

// A pattern has to cover the host from its first to its last character. "a*c*e" fits "abcde", but
// in "abcdef" the f is left over after the e, and letting the last star take more finds no later
// e.
TEST(BypassesProxy, MatchesWildcardsOverTheWholeName) {
  EXPECT_TRUE(BypassesProxy("*", "anything"));
  EXPECT_TRUE(BypassesProxy("a*c*e", "abcde"));
  EXPECT_FALSE(BypassesProxy("a*c*e", "abcdef"));
  EXPECT_FALSE(BypassesProxy("example", "api.example"));
  EXPECT_FALSE(BypassesProxy("", "api.example"));
  // An IPv6 address has no dot either, so the colon is what keeps it from counting as a local
  // name.
  EXPECT_FALSE(BypassesProxy("<local>", "::1"));
}

}  // namespace
}  // namespace kit::net

// SPDX-License-Identifier: Apache-2.0
// Tests of URL parsing, writing back, escaping and query sets.
#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct ParseCase {
  std::string input;
  std::string written;
  std::string scheme;
  std::string host;
  std::string hostname;
};

TEST(ParseURL, WritesBackCanonicalForm) {
  const ParseCase kCases[] = {
      {"https://kelm.example.com", "https://kelm.example.com", "https", "kelm.example.com",
       "kelm.example.com"},
      {"https://kelm.example.com/", "https://kelm.example.com/", "https", "kelm.example.com",
       "kelm.example.com"},
      {"HTTPS://Kelm.Example.COM:8443/api/v1/?x=1&y=%41#frag",
       "https://Kelm.Example.COM:8443/api/v1/?x=1&y=%41#frag", "https", "Kelm.Example.COM:8443",
       "Kelm.Example.COM"},
      {"https://host/a%2Fb/c%41d%2fe", "https://host/a%2Fb/c%41d%2fe", "https", "host", "host"},
      {"https://host/a b", "https://host/a%20b", "https", "host", "host"},
      {"https://host/\xc3\xbc", "https://host/%C3%BC", "https", "host", "host"},
      {"https://host/a%2Fb c", "https://host/a/b%20c", "https", "host", "host"},
      {"https://host/%41 ", "https://host/A%20", "https", "host", "host"},
      {"https://host?q=a b", "https://host?q=a b", "https", "host", "host"},
      {"https://host/?q=%zz", "https://host/?q=%zz", "https", "host", "host"},
      {"https://x@y:z@host/", "https://x%40y:z@host/", "https", "host", "host"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x", "https", "[::1]:8443", "::1"},
      {"https://[fe80::1%25en0]/x", "https://[fe80::1%25en0]/x", "https", "[fe80::1%en0]",
       "fe80::1%en0"},
      {"https://host:/p", "https://host:/p", "https", "host:", "host"},
      {"http://host#", "http://host", "http", "host", "host"},
      {"http://host?", "http://host?", "http", "host", "host"},
      {"http:///path", "http:///path", "http", "", ""},
      {"http:/path", "http:/path", "http", "", ""},
      {"https://\xc3\xbc.example/", "https://%C3%BC.example/", "https", "\xc3\xbc.example",
       "\xc3\xbc.example"},
      {"example.com", "example.com", "", "", ""},
      {"example.com:8080", "example.com:8080", "example.com", "", ""},
      {"", "", "", "", ""},
      {"https://host/a/../b/./c/", "https://host/a/../b/./c/", "https", "host", "host"},
      {"https://host/#a b", "https://host/#a%20b", "https", "host", "host"},
      {"https://host/#x%2Fy", "https://host/#x%2Fy", "https", "host", "host"},
      {"https://::1/", "https://::1/", "https", "::1", ":"},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.input);
    Result<URL> url = ParseURL(c.input);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(url->String(), c.written);
    EXPECT_EQ(url->Scheme, c.scheme);
    EXPECT_EQ(url->Host, c.host);
    EXPECT_EQ(url->Hostname(), c.hostname);
  }
}

TEST(ParseURL, SplitsPartsAndPort) {
  Result<URL> url = ParseURL("https://u:p%40@Host:8443/a%20b?x=1#f%20g");
  ASSERT_TRUE(url);
  ASSERT_TRUE(url->User.has_value());
  EXPECT_EQ(url->User->Username, "u");
  EXPECT_EQ(url->User->Password, "p@");
  EXPECT_EQ(url->Port(), "8443");
  EXPECT_EQ(url->Path, "/a b");
  EXPECT_EQ(url->RawQuery, "x=1");
  EXPECT_EQ(url->Fragment, "f g");
  EXPECT_EQ(ParseURL("https://host:/")->Port(), "");
  EXPECT_EQ(ParseURL("example.com:8080")->Opaque, "8080");
}

TEST(ParseURL, RefusesMalformedInputWithQuotedText) {
  struct Case {
    std::string input;
    std::string error;
  };
  const Case kCases[] = {
      {"127.0.0.1:8080",
       R"(parse "127.0.0.1:8080": first path segment in URL cannot contain colon)"},
      {" https://host/",
       R"(parse " https://host/": first path segment in URL cannot contain colon)"},
      {"h_t://x", R"(parse "h_t://x": first path segment in URL cannot contain colon)"},
      {"://host", R"(parse "://host": missing protocol scheme)"},
      {"https://host/a\nb",
       R"(parse "https://host/a\nb": net/url: invalid control character in URL)"},
      {"https://host/\t", R"(parse "https://host/\t": net/url: invalid control character in URL)"},
      {"https://host/\x7f",
       R"(parse "https://host/\x7f": net/url: invalid control character in URL)"},
      {"https://host/%zz", R"(parse "https://host/%zz": invalid URL escape "%zz")"},
      {"https://host/#%zz", R"(parse "https://host/#%zz": invalid URL escape "%zz")"},
      {"https://host/%", R"(parse "https://host/%": invalid URL escape "%")"},
      {"https://host/%2", R"(parse "https://host/%2": invalid URL escape "%2")"},
      {"https://a b.com/", R"(parse "https://a b.com/": invalid character " " in host name)"},
      {"https://host:abc/", R"(parse "https://host:abc/": invalid port ":abc" after host)"},
      {"https://host:-1", R"(parse "https://host:-1": invalid port ":-1" after host)"},
      {"https://[::1/x", R"(parse "https://[::1/x": missing ']' in host)"},
      {"https://us er@host/", R"(parse "https://***@host/": net/url: invalid userinfo)"},
      {"https://u:p w@host/", R"(parse "https://u:***@host/": net/url: invalid userinfo)"},
      {"https://ho%41st/", R"(parse "https://ho%41st/": invalid URL escape "%41")"},
      // The text before "#" is quoted when that part fails.
      {"https://a b/#x", R"(parse "https://a b/": invalid character " " in host name)"},
      {"https://host/#a\nb",
       R"(parse "https://host/#a\nb": net/url: invalid control character in URL)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    Result<URL> url = ParseURL(c.input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text(), c.error);
  }
}

TEST(ParseURL, WritesBackItsOwnOutputUnchanged) {
  const char* kInputs[] = {"https://host/a b?q#f g",
                           "https://x@y:z@host/",
                           "a%3Ab",
                           "https://[fe80::1%25en0]:80/",
                           "http:/p",
                           "//host/p",
                           "*"};
  for (const char* input : kInputs) {
    SCOPED_TRACE(input);
    const std::string once = ParseURL(input)->String();
    Result<URL> again = ParseURL(once);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->String(), once);
  }
}

TEST(EscapePathSegment, KeepsOnlySegmentSafeBytes) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case kCases[] = {
      {"my app/one", "my%20app%2Fone"},
      {"1.0/rc", "1.0%2Frc"},
      {"a&b=c+d:e@f$g", "a&b=c+d:e@f$g"},
      {"semi;comma,q?h#", "semi%3Bcomma%2Cq%3Fh%23"},
      {"100%", "100%25"},
      {"\xc3\xa9", "%C3%A9"},
      {"!*'()", "%21%2A%27%28%29"},
      {"~tilde_-.", "~tilde_-."},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(EscapePathSegment(c.input), c.want);
  }
}

TEST(QueryEscape, EscapesAllButUnreservedAndTurnsBlankIntoPlus) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case kCases[] = {
      {"my app/one", "my+app%2Fone"},
      {"1.0/rc", "1.0%2Frc"},
      {"a&b=c+d:e@f$g", "a%26b%3Dc%2Bd%3Ae%40f%24g"},
      {"semi;comma,q?h#", "semi%3Bcomma%2Cq%3Fh%23"},
      {"100%", "100%25"},
      {"\xc3\xa9", "%C3%A9"},
      {"!*'()", "%21%2A%27%28%29"},
      {"~tilde_-.", "~tilde_-."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(QueryEscape(c.input), c.want);
    Result<std::string> back = QueryUnescape(QueryEscape(c.input));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.input);
  }
}

TEST(EncodeQuery, ReencodesBaseQueryWithStageNames) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const std::string kStage = "lifecycle_stage_names=unit+test%26x";
  const Case kCases[] = {
      {"", kStage},
      {"b=2&a=1&a=0", "a=1&a=0&b=2&" + kStage},
      {"flag", "flag=&" + kStage},
      {"sp=a+b&e=%20", "e=+&" + kStage + "&sp=a+b"},
      {"k=%zz&a=1", "a=1&" + kStage},
      {"x=1;y=2&a=1", "a=1&" + kStage},
      {"lifecycle_stage_names=old&lifecycle_stage_names=older", kStage},
      {"&&a=1&", "a=1&" + kStage},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    QueryValues values = ParseQuery(c.raw);
    SetQueryValue(values, "lifecycle_stage_names", "unit test&x");
    EXPECT_EQ(EncodeQuery(values), c.want);
  }
}

TEST(EncodeQuery, OrdersKeysByBytesAndKeepsValueOrder) {
  const QueryValues values = {
      {"toolchainId", "t 1"}, {"reportId", "r/2"}, {"B", "x"}, {"a", "2"}, {"a", "1"},
      {"\xc3\xa9", "e"}};
  EXPECT_EQ(EncodeQuery(values), "B=x&a=2&a=1&reportId=r%2F2&toolchainId=t+1&%C3%A9=e");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(MaskUserinfo, HidesPasswordsAndLoneUserParts) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case kCases[] = {
      {"https://user:secret@host/x?y#z", "https://user:***@host/x?y#z"},
      {"https://token@host:8443/api", "https://***@host:8443/api"},
      {"https://a@b:c@host/", "https://a@b:***@host/"},
      {"https://:pw@host", "https://:***@host"},
      {"https://host/path@x", "https://host/path@x"},
      {"https://host?q=a@b", "https://host?q=a@b"},
      {"https://host", "https://host"},
      {"not a url @ all", "not a url @ all"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MaskUserinfo(c.url), c.want) << c.url;
  }
}

TEST(IsLoopbackHost, NamesOnlyThisMachine) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"example.com", "10.0.0.1", "128.0.0.1", "localhost.example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace base

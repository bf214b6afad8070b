// SPDX-License-Identifier: Apache-2.0
// Tests of access-token payload decoding.
#include "kit/configuration/token_info.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

namespace kit::configuration {
namespace {

// base64url without padding, as tokens carry their parts.
std::string urlPart(const std::string& bytes) {
  // For example, the bytes fb ff give "+/8=" and leave as "-_8"; the standard alphabet case below
  // then adds "+/", which the URL alphabet lacks.
  std::string text = base::Base64Encode(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// The header part is real JSON, but the decoder skips it; only the two dots around the payload
// matter to it.
std::string tokenWithPayload(const std::string& payload) {
  return "Bearer " + urlPart(R"({"alg":"none"})") + "." + urlPart(payload) + ".signature";
}

TEST(NewIAMTokenInfo, ReadsEveryPayloadFieldIgnoringLetterCase) {
  // "IAM_ID", "Email" and "QLM" differ in letter case from the names the decoder lists, the last
  // inside the nested object, and "unknown" must be passed over without failing the decoding.
  IAMTokenInfo info = NewIAMTokenInfo(tokenWithPayload(
      R"({"IAM_ID":"iam-1","id":"i","realmid":"r","identifier":"idf","given_name":"Ada",)"
      R"("family_name":"L","name":"Ada L","Email":"ada@example.com",)"
      R"("account":{"bss":"b1","QLM":"q1","valid":true},"sub":"s","sub_type":"ServiceId",)"
      R"("iss":"https://iam","grant_type":"pw","scope":"sc","exp":1700000000,"iat":1699990000,)"
      R"("unknown":[1,2]})"));
  EXPECT_EQ(info.IAMID, "iam-1");
  EXPECT_EQ(info.ID, "i");
  EXPECT_EQ(info.RealmID, "r");
  EXPECT_EQ(info.Identifier, "idf");
  EXPECT_EQ(info.Firstname, "Ada");
  EXPECT_EQ(info.Lastname, "L");
  EXPECT_EQ(info.Fullname, "Ada L");
  EXPECT_EQ(info.UserEmail, "ada@example.com");
  EXPECT_EQ(info.Accounts, (AccountsInfo{"b1", "q1", true}));
  EXPECT_EQ(info.Subject, "s");
  EXPECT_EQ(info.SubjectType, "ServiceId");
  EXPECT_EQ(info.Issuer, "https://iam");
  EXPECT_EQ(info.GrantType, "pw");
  EXPECT_EQ(info.Scope, "sc");
  EXPECT_EQ(info.Expiry, 1700000000);
  EXPECT_EQ(info.IssueAt, 1699990000);
}

TEST(NewUAATokenInfo, ReadsEveryPayloadField) {
  UAATokenInfo info = NewUAATokenInfo(tokenWithPayload(
      R"({"user_name":"ada","email":"ada@example.com","user_id":"g-1","exp":2,"iat":1})"));
  // The braces list the members in declaration order, so reordering the fields of UAATokenInfo
  // would break this line.
  EXPECT_EQ(info, (UAATokenInfo{"ada", "ada@example.com", "g-1", 2, 1}));
}

TEST(NewIAMTokenInfo, AnyDecodingFailureEmptiesEveryField) {
  const std::string good_payload = urlPart(R"({"email":"a@b.c","exp":5})");
  // Both decoders run on every case, so a faulty member is one that both read: email, exp or iat.
  // The padded case works because the 25-byte payload encodes with two '=' at the end. 1e3 is
  // refused although its value is a whole number.
  const struct {
    const char* name;
    std::string token;
  } kCases[] = {
      {"two parts", "Bearer head." + good_payload},
      {"no dots", "Bearer token"},
      {"empty", ""},
      {"padding in the payload", "h." + base::Base64Encode(R"({"email":"a@b.c","exp":5})") + ".s"},
      {"standard alphabet", "h." + urlPart("\xfb\xff") + "+/.s"},
      {"fractional exp", tokenWithPayload(R"({"email":"a@b.c","exp":1.5})")},
      {"exponent exp", tokenWithPayload(R"({"email":"a@b.c","exp":1e3})")},
      {"textual iat", tokenWithPayload(R"({"email":"a@b.c","iat":"123"})")},
      {"wrong-typed email", tokenWithPayload(R"({"sub":"s","email":5})")},
      {"not JSON", tokenWithPayload(R"({"email":"a@b.c")")},
      {"a list", tokenWithPayload(R"([{"email":"a@b.c"}])")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Comparing whole records catches a partial result: in the 1.5 case the valid email must be
    // gone as well.
    EXPECT_EQ(NewIAMTokenInfo(c.token), IAMTokenInfo{});
    EXPECT_EQ(NewUAATokenInfo(c.token), UAATokenInfo{});
  }
  // The vectors above fail only for the reason named: the same payload decodes when well formed.
  EXPECT_EQ(NewIAMTokenInfo("h." + good_payload + ".s").UserEmail, "a@b.c");
}

}  // namespace
}  // namespace kit::configuration

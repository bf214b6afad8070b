// SPDX-License-Identifier: Apache-2.0
// Decoding access-token payloads.
#include "kit/configuration/token_info.h"

#include <optional>

#include "base/base64.h"
#include "base/json.h"

namespace kit::configuration {

namespace json = base::json;

namespace {

// The payload bytes, or nullopt when the token has none that decodes.
std::optional<std::string> decodeAccessToken(std::string_view token) {
  // No scheme word is stripped: "Bearer " simply belongs to the first part, which is skipped. In
  // "Bearer h.abc.sig" the dots are at 8 and 12, so the payload starts at 9 and is 12 - 8 - 1 = 3
  // characters long.
  size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  size_t second_dot = token.find('.', first_dot + 1);
  // A token with one dot is refused even if its second part would decode; dots after the second
  // are not looked at.
  if (second_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
  base::Result<std::string> bytes = base::Base64URLDecode(payload);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

IAMTokenInfo NewIAMTokenInfo(std::string_view token) {
  std::optional<std::string> payload = decodeAccessToken(token);
  if (!payload) return {};
  IAMTokenInfo info;
  // Reports success as true, the reverse of a base::Error, which tests true on failure; hence the
  // negation. An "account" that is not an object counts as a failure.
  auto read_accounts = [&info](const json::Value& v) {
    if (!v.is_object()) return false;
    return !json::RecordDecoder("AccountsInfo")
                .Text("bss", &info.Accounts.AccountID)
                .Text("qlm", &info.Accounts.QLMAccountID)
                .Boolean("valid", &info.Accounts.Valid)
                .DecodeObject(v.as_object());
  };
  // The decoder writes straight into info, and one wrong-typed member, nested ones included, makes
  // the whole decoding fail.
  base::Error err = json::RecordDecoder("IAMTokenInfo")
                        .Text("iam_id", &info.IAMID)
                        .Text("id", &info.ID)
                        .Text("realmid", &info.RealmID)
                        .Text("identifier", &info.Identifier)
                        .Text("given_name", &info.Firstname)
                        .Text("family_name", &info.Lastname)
                        .Text("name", &info.Fullname)
                        .Text("email", &info.UserEmail)
                        .Custom("account", read_accounts)
                        .Text("sub", &info.Subject)
                        .Text("sub_type", &info.SubjectType)
                        .Text("iss", &info.Issuer)
                        .Text("grant_type", &info.GrantType)
                        .Text("scope", &info.Scope)
                        .Integer("exp", &info.Expiry)
                        .Integer("iat", &info.IssueAt)
                        .Decode(*payload);
  // Members read before the failure may already be in info, so a new empty record is returned
  // instead.
  if (err) return {};
  return info;
}

UAATokenInfo NewUAATokenInfo(std::string_view token) {
  std::optional<std::string> payload = decodeAccessToken(token);
  if (!payload) return {};
  UAATokenInfo info;
  // Takes the same path as the identity token with fewer members; keys it does not list, such as
  // "sub", do not matter.
  base::Error err = json::RecordDecoder("UAATokenInfo")
                        .Text("user_name", &info.Username)
                        .Text("email", &info.Email)
                        .Text("user_id", &info.UserGUID)
                        .Integer("exp", &info.Expiry)
                        .Integer("iat", &info.IssueAt)
                        .Decode(*payload);
  if (err) return {};
  return info;
}

}  // namespace kit::configuration

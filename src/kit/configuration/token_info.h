// SPDX-License-Identifier: Apache-2.0
// The fields read from an access token's payload. Signature and expiry are never checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit::configuration {

/// Seconds since the Unix epoch, as a token's "exp" and "iat" hold them.
using UnixTime = int64_t;

/// The "account" object of an identity token.
struct AccountsInfo {
  std::string AccountID;     // "bss"
  std::string QLMAccountID;  // "qlm"
  bool Valid = false;        // "valid"
  friend bool operator==(const AccountsInfo&, const AccountsInfo&) = default;
};

/// The payload of an identity (IAM) access token.
struct IAMTokenInfo {
  std::string IAMID;        // "iam_id"
  std::string ID;           // "id"
  std::string RealmID;      // "realmid"
  std::string Identifier;   // "identifier"
  std::string Firstname;    // "given_name"
  std::string Lastname;     // "family_name"
  std::string Fullname;     // "name"
  std::string UserEmail;    // "email"
  AccountsInfo Accounts;    // "account"
  std::string Subject;      // "sub"
  std::string SubjectType;  // "sub_type"
  std::string Issuer;       // "iss"
  std::string GrantType;    // "grant_type"
  std::string Scope;        // "scope"
  UnixTime Expiry = 0;      // "exp"
  UnixTime IssueAt = 0;     // "iat"
  friend bool operator==(const IAMTokenInfo&, const IAMTokenInfo&) = default;
};

/// The payload of a Cloud Foundry (UAA) access token.
struct UAATokenInfo {
  std::string Username;  // "user_name"
  std::string Email;     // "email"
  std::string UserGUID;  // "user_id"
  UnixTime Expiry = 0;   // "exp"
  UnixTime IssueAt = 0;  // "iat"
  friend bool operator==(const UAATokenInfo&, const UAATokenInfo&) = default;
};

/// Reads the payload of a stored token ("bearer <header>.<payload>.<signature>"): the second
/// dot-separated part, base64url without padding, as a JSON object with case-insensitive keys
/// and integer "exp"/"iat". Fewer than three parts, any decoding failure, or a wrong-typed
/// member give a record with every field empty; there is never a partial result.
IAMTokenInfo NewIAMTokenInfo(std::string_view token);
UAATokenInfo NewUAATokenInfo(std::string_view token);

}  // namespace kit::configuration

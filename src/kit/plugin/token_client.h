// SPDX-License-Identifier: Apache-2.0
// The kit's token clients: exchange a refresh token for a new access token (identity and Cloud
// Foundry token services). Nothing on the plug-in's own road calls them.
#pragma once

#include <string>

#include "base/error.h"

namespace kit::plugin {

/// A token service's answer.
struct TokenGrant {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
};

/// POSTs the refresh-token grant as a form ("grant_type=refresh_token&refresh_token=...") to
/// `token_url` through the current transport (its time limit, proxies and trusted roots), with
/// the client credentials as Basic authorisation, and reads the JSON answer's "access_token",
/// "refresh_token" and "token_type". Errors:
///   "token request failed: <transport failure>" (no answer within the time limit, and the like)
///   "token request failed: status <code>[: <error>[: <error_description>]]" (non-2xx answers)
///   "token request failed: the answer holds no access token"
/// No token appears in any error text.
base::Result<TokenGrant> RequestRefreshGrant(const std::string& token_url,
                                             const std::string& client_id,
                                             const std::string& client_secret,
                                             const std::string& refresh_token);

/// The identity service: `endpoint` + "/identity/token" with the kit's identity client.
base::Result<TokenGrant> RefreshIAMGrant(const std::string& endpoint,
                                         const std::string& refresh_token);
/// The Cloud Foundry UAA: `authorization_endpoint` + "/oauth/token" with the kit's Cloud Foundry
/// client and an empty secret.
base::Result<TokenGrant> RefreshUAAGrant(const std::string& authorization_endpoint,
                                         const std::string& refresh_token);

}  // namespace kit::plugin

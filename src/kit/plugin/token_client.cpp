// SPDX-License-Identifier: Apache-2.0
// The kit's token clients, over the process's HTTP transport.
#include "kit/plugin/token_client.h"

#include <utility>

#include "base/base64.h"
#include "base/json.h"
#include "base/url.h"
#include "build_settings.h"
#include "kit/net/http_transport.h"

namespace kit::plugin {

namespace {

// Absent members and members that are not strings both read as empty text, so callers need just
// one test. An "error" of 5, for example, adds nothing to the message.
std::string memberText(const base::json::Value& body, std::string_view key) {
  const base::json::Value* member = body.Find(key);
  return member != nullptr && member->is_string() ? member->as_string() : "";
}

// The three failure paths of RequestRefreshGrant pass through here, which keeps their prefix
// identical.
base::Error failure(const std::string& cause) {
  return base::Error::New("token request failed: " + cause);
}

}  // namespace

// Success takes an answer, then a 2xx status, then a non-empty access token, checked in that
// order. The refresh token and type may come back empty.
base::Result<TokenGrant> RequestRefreshGrant(const std::string& token_url,
                                             const std::string& client_id,
                                             const std::string& client_secret,
                                             const std::string& refresh_token) {
  // Unescaped, a "&" in the token would start a new form field and a "+" would be read as a space.
  const std::string form =
      "grant_type=refresh_token&refresh_token=" + base::QueryEscape(refresh_token);
  const std::string authorization = "Basic " + base::Base64Encode(client_id + ":" + client_secret);
  net::TransportRequest request;
  request.Method = "POST";
  request.URL = token_url;
  request.Authorization = authorization;
  request.ContentType = "application/x-www-form-urlencoded";
  request.Accept = "application/json";
  request.Body = form;
  base::Result<net::TransportResponse> sent = net::CurrentTransport().Send(request);
  // Only a missing answer ends here; an HTTP error status arrives as an ordinary response and is
  // judged below.
  if (!sent) return failure(sent.error().text());
  const int status = sent->Status;

  // Parsed before the status is judged, since refusals can carry JSON too. A body that does not
  // parse becomes an empty value: "<html>" with 503 yields just "status 503", and with 200 it ends
  // as a missing access token.
  base::Result<base::json::Value> answer = base::json::Parse(sent->Body);
  base::json::Value decoded = answer ? std::move(*answer) : base::json::Value();
  if (status < 200 || status > 299) {
    std::string cause = "status " + std::to_string(status);
    // The description is added only after an error code: 400 with "invalid_grant" and "expired"
    // gives "status 400: invalid_grant: expired".
    if (std::string error = memberText(decoded, "error"); !error.empty()) {
      cause += ": " + error;
      std::string description = memberText(decoded, "error_description");
      if (!description.empty()) cause += ": " + description;
    }
    return failure(cause);
  }
  // The values follow the field order of TokenGrant; all three are strings, so a swap would still
  // compile.
  TokenGrant grant{memberText(decoded, "access_token"), memberText(decoded, "refresh_token"),
                   memberText(decoded, "token_type")};
  if (grant.AccessToken.empty()) return failure("the answer holds no access token");
  return grant;
}

base::Result<TokenGrant> RefreshIAMGrant(const std::string& endpoint,
                                         const std::string& refresh_token) {
  // The path is appended as it stands, so the endpoint is expected without a trailing slash.
  return RequestRefreshGrant(endpoint + "/identity/token", settings::kIAMClientID,
                             settings::kIAMClientSecret, refresh_token);
}

base::Result<TokenGrant> RefreshUAAGrant(const std::string& authorization_endpoint,
                                         const std::string& refresh_token) {
  return RequestRefreshGrant(authorization_endpoint + "/oauth/token", settings::kUAAClientID, "",
                             refresh_token);
}

}  // namespace kit::plugin

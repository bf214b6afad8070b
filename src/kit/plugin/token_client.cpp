// The kit's token clients over libcurl.
#include "kit/plugin/token_client.h"

#include <curl/curl.h>

#include <memory>

#include "base/json.h"
#include "build_settings.h"

namespace kit::plugin {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string escapeForm(CURL* curl, const std::string& text) {
  char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  if (escaped == nullptr) return "";
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

std::string memberText(const base::json::Value& body, std::string_view key) {
  const base::json::Value* member = body.Find(key);
  return member != nullptr && member->is_string() ? member->as_string() : "";
}

base::Error failure(const std::string& cause) {
  return base::Error::New("token request failed: " + cause);
}

}  // namespace

base::Result<TokenGrant> RequestRefreshGrant(const std::string& token_url,
                                             const std::string& client_id,
                                             const std::string& client_secret,
                                             const std::string& refresh_token) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return failure("cannot start an HTTP client");
  CURL* c = curl.get();
  std::string form = "grant_type=refresh_token&refresh_token=" + escapeForm(c, refresh_token);
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Accept: application/json"));
  headers.reset(
      curl_slist_append(headers.release(), "Content-Type: application/x-www-form-urlencoded"));
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, token_url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(c, CURLOPT_USERNAME, client_id.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, client_secret.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) return failure(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  base::Result<base::json::Value> answer = base::json::Parse(body);
  base::json::Value decoded = answer ? std::move(*answer) : base::json::Value();
  if (status < 200 || status > 299) {
    std::string cause = "status " + std::to_string(status);
    if (std::string error = memberText(decoded, "error"); !error.empty()) {
      cause += ": " + error;
      std::string description = memberText(decoded, "error_description");
      if (!description.empty()) cause += ": " + description;
    }
    return failure(cause);
  }
  TokenGrant grant{memberText(decoded, "access_token"), memberText(decoded, "refresh_token"),
                   memberText(decoded, "token_type")};
  if (grant.AccessToken.empty()) return failure("the answer holds no access token");
  return grant;
}

base::Result<TokenGrant> RefreshIAMGrant(const std::string& endpoint,
                                         const std::string& refresh_token) {
  return RequestRefreshGrant(endpoint + "/identity/token", settings::kIAMClientID,
                             settings::kIAMClientSecret, refresh_token);
}

base::Result<TokenGrant> RefreshUAAGrant(const std::string& authorization_endpoint,
                                         const std::string& refresh_token) {
  return RequestRefreshGrant(authorization_endpoint + "/oauth/token", settings::kUAAClientID, "",
                             refresh_token);
}

}  // namespace kit::plugin

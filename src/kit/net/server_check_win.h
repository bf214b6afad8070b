// SPDX-License-Identifier: Apache-2.0
// The transport's Windows part. libcurl speaks TLS through Schannel there, but the decision
// whether a server is the one asked for is ours, made after the handshake and before the first
// byte of a request leaves: the chain must reach a trusted root with no error at all, and the
// certificate must name the host (IP addresses compared by us, host names by the system's SSL
// policy). Schannel's own check is switched off, since it cannot trust the extra roots and, under
// some emulations of Windows, checks nothing.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace kit::net {

/// What the check of one transfer works with, and what it found.
struct ServerCheck {
  std::string Host;  ///< as the URL names it (IPv6 brackets allowed)
  bool TLS = false;  ///< an https URL: there is a server certificate to check
  /// Roots used instead of the system's (SSL_CERT_FILE's), DER; RootsFile names their file.
  bool RootsNamed = false;
  std::string RootsFile;
  /// Certificates trusted as roots besides the system's (or the named ones), DER.
  std::vector<std::string> ExtraRoots;
  /// When not null, counts the sends of the transfer and refuses a second one.
  int* Sends = nullptr;
  /// The transfer's handle (the callback is not told it); set by InstallServerCheck.
  CURL* Curl = nullptr;
  /// Why the server was refused; "" when it was not (or the request was refused for another
  /// reason). Text as an error message shows it after the URL.
  std::string Failure;
};

/// Makes `check` the judge of every server `curl` talks to during the next transfer. `check`
/// must outlive the transfer.
void InstallServerCheck(CURL* curl, ServerCheck& check);

/// The check's verdict on a server that presents `chain` (DER: its certificate first, then the
/// certificates it sent along) for `check.Host`, with `check`'s roots: "" when the server is
/// trusted, else why not (as ServerCheck::Failure).
std::string JudgeServerChain(const std::vector<std::string>& chain, const ServerCheck& check);

/// Whether `der` is exactly one X.509 certificate, as the system's decoder reads it.
bool IsWholeCertificate(const std::string& der);

/// Runs the transfer `curl` is set up for to its end, as curl_easy_perform does, on `multi`
/// (which keeps the connections for the next one), waiting for the socket with select().
/// libcurl's own wait asks for FD_WRITE through WSAEventSelect, and an emulation of Windows that
/// never signals it again once a poll found the socket full (wine's, at least up to 8.0) leaves
/// a large upload to a slow reader waiting until its time runs out.
CURLcode PerformWaitingBySelect(CURLM* multi, CURL* curl);

/// Points `curl` at the system's proxy for a request to `host` over `scheme`, unless the
/// environment names a proxy (libcurl reads those itself) or the setting exempts the host.
void UseSystemProxy(CURL* curl, std::string_view scheme, std::string_view host);

}  // namespace kit::net

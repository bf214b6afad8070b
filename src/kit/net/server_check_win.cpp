// SPDX-License-Identifier: Apache-2.0
// The server check on Windows: chains built by the system's chain engine, the result judged by
// us, and the error texts worded as the OpenSSL-based transport words them, so that a refused
// server reads the same on every platform.
#include "kit/net/server_check_win.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <winhttp.h>
// clang-format on

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os.h"
#include "kit/net/http_transport.h"
#include "kit/net/server_names.h"
#include "kit/net/system_proxy.h"
#include "kit/trace/trace.h"

#if LIBCURL_VERSION_NUM < 0x075000
#error "the server check needs libcurl 7.80.0 or later (CURLOPT_PREREQFUNCTION)"
#endif

namespace kit::net {
namespace {

// ---- handles ---------------------------------------------------------------------------------

struct CertFree {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
struct StoreClose {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct EngineFree {
  void operator()(void* engine) const {
    CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(engine));
  }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;
using Store = std::unique_ptr<void, StoreClose>;
using Engine = std::unique_ptr<void, EngineFree>;

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

Cert decode(const std::string& der) {
  return Cert(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der.data()),
                                           static_cast<DWORD>(der.size())));
}

// ---- the chain -------------------------------------------------------------------------------

constexpr const char* kProblem = "SSL certificate problem: ";

// A chain engine whose only trusted roots are `roots` (DER); null when none of them decodes.
Engine exclusiveEngine(const std::vector<std::string>& roots) {
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return nullptr;
  bool any = false;
  for (const std::string& der : roots) {
    Cert cert = decode(der);
    if (cert && CertAddCertificateContextToStore(store.get(), cert.get(),
                                                 CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      any = true;
    }
  }
  if (!any) return nullptr;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = store.get();
  // A CA that is not self-signed may be given as a root too, as the OpenSSL-based transport
  // takes it.
  config.dwExclusiveFlags = CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG;
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) return nullptr;
  return Engine(engine);  // the engine holds its own reference to the store
}

// The chain of `cert` under `engine` (null: the system's roots), its issuers looked for among
// `more` (at least the certificates the server sent), for a TLS server, without revocation
// checks.
Chain chainOf(HCERTCHAINENGINE engine, const CERT_CONTEXT* cert, HCERTSTORE more) {
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine, cert, nullptr, more, &para, 0, nullptr, &chain)) {
    return nullptr;
  }
  return Chain(chain);
}

bool reachesTrustedRoot(DWORD status) {
  return (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
}

// The first problem of a chain, as OpenSSL names it: a chain that cannot be completed first,
// then signatures, validity times and the purpose.
std::string chainProblem(const CERT_CHAIN_CONTEXT& chain, DWORD status) {
  const CERT_SIMPLE_CHAIN* simple = chain.cChain > 0 ? chain.rgpChain[0] : nullptr;
  const DWORD length = simple != nullptr ? simple->cElement : 0;
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "unable to get local issuer certificate";
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
    return length <= 1 ? "self-signed certificate" : "self-signed certificate in certificate chain";
  }
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature failure";
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
    for (DWORD i = 0; i < length; ++i) {
      const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
      if ((element->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) == 0) continue;
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      return CompareFileTime(&now, &element->pCertContext->pCertInfo->NotBefore) < 0
                 ? "certificate is not yet valid"
                 : "certificate has expired";
    }
    return "certificate has expired";
  }
  if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (status & (CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE)) {
    return "unsupported certificate purpose";
  }
  if (status & (CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_INVALID_EXTENSION)) {
    return "invalid CA certificate";
  }
  if (status & (CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT |
                CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT)) {
    return "permitted subtree violation";
  }
  if (status & CERT_TRUST_IS_CYCLIC) return "unable to get local issuer certificate";
  char code[16];
  wsprintfA(code, "%08lx", static_cast<unsigned long>(status));
  return std::string("unable to verify the certificate chain (status 0x") + code + ")";
}

// ---- names -----------------------------------------------------------------------------------

// The subjectAltName entries of `cert` that name a server, and whether there are any.
struct AltNames {
  bool any = false;
  std::vector<std::string> addresses;  // iPAddress entries, raw bytes
};

AltNames altNamesOf(const CERT_CONTEXT* cert) {
  AltNames names;
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return names;
  CERT_ALT_NAME_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                           &size)) {
    return names;
  }
  for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) names.any = true;
    if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      names.any = true;
      names.addresses.emplace_back(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                                   entry.IPAddress.cbData);
    }
  }
  LocalFree(decoded);
  return names;
}

std::string commonNameOf(const CERT_CONTEXT* cert) {
  char oid[] = szOID_COMMON_NAME;
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  if (n <= 1) return "";
  std::wstring name(n, L'\0');
  CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), n);
  return narrow(name.c_str());
}

std::string nameMismatch(const CERT_CONTEXT* cert, const AltNames& names,
                         std::string_view shown_host) {
  if (names.any) {
    return "SSL: no alternative certificate subject name matches target host name '" +
           std::string(shown_host) + "'";
  }
  return "SSL: certificate subject name '" + commonNameOf(cert) +
         "' does not match target host name '" + std::string(shown_host) + "'";
}

// Whether the server certificate names `host`; the text of the mismatch when it does not.
std::string nameProblem(const CERT_CHAIN_CONTEXT& chain, const CERT_CONTEXT* cert,
                        std::string_view host, bool own_root) {
  std::string_view shown = host;
  if (shown.size() >= 2 && shown.front() == '[' && shown.back() == ']') {
    shown = shown.substr(1, shown.size() - 2);
  }
  const AltNames names = altNamesOf(cert);
  if (std::optional<std::string> address = IPAddressBytes(host)) {
    // An address matches only an iPAddress entry (a DNS entry spelling it does not); without
    // any entries, the common name spelling it exactly.
    if (names.any) {
      for (const std::string& named : names.addresses) {
        if (named == *address) return "";
      }
      return nameMismatch(cert, names, shown);
    }
    return commonNameOf(cert) == shown ? "" : nameMismatch(cert, names, shown);
  }
  std::wstring server_name = wide(shown);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  // A chain to one of our own roots was judged above, up to that root; the policy only checks
  // the name. Such a root need not be self-signed, so the chain may end below any root the
  // system knows (a partial chain, which the unknown-CA flag lets pass too), and what lies above
  // our root is not the policy's to refuse.
  if (own_root) {
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    para.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG |
                   CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS |
                   CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG |
                   CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG |
                   CERT_CHAIN_POLICY_IGNORE_INVALID_POLICY_FLAG |
                   CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  }
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, &chain, &para, &status)) {
    return std::string(kProblem) + "the SSL policy could not be checked";
  }
  switch (status.dwError) {
    case 0:
      return "";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return nameMismatch(cert, names, shown);
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return std::string(kProblem) + "certificate has expired";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return std::string(kProblem) + "self-signed certificate in certificate chain";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return std::string(kProblem) + "unable to get local issuer certificate";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return std::string(kProblem) + "unsupported certificate purpose";
    default: {
      char code[16];
      wsprintfA(code, "%08lx", static_cast<unsigned long>(status.dwError));
      return std::string(kProblem) + "the SSL policy refused the certificate (0x" + code + ")";
    }
  }
}

// ---- the whole check -------------------------------------------------------------------------

// The certificates of the roots file; nullopt when it cannot be read or holds none.
// A refused file is never replaced by other roots: that would widen the trust.
std::optional<std::vector<std::string>> rootsFromFile(const std::string& path) {
  base::Result<std::string> text = base::ReadRegularFile(path, kMaxRootsFileBytes);
  if (!text) {
    trace::Logger().Printf("Roots file %q not used: %v", path, text.error().text());
    return std::nullopt;
  }
  std::vector<std::string> roots = CertificatesFromPEM(*text);
  if (roots.empty()) {
    trace::Logger().Printf("Roots file %q not used: %v", path,
                           base::ShownPath(path) + ": no certificate in it");
    return std::nullopt;
  }
  return roots;
}

// One attempt at a chain, and its error status as we judge it.
struct Attempt {
  Chain chain;
  DWORD status = 0;
  bool own_root = false;  // the chain ends in one of our own roots
};

bool isOneOf(const CERT_CONTEXT* cert, const std::vector<std::string>& roots) {
  const std::string_view der(reinterpret_cast<const char*>(cert->pbCertEncoded),
                             cert->cbCertEncoded);
  for (const std::string& own : roots) {
    if (own == der) return true;
  }
  return false;
}

bool endsInOneOf(const CERT_CHAIN_CONTEXT& chain, const std::vector<std::string>& roots) {
  if (chain.cChain == 0 || chain.rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain.rgpChain[0];
  return isOneOf(simple->rgpElement[simple->cElement - 1]->pCertContext, roots);
}

// The error status of `chain` cut at the first of its certificates that is one of `roots`: a
// named certificate is trusted as it stands, self-signed or not (an intermediate CA, the server's
// own certificate), as the OpenSSL-based transport trusts it, so whatever lies above it (a root
// not at hand, or one the system does not trust) does not count. nullopt when no certificate of
// the chain is one of `roots`.
std::optional<DWORD> statusUpTo(const CERT_CHAIN_CONTEXT& chain,
                                const std::vector<std::string>& roots) {
  if (chain.cChain == 0) return std::nullopt;
  const CERT_SIMPLE_CHAIN* simple = chain.rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    if (!isOneOf(simple->rgpElement[i]->pCertContext, roots)) continue;
    DWORD status = 0;
    if (i + 1 == simple->cElement) {
      status = simple->TrustStatus.dwErrorStatus;  // the whole chain: the cut changes nothing
    } else {
      for (DWORD j = 0; j <= i; ++j) status |= simple->rgpElement[j]->TrustStatus.dwErrorStatus;
    }
    return status & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                        CERT_TRUST_IS_CYCLIC);
  }
  return std::nullopt;
}

// A chain to our own roots: first by an engine that trusts them alone; where that engine is not
// available or not honoured, by the system's engine with them among the issuers, trusted when the
// chain reaches one of them with no other error on the way. Either way only a chain through one
// of them counts, so the system's roots are never trusted through this path.
Attempt ownRootAttempt(const CERT_CONTEXT* cert, const std::vector<std::string>& own) {
  Attempt attempt;
  if (Engine engine = exclusiveEngine(own)) {
    attempt.chain = chainOf(static_cast<HCERTCHAINENGINE>(engine.get()), cert, cert->hCertStore);
  }
  if (attempt.chain && attempt.chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR &&
      endsInOneOf(*attempt.chain, own)) {
    attempt.own_root = true;
    return attempt;
  }
  Store roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  Store issuers(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!roots || !issuers) return attempt;
  for (const std::string& der : own) {
    CertAddEncodedCertificateToStore(
        roots.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
  }
  CertAddStoreToCollection(issuers.get(), cert->hCertStore, 0, 0);
  CertAddStoreToCollection(issuers.get(), roots.get(), 0, 0);
  Chain chain = chainOf(nullptr, cert, issuers.get());
  if (!chain) return attempt;
  attempt.chain = std::move(chain);
  if (std::optional<DWORD> status = statusUpTo(*attempt.chain, own)) {
    attempt.status = *status;
    attempt.own_root = attempt.status == CERT_TRUST_NO_ERROR;
  } else {
    attempt.status = attempt.chain->TrustStatus.dwErrorStatus;
    // A system root, not one of ours, or none at all.
    if (attempt.status == CERT_TRUST_NO_ERROR) attempt.status = CERT_TRUST_IS_UNTRUSTED_ROOT;
  }
  return attempt;
}

// "" when the server of `cert` is to be trusted for `check.Host`, else why not.
std::string judge(const ServerCheck& check, const CERT_CONTEXT* cert) {
  // The system's roots (unless other roots are named), then our own roots: the named and the
  // extra ones. The first attempt without error decides; when none is without error, the problem
  // shown is that of an attempt that reached a trusted root (its problem lies elsewhere), else
  // that of the first.
  std::vector<Attempt> attempts;
  if (!check.RootsNamed) {
    Attempt system;
    system.chain = chainOf(nullptr, cert, cert->hCertStore);
    if (system.chain) {
      system.status = system.chain->TrustStatus.dwErrorStatus;
      attempts.push_back(std::move(system));
    }
  }
  std::vector<std::string> own = check.ExtraRoots;
  if (check.RootsNamed) {
    std::optional<std::vector<std::string>> named = rootsFromFile(check.RootsFile);
    if (!named) return "error setting certificate file: " + base::ShownPath(check.RootsFile);
    own.insert(own.begin(), named->begin(), named->end());
  }
  if ((attempts.empty() || attempts.front().status != CERT_TRUST_NO_ERROR) && !own.empty()) {
    Attempt mine = ownRootAttempt(cert, own);
    if (mine.chain) attempts.push_back(std::move(mine));
  }
  if (attempts.empty()) return std::string(kProblem) + "unable to get local issuer certificate";
  for (const Attempt& attempt : attempts) {
    if (attempt.status == CERT_TRUST_NO_ERROR) {
      return nameProblem(*attempt.chain, cert, check.Host, attempt.own_root);
    }
  }
  const Attempt* shown = &attempts.front();
  for (const Attempt& attempt : attempts) {
    if (reachesTrustedRoot(attempt.status)) {
      shown = &attempt;
      break;
    }
  }
  return std::string(kProblem) + chainProblem(*shown->chain, shown->status);
}

// The server certificate of the connection a transfer is about to send on, as Schannel holds it.
Cert serverCertificate(CURL* curl) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_SCHANNEL || session->internals == nullptr) {
    return nullptr;
  }
  auto* context = static_cast<CtxtHandle*>(session->internals);
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK) {
    return nullptr;
  }
  return Cert(cert);
}

// Runs once the connection is ready (handshake done, or a connection reused) and before any byte
// of the request is written; a refusal aborts the transfer with nothing sent.
int beforeSend(void* user, char* /*conn_primary_ip*/, char* /*conn_local_ip*/,
               int /*conn_primary_port*/, int /*conn_local_port*/) {
  auto* check = static_cast<ServerCheck*>(user);
  if (check->TLS) {
    Cert cert = serverCertificate(check->Curl);
    check->Failure = cert ? judge(*check, cert.get())
                          : std::string(kProblem) + "the server's certificate cannot be read";
    if (!check->Failure.empty()) return CURL_PREREQFUNC_ABORT;
  }
  // libcurl sends a request again by itself when a reused connection closes before any answer;
  // the caller asked for one send at most.
  if (check->Sends != nullptr && ++*check->Sends > 1) return CURL_PREREQFUNC_ABORT;
  return CURL_PREREQFUNC_OK;
}

// The system's static proxy setting (automatic configuration is not run), read once.
struct ProxySetting {
  std::string proxy;
  std::string bypass;
};

const ProxySetting& systemProxySetting() {
  static const ProxySetting setting = [] {
    ProxySetting found;
    // Loaded by name, so the program imports nothing more for a setting most machines lack.
    HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winhttp == nullptr) return found;
    using Query = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (query != nullptr && query(&config)) {
      found.proxy = narrow(config.lpszProxy);
      found.bypass = narrow(config.lpszProxyBypass);
      for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
        if (text != nullptr) GlobalFree(text);
      }
    }
    FreeLibrary(winhttp);
    return found;
  }();
  return setting;
}

bool environmentNamesAProxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (!base::GetEnv(name).value_or("").empty()) return true;
  }
  return false;
}

}  // namespace

void InstallServerCheck(CURL* curl, ServerCheck& check) {
  check.Curl = curl;
  check.Failure.clear();
  // Schannel's own verdict is not asked for: the check above replaces it whole (chain, trust,
  // validity, purpose, names), and Schannel could neither trust the extra roots nor be relied on
  // to have checked anything.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, beforeSend);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &check);
}

std::string JudgeServerChain(const std::vector<std::string>& chain, const ServerCheck& check) {
  Store sent(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!sent || chain.empty()) return std::string(kProblem) + "no certificate";
  std::vector<Cert> added;
  for (const std::string& der : chain) {
    PCCERT_CONTEXT cert = nullptr;
    if (!CertAddEncodedCertificateToStore(
            sent.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, &cert)) {
      return std::string(kProblem) + "a certificate does not decode";
    }
    added.emplace_back(cert);
  }
  return judge(check, added.front().get());
}

bool IsWholeCertificate(const std::string& der) {
  // The decoder takes a certificate followed by other bytes; only an exact fit counts.
  Cert cert = decode(der);
  return cert && cert->cbCertEncoded == der.size();
}

CURLcode PerformWaitingBySelect(CURLM* multi, CURL* curl) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (performed != CURLM_OK) {
      result = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
          result = message->data.result;
        }
      }
      break;
    }
    fd_set reading, writing, failing;
    FD_ZERO(&reading);
    FD_ZERO(&writing);
    FD_ZERO(&failing);
    int highest = -1;
    if (curl_multi_fdset(multi, &reading, &writing, &failing, &highest) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // libcurl's next timer (its time limit among them) ends the wait; a second at most, and a
    // tenth of one while there is no socket to wait for (a name being resolved).
    long wait_ms = -1;
    curl_multi_timeout(multi, &wait_ms);
    const long most = highest < 0 ? 100 : 1000;
    if (wait_ms < 0 || wait_ms > most) wait_ms = most;
    if (wait_ms == 0) continue;
    if (highest < 0) {
      Sleep(static_cast<DWORD>(wait_ms));
    } else {
      timeval limit{};
      limit.tv_sec = wait_ms / 1000;
      limit.tv_usec = (wait_ms % 1000) * 1000;
      select(0, &reading, &writing, &failing, &limit);  // a failure shows in the next perform
    }
  }
  curl_multi_remove_handle(multi, curl);
  return result;
}

void UseSystemProxy(CURL* curl, std::string_view scheme, std::string_view host) {
  if (environmentNamesAProxy()) return;
  const ProxySetting& setting = systemProxySetting();
  if (setting.proxy.empty()) return;
  std::string proxy = SystemProxyFor(setting.proxy, setting.bypass, scheme, host);
  if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
}

}  // namespace kit::net

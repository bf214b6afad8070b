// SPDX-License-Identifier: Apache-2.0
// The emulator's test certificate authority and its server certificate for 127.0.0.1/localhost.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

#include "src/base/error.h"

namespace emulator {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

/// A fresh CA and a server certificate it signed, both on their own EC P-256 keys.
struct Certificates {
  X509Ptr CA;
  PKeyPtr CAKey;
  X509Ptr Server;  // subjectAltName as asked (IP:127.0.0.1, DNS:localhost by default); serverAuth
  PKeyPtr ServerKey;
  /// When asked for: the CA between the two, which signed the server certificate; the server
  /// does not send it along.
  X509Ptr Intermediate;
  PKeyPtr IntermediateKey;
};

/// The names a server certificate carries unless a test asks for others.
inline constexpr const char* kServerNames = "IP:127.0.0.1,DNS:localhost";

/// Makes the CA and the server certificate (valid from an hour ago for 30 days) for
/// `server_names`, a subjectAltName value in OpenSSL's configuration form; with `intermediate`,
/// an intermediate CA signed by the CA signs the server certificate.
base::Result<Certificates> MakeCertificates(const std::string& server_names = kServerNames,
                                            bool intermediate = false);

/// Writes ca.pem, server.pem, server-key.pem (owner-only) and, when there is one,
/// intermediate.pem into `dir`, creating it;
/// returns the path of ca.pem, the file clients trust.
base::Result<std::filesystem::path> WriteCertificates(const Certificates& certs,
                                                      const std::filesystem::path& dir);

}  // namespace emulator

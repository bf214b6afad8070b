// SPDX-License-Identifier: Apache-2.0
// Where the trusted roots of a TLS connection come from, and a bundle file that OpenSSL consults
// one subject at a time.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "base/error.h"

namespace kit::net {

/// The system's roots as the distributions keep them: a bundle file and a folder of hash-named
/// links, each the first found among the places Debian, Ubuntu, Alpine, Arch, Fedora, RHEL and
/// SUSE use. Empty when none is there. Looked up once per process.
struct SystemRoots {
  std::string bundle;
  std::string folder;
};
const SystemRoots& FindSystemRoots();

/// Makes the roots of the PEM bundle at `path` the trusted certificates of `ctx`'s store, without
/// decoding them all up front: the file is read, but split into its certificate blocks (each
/// block's subject read) only when a chain being verified first asks for a root the store does
/// not hold (once per process while the file stays the same), and a certificate is decoded and
/// added to the store only when a chain asks for an issuer of its subject. Trusts the same
/// certificates as loading the whole file would. The file is read only if it is a regular file of
/// at most kMaxRootsFileBytes, opened without waiting (never a FIFO or a device). Fails, with
/// nothing attached, with the reason when the file cannot be read so or holds no certificate.
base::Error AttachRootsBundle(SSL_CTX* ctx, const std::string& path);

/// Makes the roots of `folder`, kept under the names OpenSSL gives them ("<subject hash>.<n>",
/// n counting from 0 up to the first name that is not there), the trusted certificates of
/// `ctx`'s store. A name is opened only when a chain asks for a root with its subject, and read
/// as AttachRootsBundle reads a bundle; a name refused so is passed over with the reason in the
/// trace, so its roots are not trusted. False when the lookup cannot be attached.
bool AttachRootsFolder(SSL_CTX* ctx, const std::string& folder);

}  // namespace kit::net

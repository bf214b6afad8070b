// SPDX-License-Identifier: Apache-2.0
// Certificate making with the OpenSSL API: EC P-256 keys, so a start costs milliseconds.
#include "emulator/certs.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

namespace emulator {
namespace {

// Builds a short chain of EC P-256 certificates in memory and writes it out as PEM files.
// MakeCertificates works from the top down, because a signer must exist before what it signs: the
// self-signed CA, then the optional intermediate, then the server certificate. Both kinds start in
// newCertificate, gain an issuer name and extensions, and end in signFull, since a signature
// covers only what was set before it. A failed step yields null or false, which the two public
// functions turn into an error.
constexpr long kValidBeforeSeconds = 60L * 60;  // tolerate a clock a little behind
constexpr long kValidForSeconds = 30L * 24 * 60 * 60;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

PKeyPtr newP256Key() { return PKeyPtr(EVP_EC_gen("P-256")); }

bool setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // BN_bin2bn reads big-endian, so byte 0 holds the top bits: 0xff becomes 0x7f, which keeps the
  // number below 2^127 and its encoding within 16 octets.
  bytes[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return false;
  // Fills the serial number that the certificate already owns, so only the BIGNUM is left to free.
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// Parses `value` as OpenSSL configuration text. The context supplies what the text refers to:
// "hash" is computed from the key of `cert`, so that must be set already, and "keyid" is read from
// the subject key identifier of `issuer`.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext appends a copy (-1 means at the end), so `ext` is freed whether or not it
  // succeeds.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Signs `cert` with the P-256 `key`, again (ECDSA signatures differ each time) while r or s of
// the signature is shorter than the curve's 32 bytes: some TLS clients' verifiers, wine's among
// them, mishandle such short values, and a test must not fail one time in a hundred for it.
bool signFull(X509* cert, EVP_PKEY* key) {
  // Each round replaces the previous signature. r or s is short about once in 256 times each, so
  // roughly one round in 128 is repeated and running out of 32 is practically impossible.
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (X509_sign(cert, key, EVP_sha256()) == 0) return false;
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    if (signature == nullptr) return false;
    // d2i_ECDSA_SIG advances the pointer it is given, hence a local one; the bytes still belong to
    // the certificate.
    const unsigned char* p = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, ASN1_STRING_length(signature));
    if (sig == nullptr) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    // BN_num_bytes ignores leading zero bytes, so a value whose top byte is 0 counts as 31 or
    // fewer. r and s belong to `sig` and must be measured before it is freed.
    const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
    ECDSA_SIG_free(sig);
    if (full) return true;
  }
  return false;
}

// A version 3 certificate for `key` with the common name `cn`, not yet signed.
X509Ptr newCertificate(EVP_PKEY* key, const char* cn) {
  X509Ptr cert(X509_new());
  // The version field counts from zero, so 2 means version 3, which extensions require.
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get())) return nullptr;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidForSeconds);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tallyfold emulator"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // The certificate takes its own reference to the key; the caller keeps its own.
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  return cert;
}

// A CA certificate for `key`: self-signed without an issuer, else signed by it.
X509Ptr makeCA(EVP_PKEY* key, const char* cn, X509* issuer = nullptr,
               EVP_PKEY* issuer_key = nullptr) {
  // `issuer` and `issuer_key` belong together: with only the first, the certificate would name one
  // CA but be signed by its own key.
  X509Ptr cert = newCertificate(key, cn);
  if (!cert) return nullptr;
  X509* c = cert.get();
  X509* by = issuer != nullptr ? issuer : c;
  // The chain stops at the first failure, and signFull comes last so that it covers every
  // extension. "keyid:always" fails if the issuer has no subject key identifier, which is why CAs
  // get one here.
  if (X509_set_issuer_name(c, X509_get_subject_name(by)) != 1 ||
      !addExtension(c, by, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(c, by, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(c, by, NID_subject_key_identifier, "hash") ||
      (issuer != nullptr && !addExtension(c, by, NID_authority_key_identifier, "keyid:always")) ||
      !signFull(c, issuer_key != nullptr ? issuer_key : key)) {
    return nullptr;
  }
  return cert;
}

// `ca` is whichever certificate signs directly, the intermediate when there is one. Text in
// `names` that OpenSSL cannot parse makes the result null.
X509Ptr makeServer(EVP_PKEY* key, X509* ca, EVP_PKEY* ca_key, const std::string& names) {
  X509Ptr cert = newCertificate(key, "127.0.0.1");
  if (!cert) return nullptr;
  X509* c = cert.get();
  if (X509_set_issuer_name(c, X509_get_subject_name(ca)) != 1 ||
      !addExtension(c, ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(c, ca, NID_key_usage, "critical,digitalSignature") ||
      !addExtension(c, ca, NID_ext_key_usage, "serverAuth") ||
      !addExtension(c, ca, NID_subject_alt_name, names.c_str()) ||
      !addExtension(c, ca, NID_subject_key_identifier, "hash") ||
      !addExtension(c, ca, NID_authority_key_identifier, "keyid:always") || !signFull(c, ca_key)) {
    return nullptr;
  }
  return cert;
}

// Truncates an existing file. chmod comes before `write` because fopen takes no mode: the change
// is made while the file is still empty, before any key bytes go in.
base::Error writePEM(const std::filesystem::path& path, mode_t mode,
                     const std::function<bool(std::FILE*)>& write) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) return base::Error::New("cannot write " + path.string());
  ::chmod(path.c_str(), mode);
  if (!write(f.get())) return base::Error::New("cannot write " + path.string());
  return {};
}

}  // namespace

base::Result<Certificates> MakeCertificates(const std::string& server_names, bool intermediate) {
  Certificates certs;
  certs.CAKey = newP256Key();
  certs.ServerKey = newP256Key();
  if (!certs.CAKey || !certs.ServerKey) return base::Error::New("cannot make an EC P-256 key");
  certs.CA = makeCA(certs.CAKey.get(), "Tallyfold emulator test CA");
  if (!certs.CA) return base::Error::New("cannot make the test CA certificate");
  // Borrowed pointers; `certs` keeps ownership. They move to the intermediate below, so the server
  // certificate is signed by the lowest CA in the chain.
  X509* signer = certs.CA.get();
  EVP_PKEY* signer_key = certs.CAKey.get();
  if (intermediate) {
    certs.IntermediateKey = newP256Key();
    if (!certs.IntermediateKey) return base::Error::New("cannot make an EC P-256 key");
    certs.Intermediate = makeCA(certs.IntermediateKey.get(), "Tallyfold emulator intermediate CA",
                                certs.CA.get(), certs.CAKey.get());
    if (!certs.Intermediate) return base::Error::New("cannot make the intermediate certificate");
    signer = certs.Intermediate.get();
    signer_key = certs.IntermediateKey.get();
  }
  certs.Server = makeServer(certs.ServerKey.get(), signer, signer_key, server_names);
  if (!certs.Server) return base::Error::New("cannot make the server certificate");
  return certs;
}

base::Result<std::filesystem::path> WriteCertificates(const Certificates& certs,
                                                      const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error::New("cannot create " + dir.string() + ": " + ec.message());
  std::filesystem::path ca = dir / "ca.pem";
  // An Error tests true when it holds a failure; the empty one from writePEM lets the next file be
  // written.
  if (base::Error err = writePEM(
          ca, 0644, [&](std::FILE* f) { return PEM_write_X509(f, certs.CA.get()) == 1; })) {
    return err;
  }
  // Leaf first, then each signer up to the CA, the order in which certificate chain files are
  // read.
  if (base::Error err = writePEM(dir / "server.pem", 0644, [&](std::FILE* f) {
        return PEM_write_X509(f, certs.Server.get()) == 1 &&
               (!certs.Intermediate || PEM_write_X509(f, certs.Intermediate.get()) == 1) &&
               PEM_write_X509(f, certs.CA.get()) == 1;
      })) {
    return err;
  }
  if (certs.Intermediate) {
    if (base::Error err = writePEM(dir / "intermediate.pem", 0644, [&](std::FILE* f) {
          return PEM_write_X509(f, certs.Intermediate.get()) == 1;
        })) {
      return err;
    }
  }
  // The null cipher leaves the key unencrypted, so loading it needs no passphrase; the mode is
  // owner-only, unlike the 0644 of the certificates.
  if (base::Error err = writePEM(dir / "server-key.pem", 0600, [&](std::FILE* f) {
        return PEM_write_PrivateKey(f, certs.ServerKey.get(), nullptr, nullptr, 0, nullptr,
                                    nullptr) == 1;
      })) {
    return err;
  }
  // Reached only after every file was written; an earlier failure leaves the files already made in
  // place.
  return ca;
}

}  // namespace emulator

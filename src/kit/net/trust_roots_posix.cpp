// SPDX-License-Identifier: Apache-2.0
// Trusted roots (OpenSSL builds only): the distributions' places for them, and a bundle file read
// lazily. Decoding a certificate (its key, extensions and digests) costs far more than finding its
// subject, and a chain needs one or two roots of the ~150 a system bundle holds.
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/os.h"
#include "kit/net/http_transport.h"
#include "kit/net/trust_roots.h"
#include "kit/trace/trace.h"

namespace kit::net {
namespace {

// ---- the system's places ----------------------------------------------------------------------

// "5ad8a5d6.0": the name OpenSSL looks for when it wants a root with a given subject.
bool isHashLinkName(const char* name) {
  size_t i = 0;
  for (; i < 8; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (name[i++] != '.') return false;
  if (name[i] < '0' || name[i] > '9') return false;
  for (; name[i] != '\0'; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool holdsHashLinks(const char* dir) {
  DIR* listing = opendir(dir);
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (isHashLinkName(entry->d_name)) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

bool isRegularFile(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// ---- a bundle split by subject ----------------------------------------------------------------

// One definite-length DER element at `p`: its whole extent and its contents.
struct Element {
  const unsigned char* start = nullptr;
  const unsigned char* contents = nullptr;
  const unsigned char* end = nullptr;
  unsigned char tag = 0;
};

bool readElement(const unsigned char* p, const unsigned char* limit, Element& out) {
  if (limit - p < 2) return false;
  out.start = p;
  out.tag = *p++;
  if ((out.tag & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur on this path
  size_t length = *p++;
  if (length & 0x80) {
    size_t count = length & 0x7F;
    if (count == 0 || count > 4 || static_cast<size_t>(limit - p) < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | *p++;
  }
  if (static_cast<size_t>(limit - p) < length) return false;
  out.contents = p;
  out.end = p + length;
  return true;
}

// The subject of a DER certificate, read without decoding the rest of it.
X509_NAME* subjectOf(const std::string& der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* limit = begin + der.size();
  Element certificate, tbs, field;
  if (!readElement(begin, limit, certificate) || certificate.tag != 0x30) return nullptr;
  if (!readElement(certificate.contents, certificate.end, tbs) || tbs.tag != 0x30) return nullptr;
  const unsigned char* p = tbs.contents;
  if (!readElement(p, tbs.end, field)) return nullptr;
  if (field.tag == 0xA0) {  // the explicit version
    p = field.end;
    if (!readElement(p, tbs.end, field)) return nullptr;
  }
  // Serial number, signature algorithm, issuer, validity, then the subject.
  for (int skip = 0; skip < 4; ++skip) {
    p = field.end;
    if (!readElement(p, tbs.end, field)) return nullptr;
  }
  if (field.tag != 0x30) return nullptr;
  const unsigned char* name_der = field.start;
  return d2i_X509_NAME(nullptr, &name_der, field.end - field.start);
}

struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};

struct Entry {
  std::string der;
  std::unique_ptr<X509_NAME, NameFree> subject;
  bool with_trust = false;  // a TRUSTED CERTIFICATE block: the certificate plus trust settings
};

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// A bundle's certificate blocks, split off its text as far as they were needed: up to the first
// certificate when the bundle is attached (so a file without any is refused at once), all of them
// when a chain first asks for a root. A run whose chains end at an extra root never reads on.
struct Bundle {
  std::string path;
  struct stat identity {};
  std::string text;
  std::unique_ptr<BIO, BioFree> rest;  // the text after the blocks split off; null at its end
  std::vector<Entry> entries;
  std::mutex mutex;  // guards rest and entries once the bundle is shared
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Splits off further certificate blocks: one more certificate, or all that are left.
void readOn(Bundle& bundle, bool just_one) {
  while (bundle.rest) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bundle.rest.get(), &name, &header, &data, &length) != 1) {
      bundle.rest.reset();
      ERR_clear_error();  // the end of the text reads as "no start line"
      break;
    }
    const std::string_view type(name);
    const bool with_trust = type == PEM_STRING_X509_TRUSTED;
    bool added = false;
    if (type == PEM_STRING_X509 || type == PEM_STRING_X509_OLD || with_trust) {
      Entry entry;
      entry.der.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      entry.subject.reset(subjectOf(entry.der));
      entry.with_trust = with_trust;
      if (entry.subject) {
        bundle.entries.push_back(std::move(entry));
        added = true;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (added && just_one) break;
  }
}

base::Result<std::unique_ptr<Bundle>> readBundle(const std::string& path,
                                                 const struct stat& identity) {
  // A FIFO would hold the read for ever and a device or a huge file would fill the memory.
  base::Result<std::string> text = base::ReadRegularFile(path, kMaxRootsFileBytes);
  if (!text) return text.error();
  auto bundle = std::make_unique<Bundle>();
  bundle->text = std::move(*text);
  bundle->path = path;
  bundle->identity = identity;
  // OpenSSL's own PEM reader, so the blocks are the ones its loader would take; it only decodes
  // the Base64, which is cheap. The text stays in place while the reader points into it.
  bundle->rest.reset(BIO_new_mem_buf(bundle->text.data(), static_cast<int>(bundle->text.size())));
  if (!bundle->rest) return base::Error::New("out of memory");
  readOn(*bundle, /*just_one=*/true);
  if (bundle->entries.empty()) {
    return base::Error::New(base::ShownPath(path) + ": no certificate in it");
  }
  return bundle;
}

// The bundle of `path`, read again only when the file changes. Bundles stay for the whole run:
// stores of live connections may still point at an older one. A refused file is never kept, so
// every connection asks again and is refused again.
base::Result<Bundle*> bundleAt(const std::string& path) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<Bundle>> bundles;
  struct stat identity {};
  if (stat(path.c_str(), &identity) != 0) {
    return base::Error::New(base::PathErrorText("open", path, errno));
  }
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::unique_ptr<Bundle>& known : bundles) {
    if (known->path == path && sameFile(known->identity, identity)) return known.get();
  }
  base::Result<std::unique_ptr<Bundle>> fresh = readBundle(path, identity);
  if (!fresh) return fresh.error();
  bundles.push_back(std::move(*fresh));
  return bundles.back().get();
}

// Answers a lookup for `name` with the store's certificate of that subject, once it was added.
// Like OpenSSL's own folder lookup, the answer borrows the store's object: the caller takes its
// own reference and never releases this one.
int answerFromStore(X509_STORE* store, const X509_NAME* name, X509_OBJECT* result) {
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* held =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = held != nullptr ? X509_OBJECT_get0_X509(held) : nullptr;
  int found = cert != nullptr ? X509_OBJECT_set1_X509(result, cert) : 0;
  if (found == 1) X509_free(cert);  // gives back the reference set1 took
  X509_STORE_unlock(store);
  return found;
}

// OpenSSL asks this when a chain needs a certificate with `name` as subject that its store does
// not hold yet: every bundle entry with that subject is decoded and added to the store.
int lookUpBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* result) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (bundle == nullptr || store == nullptr) return 0;
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(bundle->mutex);
    readOn(*bundle, /*just_one=*/false);
    for (const Entry& entry : bundle->entries) {
      if (X509_NAME_cmp(entry.subject.get(), name) != 0) continue;
      const auto* p = reinterpret_cast<const unsigned char*>(entry.der.data());
      const long size = static_cast<long>(entry.der.size());
      X509* cert = entry.with_trust ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size);
      if (cert == nullptr) continue;
      if (X509_STORE_add_cert(store, cert) == 1) added = true;  // a duplicate counts as added
      X509_free(cert);
    }
  }
  ERR_clear_error();
  if (!added) return 0;
  return answerFromStore(store, name, result);
}

// A lookup method of ours; each is made once and lives as long as the process.
X509_LOOKUP_METHOD* newLookupMethod(const char* name, X509_LOOKUP_get_by_subject_fn by_subject) {
  X509_LOOKUP_METHOD* method = X509_LOOKUP_meth_new(name);
  if (method != nullptr) X509_LOOKUP_meth_set_get_by_subject(method, by_subject);
  return method;
}

// Adds a lookup by `method` over `data` to the store of `ctx`; false when it cannot.
bool addLookup(SSL_CTX* ctx, X509_LOOKUP_METHOD* method, void* data) {
  X509_LOOKUP* lookup =
      method != nullptr ? X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx), method) : nullptr;
  if (lookup == nullptr) return false;
  X509_LOOKUP_set_method_data(lookup, data);
  return true;
}

// ---- a folder of hash-named roots -------------------------------------------------------------

// Adds every certificate of one PEM file to `store`, as OpenSSL's folder lookup loads a file.
bool addCertificatesOf(X509_STORE* store, const std::string& text) {
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!in) return false;
  bool added = false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) break;
    const std::string_view type(name);
    const bool with_trust = type == PEM_STRING_X509_TRUSTED;
    if (type == PEM_STRING_X509 || type == PEM_STRING_X509_OLD || with_trust) {
      const unsigned char* p = data;
      X509* cert = with_trust ? d2i_X509_AUX(nullptr, &p, length) : d2i_X509(nullptr, &p, length);
      if (cert != nullptr) {
        if (X509_STORE_add_cert(store, cert) == 1) added = true;  // a duplicate counts as added
        X509_free(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  return added;
}

// OpenSSL asks this when a chain needs a root with `name` as subject that the store does not
// hold: the files named after the subject's hash are read, each only if it is a regular file of
// bounded size (OpenSSL's own lookup would open a FIFO there and wait on it for ever).
int lookUpInFolder(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* result) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  const auto* folder = static_cast<const std::string*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (folder == nullptr || store == nullptr) return 0;
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx", X509_NAME_hash(const_cast<X509_NAME*>(name)));
  bool added = false;
  for (int n = 0;; ++n) {
    const std::string path = *folder + "/" + hash + "." + std::to_string(n);
    int error_number = 0;
    base::Result<std::string> text = base::ReadRegularFile(path, kMaxRootsFileBytes, &error_number);
    if (text) {
      if (addCertificatesOf(store, *text)) added = true;
      continue;
    }
    // A name that is there but not a file to read is passed over; the names end at the first
    // that cannot be opened at all.
    if (error_number != EINVAL && error_number != EISDIR && error_number != EFBIG) break;
    trace::Logger().Printf("Root %q not used: %v", path, text.error().text());
  }
  if (!added) return 0;
  return answerFromStore(store, name, result);
}

// The folders named so far; they stay for the whole run, as the stores pointing at them may.
const std::string* keptFolder(const std::string& folder) {
  static std::mutex mutex;
  static std::deque<std::string> folders;
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::string& known : folders) {
    if (known == folder) return &known;
  }
  return &folders.emplace_back(folder);
}

}  // namespace

const SystemRoots& FindSystemRoots() {
  static const SystemRoots roots = [] {
    static constexpr const char* kBundles[] = {
        "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch
        "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL, CentOS
        "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
        "/etc/ssl/cert.pem",                                  // Alpine, Arch
        "/etc/pki/tls/cacert.pem",                            // OpenELEC
    };
    static constexpr const char* kFolders[] = {
        "/etc/ssl/certs",                    // Debian, Ubuntu, Alpine, Arch, SUSE
        "/var/lib/ca-certificates/openssl",  // SUSE
        "/etc/pki/tls/certs",                // Fedora, RHEL (when hashed)
    };
    SystemRoots found;
    for (const char* path : kBundles) {
      if (isRegularFile(path)) {
        found.bundle = path;
        break;
      }
    }
    for (const char* path : kFolders) {
      if (holdsHashLinks(path)) {
        found.folder = path;
        break;
      }
    }
    return found;
  }();
  return roots;
}

base::Error AttachRootsBundle(SSL_CTX* ctx, const std::string& path) {
  static X509_LOOKUP_METHOD* const method = newLookupMethod("tfd roots bundle", lookUpBySubject);
  base::Result<Bundle*> bundle = bundleAt(path);
  if (!bundle) return bundle.error();
  if (!addLookup(ctx, method, *bundle)) return base::Error::New("out of memory");
  return {};
}

bool AttachRootsFolder(SSL_CTX* ctx, const std::string& folder) {
  static X509_LOOKUP_METHOD* const method = newLookupMethod("tfd roots folder", lookUpInFolder);
  return addLookup(ctx, method, const_cast<std::string*>(keptFolder(folder)));
}

}  // namespace kit::net

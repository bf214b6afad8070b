// Linked into the static release only. The static C++ runtime and Expat built on a newer C library
// ask it for random bytes through arc4random, which glibc has only since 2.36; these definitions
// take the bytes from the kernel instead (getrandom, glibc 2.25), so the release also runs on
// older distributions.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void fillRandom(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no source of randomness: nothing sound to fall back to
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

}  // namespace

extern "C" {

uint32_t arc4random() noexcept {
  uint32_t value = 0;
  fillRandom(&value, sizeof value);
  return value;
}

void arc4random_buf(void* buffer, size_t size) noexcept { fillRandom(buffer, size); }

}  // extern "C"

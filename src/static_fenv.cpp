// Linked into the static release only. The static C++ runtime's number conversions save and
// restore the rounding mode; these two definitions do it here (x86-64: the x87 control word and
// MXCSR together, as the C library does), so the release need not load the maths library.
#include <cfenv>
#include <cstdint>

#if !defined(__x86_64__)
#error "the rounding-mode functions here are written for x86-64"
#endif

namespace {

constexpr unsigned kRoundingBits = 0xc00;  // the x87 control word's field; FE_* are its values
constexpr unsigned kMxcsrShift = 3;        // MXCSR keeps the same field three bits higher

static_assert(FE_TONEAREST == 0 && FE_DOWNWARD == 0x400 && FE_UPWARD == 0x800 &&
              FE_TOWARDZERO == kRoundingBits);

}  // namespace

extern "C" int fegetround() noexcept {
  uint16_t control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return control & kRoundingBits;
}

extern "C" int fesetround(int mode) noexcept {
  if ((static_cast<unsigned>(mode) & ~kRoundingBits) != 0) return 1;
  uint16_t control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = static_cast<uint16_t>((control & ~kRoundingBits) | static_cast<unsigned>(mode));
  __asm__ volatile("fldcw %0" : : "m"(control));
  uint32_t mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr = (mxcsr & ~(kRoundingBits << kMxcsrShift)) | (static_cast<unsigned>(mode) << kMxcsrShift);
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  return 0;
}

// Linked into the static release only. The static unwinder of a C library from 2.35 on finds the
// exception tables of the code a frame belongs to through _dl_find_object, which older C
// libraries lack. This definition answers the same question with dl_iterate_phdr (every glibc),
// so the release carries its unwinder instead of loading libgcc_s, and still runs on older
// distributions.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace {

struct Search {
  uintptr_t address;
  dl_find_object* result;
  bool found;
};

// Called for each loaded object: fills the result when `address` lies in one of its segments.
int visitObject(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<Search*>(data);
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  bool inside = false;
  uintptr_t eh_frame = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      const uintptr_t end = start + segment.p_memsz;
      if (search->address >= start && search->address < end) inside = true;
      if (start < low) low = start;
      if (end > high) high = end;
    } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
      eh_frame = start;
    }
  }
  if (!inside) return 0;
  dl_find_object* result = search->result;
  std::memset(result, 0, sizeof *result);
  result->dlfo_map_start = reinterpret_cast<void*>(low);
  result->dlfo_map_end = reinterpret_cast<void*>(high);
  result->dlfo_eh_frame = reinterpret_cast<void*>(eh_frame);
  search->found = true;
  return 1;
}

}  // namespace

extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept {
  Search search{reinterpret_cast<uintptr_t>(address), result, false};
  dl_iterate_phdr(visitObject, &search);
  return search.found ? 0 : -1;
}

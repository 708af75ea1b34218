/*
 * Asks the kernel to bring the pages of a memory range in ahead of use, and finds the bounds of
 * the loaded executable segment that holds a code address.
 */
#include "vesk/core/mapped_pages.h"

#include <link.h>
#include <sys/mman.h>

#include <cstdint>

namespace vesk_core {

namespace {

// Map in now as reads would (Linux 5.14), named here for older headers.
constexpr int POPULATE_READ = 22;
constexpr std::uintptr_t SMALL_PAGE = 4096;

}  // namespace

bool map_in_now(const void* from, std::size_t bytes) noexcept {
  if (from == nullptr || bytes == 0) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(from);
  // madvise needs a page-aligned start, so the range is widened to whole pages: 8 bytes at 0x1FFC
  // become 0x1000 to 0x3000.
  const std::uintptr_t begin = at & ~(SMALL_PAGE - 1);
  const std::uintptr_t end = (at + bytes + SMALL_PAGE - 1) & ~(SMALL_PAGE - 1);
  return madvise(reinterpret_cast<void*>(begin), end - begin, POPULATE_READ) == 0;
}

std::optional<std::pair<const void*, const void*>> code_segment_of(const void* code) noexcept {
  struct Search {
    std::uintptr_t at;
    std::optional<std::pair<const void*, const void*>> found;
  } search{reinterpret_cast<std::uintptr_t>(code), std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          // p_vaddr is relative to the object's load address, so dlpi_addr is added. The end is
          // exclusive.
          const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
          const std::uintptr_t end = begin + ph.p_memsz;
          if (s->at < begin || s->at >= end) continue;
          s->found.emplace(reinterpret_cast<const void*>(begin), reinterpret_cast<const void*>(end));
          // A nonzero return stops dl_iterate_phdr. If no segment matches, found stays empty.
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

}  // namespace vesk_core

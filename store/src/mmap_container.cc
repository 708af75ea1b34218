// Opening a container file: read-only mapping, preamble, core validation and
// the section table.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "vesk/core/fs.h"
#include "vesk/store/container.h"

namespace vesk_store {
namespace {

// Walks the section table in stored order and rebuilds `out` as pairs of name and byte range. It
// accepts only sections that ascend without overlapping between the preamble and the start of the
// core. On failure `out` keeps the entries accepted before the bad one, so a caller must not use
// it then; finish() drops the whole container.
std::expected<void, StoreError> check_sections(const ArchivedContainer& core, ByteRange core_range,
                                               std::vector<std::pair<std::string, ByteRange>>& out) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Starting at the end of the preamble puts the first section under the same test as every later
  // one.
  std::uint64_t prev_end = kPreambleSize;
  std::size_t n = core.section_count();
  out.clear();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    SectionEntry e = core.section(i);
    auto fail = [&](const std::string& problem) {
      return std::unexpected(
          StoreError::corrupt(fmt::format("section '{}' at {}+{} {}", e.name, e.offset, e.len, problem)));
    };
    // Must come before the next test, whose sum could wrap. With an offset of kMax - 10 and a
    // length of 20, 20 > 10 is refused here, while the wrapped sum would be 9 and look small.
    if (e.len > kMax - e.offset) return fail("lies outside the file");
    // Gaps are allowed, overlaps are not. With prev_end 100 and the core at 300, 128+100 passes,
    // 96+10 starts too early, and 128+200 ends at 328, inside the core.
    if (e.offset < prev_end || e.offset + e.len > core_range.start)
      return fail(fmt::format("is not between the previous section (ending {}) and the core (at {})", prev_end,
                              core_range.start));
    if (e.offset % kSectionAlign != 0) return fail(fmt::format("is not {}-byte aligned", kSectionAlign));
    // Names must be unique because section_bytes() returns the first match, which would leave a
    // second section of that name out of reach.
    for (const auto& [name, range] : out)
      if (name == e.name) return fail("repeats a section name");
    out.emplace_back(e.name, ByteRange{e.offset, e.offset + e.len});
    prev_end = e.offset + e.len;
  }
  return {};
}

// split_file already refused a core outside the file ("core range o+c lies
// outside the n-byte file"); this re-check guards every later read of the
// core and keeps the graph-directory reader's wording ("start..end").
std::optional<StoreError> core_outside(ByteRange core, std::size_t size) {
  // Start is compared with end too, so a reversed range such as 40..20 in a 100-byte file is
  // refused although its end fits. An empty range passes.
  if (core.end <= size && core.start <= core.end) return std::nullopt;
  return StoreError::corrupt(fmt::format("core range {}..{} outside the mapped file", core.start, core.end));
}

}  // namespace

MmapContainer::MmapContainer(MmapContainer&& o) noexcept
    : data_(o.data_),
      size_(o.size_),
      mapped_(o.mapped_),
      core_(o.core_),
      root_(o.root_),
      sections_(std::move(o.sections_)) {
  // With the mapping handed over, the source must forget it, or both destructors would unmap the
  // same pages.
  o.data_ = nullptr;
  o.size_ = 0;
  o.mapped_ = false;
}

MmapContainer& MmapContainer::operator=(MmapContainer&& o) noexcept {
  // On self-assignment release() would drop the very bytes about to be taken over.
  if (this != &o) {
    release();
    data_ = o.data_;
    size_ = o.size_;
    mapped_ = o.mapped_;
    core_ = o.core_;
    root_ = o.root_;
    sections_ = std::move(o.sections_);
    o.data_ = nullptr;
    o.size_ = 0;
    o.mapped_ = false;
  }
  return *this;
}

MmapContainer::~MmapContainer() { release(); }

// Unmaps only what open() mapped; bytes lent through from_bytes() stay with their owner. munmap
// needs the full length, so the fields are cleared after it, and a second call then does nothing.
void MmapContainer::release() {
  if (mapped_ && data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

std::expected<MmapContainer, StoreError> MmapContainer::open(const std::filesystem::path& path) {
  // A final symlink is refused: stored files are never reached through links.
  auto fd = vesk_core::fs::open_regular_nofollow(path);
  if (!fd) {
    const auto& e = fd.error();
    // A non-zero err is an errno and is reported as one; otherwise only the kind and message are
    // left to go by.
    if (e.err != 0) return std::unexpected(StoreError::io_errno(e.err, path.string()));
    IoKind kind = e.kind == vesk_core::fs::FsError::Kind::NotFound ? IoKind::NotFound : IoKind::Other;
    return std::unexpected(StoreError::io(kind, e.message));
  }
  struct stat st{};
  if (fstat(fd->get(), &st) != 0) return std::unexpected(StoreError::io_errno(errno, path.string()));
  MmapContainer m;
  m.size_ = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file goes on without a mapping and split_file
  // judges it as zero bytes.
  if (m.size_ > 0) {
    void* p = mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd->get(), 0);
    if (p == MAP_FAILED) return std::unexpected(StoreError::io_errno(errno, path.string()));
    m.data_ = static_cast<const std::uint8_t*>(p);
    // Set only once mmap has succeeded, so the early return above never leads to an unmap.
    m.mapped_ = true;
  }
  // The descriptor closes when `fd` goes; the mapping stays valid.
  return finish(std::move(m));
}

// Borrows the bytes without copying them or taking them over, so the caller must keep them alive
// and unchanged as long as the container is used.
std::expected<MmapContainer, StoreError> MmapContainer::from_bytes(Bytes bytes) {
  MmapContainer m;
  m.data_ = bytes.data();
  m.size_ = bytes.size();
  return finish(std::move(m));
}

// Shared last stage of open() and from_bytes(). It holds the container by value, so each error
// return destroys it and with it a mapping made by open().
std::expected<MmapContainer, StoreError> MmapContainer::finish(MmapContainer m) {
  auto core = split_file(m.bytes());
  if (!core) return std::unexpected(core.error());
  m.core_ = *core;
  // Has to precede the subspan below, which is undefined for a range beyond the bytes.
  if (auto outside = core_outside(m.core_, m.size_)) return std::unexpected(std::move(*outside));
  auto archived = ArchivedContainer::validate(m.bytes().subspan(m.core_.start, m.core_.size()));
  if (!archived) return std::unexpected(StoreError::corrupt(std::string(kNoValidate)));
  // Kept so that archived() can rebuild the view without validating the core again.
  m.root_ = archived->root_;
  // Tested before the version, so a core of another kind is reported by its magic and not as an
  // unsupported version.
  if (archived->magic() != kCoreMagic) {
    store_error::BadMagic bad{kCoreMagicBytes, {}};
    std::uint32_t got = archived->magic();
    std::memcpy(bad.got.data(), &got, 4);
    return std::unexpected(StoreError(bad));
  }
  if (archived->version() != kFormatVersion)
    return std::unexpected(StoreError(store_error::UnsupportedVersion{archived->version(), kFormatVersion}));
  // Comes last because it reads the table through the validated core and needs the core's start as
  // the upper limit for sections.
  if (auto ok = check_sections(*archived, m.core_, m.sections_); !ok) return std::unexpected(ok.error());
  return m;
}

std::expected<ArchivedContainer, StoreError> MmapContainer::archived() const {
  // A container exists only as finish() validated it (open and from_bytes
  // return nothing else), over bytes that stay as they were; only one moved
  // from has lost them.
  if (auto outside = core_outside(core_, size_)) return std::unexpected(std::move(*outside));
  return ArchivedContainer(bytes().subspan(core_.start, core_.size()), root_);
}

// Nullopt means no such section, while a section of length zero gives an empty span. The ranges
// were checked against the core's start in check_sections(), so they lie inside the bytes.
std::optional<Bytes> MmapContainer::section_bytes(std::string_view name) const {
  for (const auto& [n, range] : sections_)
    if (n == name) return bytes().subspan(range.start, range.size());
  return std::nullopt;
}

StoreError MmapContainer::section_invalid(std::string_view name) {
  return StoreError::corrupt(fmt::format("section '{}': {}", name, kNoValidate));
}

}  // namespace vesk_store

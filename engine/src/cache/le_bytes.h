#pragma once
// The little-endian u64 fields of the build's own files (parse cache, build
// memo): written and read back at positions the caller checked.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace vesk_engine::le_bytes {

// Stores `v` in the 8 bytes at `p` (a length filled in once what it counts is
// written): one unaligned store on a little-endian host.
inline void store_le64(char* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// `Out`: a std::string or another byte string (the memo is assembled in a BigString).
template <class Out>
inline void append_le64(Out& out, std::uint64_t v) {
  char bytes[8];
  store_le64(bytes, v);
  out.append(bytes, 8);
}

// One unaligned load on a little-endian host (a decode reads millions of these).
inline std::uint64_t read_le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint32_t read_le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

}  // namespace vesk_engine::le_bytes

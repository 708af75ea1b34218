#pragma once
// Appending unsigned LEB128 varints (reading is the code model's take_varint).
#include <cstdint>
#include <string>

namespace vesk_store::detail {

inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace vesk_store::detail

#pragma once
// Small helpers shared by the store tests.
#include <filesystem>
#include <string>
#include <string_view>

#include "fixtures/temp_dir.h"
#include "vesk/store/archive.h"

namespace vesk_store::testing_util {

using vesk_test::TempDir;
using vesk_test::write_file;

inline void write_file(const std::filesystem::path& p, const archive::ByteBuf& bytes) {
  write_file(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::string hex(archive::Bytes b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline archive::ByteBuf buf(std::string_view s) { return archive::ByteBuf(s.begin(), s.end()); }

}  // namespace vesk_store::testing_util

// The self-ignore file of a generated directory.
#include "vesk/store/self_ignore.h"

namespace vesk_store::persist {

std::expected<void, vesk_core::fs::FsError> write_self_ignore(const std::filesystem::path& dir) {
  const std::filesystem::path target = dir / ".gitignore";
  // A read of a little more than the text is enough to tell it apart.
  if (auto current = vesk_core::fs::read_regular_file(target, SELF_IGNORE_TEXT.size() + 1);
      current && *current == SELF_IGNORE_TEXT)
    return {};
  return vesk_core::fs::write_atomic(target, SELF_IGNORE_TEXT);
}

}  // namespace vesk_store::persist

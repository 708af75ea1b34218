/*
 * Tells whether an offset in a Python or Rust text lies in code, by looking it up in a map of
 * non-code spans. guard_for picks the map from the file extension, and LazyGuard puts that off
 * until the first check. For other extensions there is no guard and each check passes. LazyGuard
 * also counts the offsets it refuses, and report writes one line if there were any.
 */
#include "vesk/code_extractors/shared/code_guard.h"

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"

namespace vesk_code_extractors::code_guard {
namespace {

bool is_prefix_letter(char c) {
  switch (c) {
    case 'B': case 'F': case 'R': case 'U': case 'b': case 'f': case 'r': case 'u':
      return true;
    default:
      return false;
  }
}

using vesk_core::ascii::is_word;

using vesk_code_domain::path_text::equals_ascii_ci;

}  // namespace

// Outside a span the offset is code. Inside one it is code just for a Python string with an f in
// its prefix, since such a string can hold expressions.
bool CodeGuard::is_code(std::size_t offset) const {
  const auto* span = map.span_at(offset);
  if (span == nullptr) return true;
  if (lang != "python") return false;
  const std::size_t s = span->first;
  if (s == 0 || s >= text.size() || (text[s] != '\'' && text[s] != '"')) return false;
  if (!is_prefix_letter(text[s - 1])) return false;
  std::size_t prefix_start = s - 1;
  if (s >= 2 && is_prefix_letter(text[s - 2])) prefix_start = s - 2;
  bool has_f = false;
  for (std::size_t k = prefix_start; k < s; ++k) has_f = has_f || text[k] == 'f' || text[k] == 'F';
  if (!has_f) return false;
  // The prefix must not be the tail of a longer word. In buf"x" the letters u and f pass as a
  // prefix, but the b before them is a word character, so the answer is false.
  return prefix_start == 0 || !is_word(static_cast<unsigned char>(text[prefix_start - 1]));
}

bool CodeGuard::opens_literal(std::size_t offset) const { return map.opens_literal(offset); }

std::optional<CodeGuard> guard_for(std::string_view path, std::string_view text) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (equals_ascii_ci(ext, "py") || equals_ascii_ci(ext, "pyi") || equals_ascii_ci(ext, "pyw"))
    return CodeGuard{cli::CodeMap::script(text, cli::ScriptStyle::Python), text, "python"};
  if (equals_ascii_ci(ext, "rs")) return CodeGuard{cli::CodeMap::c_family(text), text, "rust"};
  return std::nullopt;
}

// The map is built at most once, and an absent guard is remembered in the state too, so guard_for
// is not run again.
bool LazyGuard::check(std::size_t offset, GuardTest test) {
  if (state_ == State::NotBuilt) {
    guard_ = guard_for(path_, text_);
    state_ = guard_ ? State::Built : State::NoGuard;
  }
  if (state_ == State::NoGuard) return true;
  const bool ok = test == GuardTest::IsCode ? guard_->is_code(offset) : guard_->opens_literal(offset);
  if (!ok) ++dropped_;
  return ok;
}

std::string_view LazyGuard::lang() const { return state_ == State::Built ? guard_->lang : std::string_view("none"); }

void LazyGuard::report(std::string_view label) const {
  if (dropped_ == 0) return;
  vesk_core::diag::diag_line(fmt::format("[code-guard] {} lang={} dropped={} path={}", label, lang(), dropped_, path_));
}

}  // namespace vesk_code_extractors::code_guard

#include "vesk/engine/walk/language.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_case.h"

namespace vesk_engine::extract {

namespace {

// The extension of the last component: text after its last "."; none when the
// component has no dot or only a leading one.
// Read from the end back to the first "." or "/": an extension is a few bytes,
// and every build asks this of every path several times.
std::optional<std::string_view> extension_of(std::string_view path, std::size_t* dot_pos = nullptr) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] != '.' && path[i - 1] != '/') --i;
  // No dot in the last component, or only one that begins it.
  if (i == 0 || path[i - 1] == '/') return std::nullopt;
  const std::size_t dot = i - 1;
  if (dot == 0 || path[dot - 1] == '/') return std::nullopt;
  if (dot_pos) *dot_pos = dot;
  return path.substr(i);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kExt = {{
    {"c", "c_cpp"},       {"h", "c_cpp"},         {"cc", "c_cpp"},        {"hh", "c_cpp"},
    {"cpp", "c_cpp"},     {"cxx", "c_cpp"},       {"hpp", "c_cpp"},       {"hxx", "c_cpp"},
    {"inl", "c_cpp"},     {"ipp", "c_cpp"},       {"tpp", "c_cpp"},       {"py", "python"},
    {"go", "go"},         {"ts", "typescript"},   {"tsx", "typescript"},  {"js", "typescript"},
    {"jsx", "typescript"}, {"rs", "rust"},        {"kt", "kotlin"},       {"cs", "csharp"},
    {"rb", "ruby"},       {"ex", "elixir"},       {"exs", "elixir"},      {"tf", "terraform"},
    {"hcl", "terraform"}, {"vue", "vue"},         {"php", "php"},         {"clj", "clojure"},
    {"cljs", "clojure"},  {"cljc", "clojure"},    {"sol", "solidity"},    {"java", "java"},
    {"dart", "dart"},     {"swift", "swift"},     {"scala", "scala"},     {"proto", "proto"},
    {"gql", "graphql"},   {"graphql", "graphql"}, {"graphqls", "graphql"}, {"avsc", "avro"},
    {"", ""},
}};

std::string colons_for_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/' || c == '\\')
      out += "::";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

namespace {

// An extension of at most 8 bytes as one word (bytes in order, zero padded);
// with its length beside it, equal words mean equal extensions.
constexpr std::uint64_t ext_word(std::string_view e) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < e.size(); ++i) w |= std::uint64_t{static_cast<unsigned char>(e[i])} << (8 * i);
  return w;
}

// kExt's extensions as (word, length, index), sorted: every build asks for the
// language of every path several times, and a binary search over words takes
// a few steps where string compares took one per entry.
struct ExtEntry {
  std::uint64_t word = 0;
  std::size_t size = 0;
  std::size_t index = 0;
  constexpr bool operator<(const ExtEntry& o) const { return word != o.word ? word < o.word : size < o.size; }
};

constexpr std::array<ExtEntry, kExt.size()> kExtSorted = [] {
  std::array<ExtEntry, kExt.size()> keys{};
  for (std::size_t i = 0; i < kExt.size(); ++i) keys[i] = {ext_word(kExt[i].first), kExt[i].first.size(), i};
  std::sort(keys.begin(), keys.end());
  return keys;
}();

}  // namespace

std::optional<std::string_view> detect_language(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext || ext->empty() || ext->size() > 8) return std::nullopt;
  const ExtEntry want{ext_word(*ext), ext->size(), 0};
  const auto at = std::lower_bound(kExtSorted.begin(), kExtSorted.end(), want);
  if (at == kExtSorted.end() || at->word != want.word || at->size != want.size) return std::nullopt;
  // TypeScript's two extensions told by their words, not by text compares.
  static constexpr std::uint64_t kTs = ext_word("ts"), kTsx = ext_word("tsx");
  if (((want.word == kTs && want.size == 2) || (want.word == kTsx && want.size == 3)) &&
      path.find(".component.ts") != std::string_view::npos)
    return std::string_view("angular");
  return kExt[at->index].second;
}

std::string_view build_group(std::string_view language) {
  if (language == "typescript" || language == "vue" || language == "react" || language == "angular")
    return "typescript";
  if (language == "kotlin") return "java";
  return language;
}

std::string path_to_qname(std::string_view path) {
  std::size_t dot = std::string_view::npos;
  if (extension_of(path, &dot)) path = path.substr(0, dot);
  // An ASCII path without a backslash (nearly every one; every build names
  // each file's module) is its own text: copied once, a run between slashes
  // at a time, each slash as "::".
  if (path.empty()) return {};
  const char* at = path.data();
  const char* const end = at + path.size();
  if (std::memchr(at, '\\', path.size()) != nullptr || !vesk_code_domain::unicode_case::is_ascii(path))
    return colons_for_separators(vesk_code_domain::path_text::lossy_utf8(path));
  std::string out;
  out.reserve(path.size() + 16);
  while (const void* slash = std::memchr(at, '/', static_cast<std::size_t>(end - at))) {
    const auto* s = static_cast<const char*>(slash);
    out.append(at, static_cast<std::size_t>(s - at));
    out.append("::");
    at = s + 1;
  }
  out.append(at, static_cast<std::size_t>(end - at));
  return out;
}

std::string synthetic_module_qname(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return p;
  std::string out = colons_for_separators(std::string_view(p).substr(0, slash));
  out += "::";
  out.append(p, slash + 1);
  return out;
}

}  // namespace vesk_engine::extract

#include "vesk/engine/walk/language.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_case.h"

namespace vesk_engine::walk {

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

constexpr std::array<std::pair<std::string_view, std::string_view>, 43> kExt = {{
    {"c", "c_cpp"},        {"h", "c_cpp"},        {"cc", "c_cpp"},       {"hh", "c_cpp"},
    {"cpp", "c_cpp"},      {"cxx", "c_cpp"},      {"hpp", "c_cpp"},      {"hxx", "c_cpp"},
    {"inl", "c_cpp"},      {"ipp", "c_cpp"},      {"tpp", "c_cpp"},      {"py", "python"},
    {"go", "go"},          {"ts", "typescript"},  {"tsx", "typescript"}, {"js", "typescript"},
    {"jsx", "typescript"}, {"mjs", "typescript"}, {"cjs", "typescript"}, {"rs", "rust"},
    {"kt", "kotlin"},      {"cs", "csharp"},      {"rb", "ruby"},        {"ex", "elixir"},
    {"exs", "elixir"},     {"tf", "terraform"},   {"hcl", "terraform"},  {"vue", "vue"},
    {"php", "php"},        {"clj", "clojure"},    {"cljs", "clojure"},   {"cljc", "clojure"},
    {"sol", "solidity"},   {"java", "java"},      {"dart", "dart"},      {"swift", "swift"},
    {"scala", "scala"},    {"proto", "proto"},    {"gql", "graphql"},    {"graphql", "graphql"},
    {"graphqls", "graphql"}, {"avsc", "avro"},      {"", ""},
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

// kExt's extensions in a table of 128 slots, each at the top bits of its
// word times a multiplier no two of them share a slot under: every build asks
// for the language of every path several times, and one multiply finds the
// only entry a word can be (a binary search took six steps).
struct ExtSlot {
  std::uint64_t word = 0;
  std::uint8_t size = 0;  // 0: an empty slot (every listed extension has a byte)
  std::uint8_t index = 0;
};

constexpr unsigned kSlotBits = 7;

constexpr std::size_t slot_of(std::uint64_t word, std::uint64_t mul) {
  return static_cast<std::size_t>((word * mul) >> (64 - kSlotBits));
}

// The first multiplier of a fixed odd sequence under which the listed
// extensions all have slots of their own (found while compiling).
constexpr std::uint64_t kSlotMul = [] {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int tries = 0; tries < 100000; ++tries) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const std::uint64_t mul = (z ^ (z >> 31)) | 1;
    std::array<bool, (1u << kSlotBits)> taken{};
    bool apart = true;
    for (const auto& [ext, lang] : kExt) {
      if (ext.empty()) continue;
      const std::size_t at = slot_of(ext_word(ext), mul);
      if (taken[at]) {
        apart = false;
        break;
      }
      taken[at] = true;
    }
    if (apart) return mul;
  }
  return std::uint64_t{0};
}();
static_assert(kSlotMul != 0, "no multiplier keeps the extensions in slots of their own");

constexpr std::array<ExtSlot, (1u << kSlotBits)> kExtSlots = [] {
  std::array<ExtSlot, (1u << kSlotBits)> slots{};
  for (std::size_t i = 0; i < kExt.size(); ++i) {
    const std::string_view ext = kExt[i].first;
    if (ext.empty()) continue;
    slots[slot_of(ext_word(ext), kSlotMul)] = {ext_word(ext), static_cast<std::uint8_t>(ext.size()),
                                               static_cast<std::uint8_t>(i)};
  }
  return slots;
}();

}  // namespace

std::optional<std::string_view> detect_language(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext || ext->empty() || ext->size() > 8) return std::nullopt;
  const std::uint64_t word = ext_word(*ext);
  const ExtSlot& at = kExtSlots[slot_of(word, kSlotMul)];
  if (at.size != ext->size() || at.word != word) return std::nullopt;
  // TypeScript's two extensions told by their words, not by text compares.
  static constexpr std::uint64_t kTs = ext_word("ts"), kTsx = ext_word("tsx");
  if (((word == kTs && at.size == 2) || (word == kTsx && at.size == 3)) &&
      path.find(".component.ts") != std::string_view::npos)
    return std::string_view("angular");
  return kExt[at.index].second;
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

}  // namespace vesk_engine::walk

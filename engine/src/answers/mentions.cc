// Where the names of a graph's nodes are written in its repositories' files.
#include "vesk/engine/answers/mentions.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/walk_io.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/walk/parallel.h"
#include "vesk/engine/walk/walk.h"

namespace vesk_engine::mentions {

namespace {

namespace nk = vesk_core::node_kind;

// The most of a file read again for a line's text (the walk reads no larger text).
constexpr std::size_t MAX_READ = std::size_t{16} << 20;

// Kinds an answer states an absence over, whose names a use writes.
bool named_kind(vesk_core::NodeKindId kind) {
  return kind == nk::FUNCTION || kind == nk::METHOD || kind == nk::CLASS || kind == nk::STRUCT ||
         kind == nk::COMPONENT || kind == nk::HOOK || kind == nk::COMPOSABLE || kind == nk::SERVICE ||
         kind == nk::GUARD || kind == nk::PIPE || kind == nk::DIRECTIVE || kind == nk::INTERFACE;
}

// A byte of a word: ASCII letters, digits and `_`, and any byte of a
// multi-byte character (a name may be written in any script).
bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

// A name the search can find: one word, or one word ending in `?` or `!`
// (Ruby's and Elixir's `valid?`, `save!`).
bool searchable(std::string_view name) {
  if (name.ends_with('?') || name.ends_with('!')) name.remove_suffix(1);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return word_byte(static_cast<unsigned char>(c)); });
}

// Whether a file's whole-line comments start with `#`.
bool hash_comments(std::string_view rel) {
  const std::size_t dot = rel.rfind('.');
  if (dot == std::string_view::npos || rel.find('/', dot) != std::string_view::npos) return false;
  const std::string_view ext = rel.substr(dot + 1);
  for (const std::string_view e : {"py", "pyi", "rb", "sh", "bash", "yml", "yaml", "toml", "ex", "exs", "pl", "r"})
    if (ext == e) return true;
  return false;
}

// Whether the line starting at `at` is a whole-line comment (`//`, `/*`, a
// block comment's `* ` or `*/` continuation, or `#` where the file's
// language comments so): the cheap part of leaving comments out, since a
// name in a comment is no use. Strings are kept.
bool comment_line(std::string_view text, std::size_t at, bool hash) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("//") || rest.starts_with("/*") || rest.starts_with("* ") || rest.starts_with("*/") ||
      rest == "*" || rest.starts_with("*\n") || rest.starts_with("*\r"))
    return true;
  return hash && rest.starts_with('#');
}

// A name at a file's line.
struct Key {
  std::uint64_t name_file;
  std::uint32_t line;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.name_file * 0x9E3779B97F4A7C15ull ^ k.line);
  }
};

Key key_of(std::uint32_t name, std::uint32_t file, std::uint32_t line) {
  return Key{(static_cast<std::uint64_t>(name) << 32) | file, line};
}

// The text of line `line` (0-based) of `text`, its indentation left out, cut
// to `cap` bytes at a character boundary ("..." marks the cut); none past the
// last line.
std::optional<std::string> line_of(std::string_view text, std::uint32_t line, std::size_t cap) {
  std::size_t start = 0;
  for (std::uint32_t l = 0; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return std::nullopt;
    ++start;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view at = text.substr(start, end - start);
  if (at.ends_with('\r')) at.remove_suffix(1);
  // Leading indentation says nothing.
  while (!at.empty() && (at.front() == ' ' || at.front() == '\t')) at.remove_prefix(1);
  if (at.size() <= cap) return std::string(at);
  std::size_t cut = cap;
  while (cut > 0 && (static_cast<unsigned char>(at[cut]) & 0xC0) == 0x80) --cut;
  return std::string(at.substr(0, cut)) + "...";
}

}  // namespace

MentionIndex::MentionIndex(const vesk_graph::types::MergedGraph& graph,
                           const std::map<vesk_core::RepoId, std::string>& roots) {
  // 1. The names asked about, and each named node's name.
  std::unordered_map<std::string_view, std::uint32_t> names;
  std::vector<std::string_view> name_texts;
  std::unordered_map<vesk_core::NodeId, std::uint32_t> name_of;
  for (const auto& repo : graph.repos)
    for (const auto& [id, kind] : repo.nav.kinds) {
      if (!named_kind(kind)) continue;
      const auto n = repo.nav.names.find(id);
      if (n == repo.nav.names.end() || !searchable(n->second)) continue;
      const auto [at, made] = names.try_emplace(n->second, static_cast<std::uint32_t>(name_texts.size()));
      if (made) name_texts.push_back(n->second);
      name_of.emplace(id, at->second);
    }

  // 2. Each repository's files, walked once per root.
  roots_.resize(graph.repos.size());
  std::vector<std::unordered_map<std::string, std::uint32_t>> file_at(graph.repos.size());
  std::map<std::string, std::size_t> walked;  // root -> the first repository walked from it
  std::vector<std::string> texts;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const auto root = roots.find(graph.repos[r].repo);
    std::error_code ec;
    if (root == roots.end() || !std::filesystem::is_directory(root->second, ec)) {
      const std::string label = answers::repo_label(graph, graph.repos[r].repo);
      if (std::find(missing_.begin(), missing_.end(), label) == missing_.end()) missing_.push_back(label);
      continue;
    }
    const std::filesystem::path canonical = std::filesystem::canonical(root->second, ec);
    roots_[r] = ec ? root->second : canonical.string();
    if (const auto seen = walked.find(root->second); seen != walked.end()) {
      file_at[r] = file_at[seen->second];
      continue;
    }
    walked.emplace(root->second, r);
    walk::WalkOptions options;
    options.every_text = true;
    options.quiet = true;
    walk::WalkResult result = walk::walk_source_files(root->second, options);
    for (auto& [rel, text] : result.sources) {
      file_at[r].emplace(rel, static_cast<std::uint32_t>(files_.size()));
      files_.push_back(File{static_cast<std::uint32_t>(r), std::move(rel)});
      texts.push_back(std::move(text));
    }
  }
  if (names.empty() || files_.empty()) return;

  // 3. What the build read: declarations, edges into a named node and unbound
  // calls, by name and place.
  std::unordered_set<Key, KeyHash> read;
  const auto place_of = [&](std::size_t r, std::string_view file) -> std::optional<std::uint32_t> {
    const auto hit = file_at[r].find(std::string(file));
    return hit == file_at[r].end() ? std::nullopt : std::optional<std::uint32_t>(hit->second);
  };
  std::unordered_map<vesk_core::NodeId, std::optional<std::uint32_t>> file_of_node;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    if (roots_[r].empty()) continue;
    const auto& repo = graph.repos[r];
    for (const vesk_core::Node& node : repo.nodes) {
      const auto n = repo.nav.names.find(node.id);
      if (n == repo.nav.names.end()) continue;
      const auto name = names.find(n->second);
      const auto place = answers::position_of(node.cells);
      if (!place) continue;
      const auto file = place_of(r, place->file);
      file_of_node.try_emplace(node.id, file);
      if (name == names.end() || !file || !place->line || *place->line < 0) continue;
      read.insert(key_of(name->second, *file, static_cast<std::uint32_t>(*place->line)));
    }
  }
  vesk_code_domain::evidence::Evidence spill;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    if (roots_[r].empty()) continue;
    const auto& repo = graph.repos[r];
    for (const vesk_core::Edge& e : repo.edges) {
      const auto name = name_of.find(e.to);
      if (name == name_of.end()) continue;
      const auto ev = vesk_code_domain::evidence::read_ref(e.cells, spill);
      if (!ev || !ev->file || !ev->line) continue;
      if (const auto file = place_of(r, *ev->file)) read.insert(key_of(name->second, *file, *ev->line));
    }
    for (const auto& site : repo.calls) {
      const std::string_view callee =
          std::visit([](const auto& v) -> std::string_view { return v.name; }, site.qualifier);
      const auto name = names.find(callee);
      if (name == names.end()) continue;
      const auto file = file_of_node.find(site.from);
      if (file != file_of_node.end() && file->second) read.insert(key_of(name->second, *file->second, site.line));
    }
  }

  // 4. One pass over every text: the lines each name is written on, less the
  // read ones.
  std::vector<std::uint32_t> order(texts.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto [found, threads] = parallel::par_map_ordered(
      std::span<const std::uint32_t>(order), [&](std::uint32_t f) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;  // (name, line), each once
        std::unordered_set<std::uint64_t> seen;
        const std::string& text = texts[f];
        const bool hash = hash_comments(files_[f].rel);
        std::uint32_t line = 0;
        std::size_t i = 0;
        const auto skip_comment = [&] {
          if (!comment_line(text, i, hash)) return;
          const std::size_t end = text.find('\n', i);
          i = end == std::string::npos ? text.size() : end;
        };
        skip_comment();
        while (i < text.size()) {
          const auto c = static_cast<unsigned char>(text[i]);
          if (c == '\n') {
            ++line;
            ++i;
            skip_comment();
            continue;
          }
          if (!word_byte(c)) {
            ++i;
            continue;
          }
          std::size_t end = i;
          while (end < text.size() && word_byte(static_cast<unsigned char>(text[end]))) ++end;
          const std::string_view word = std::string_view(text).substr(i, end - i);
          // The word as written, and with a `?` or `!` that follows it.
          const bool marked = end < text.size() && (text[end] == '?' || text[end] == '!');
          i = end;
          for (const std::string_view written : {word, marked ? std::string_view(text).substr(end - word.size(), word.size() + 1)
                                                              : std::string_view()}) {
            if (written.empty()) continue;
            const auto name = names.find(written);
            if (name == names.end()) continue;
            if (read.contains(key_of(name->second, f, line))) continue;
            if (seen.insert((static_cast<std::uint64_t>(name->second) << 32) | line).second)
              out.emplace_back(name->second, line);
          }
        }
        return out;
      });
  (void)threads;
  for (std::uint32_t f = 0; f < found.size(); ++f)
    for (const auto& [name, line] : found[f]) postings_[std::string(name_texts[name])].push_back(Posting{f, line});
}

std::vector<Mention> MentionIndex::of(std::string_view name) const {
  std::vector<Mention> out;
  const auto hit = postings_.find(std::string(name));
  if (hit == postings_.end()) return out;
  out.reserve(hit->second.size());
  for (const Posting& p : hit->second) out.push_back(Mention{files_[p.file].repo, files_[p.file].rel, p.line});
  return out;
}

std::size_t MentionIndex::count(std::string_view name) const {
  const auto hit = postings_.find(std::string(name));
  return hit == postings_.end() ? 0 : hit->second.size();
}

std::optional<Mention> MentionIndex::first(std::string_view name) const {
  const auto hit = postings_.find(std::string(name));
  if (hit == postings_.end() || hit->second.empty()) return std::nullopt;
  const Posting& p = hit->second.front();
  return Mention{files_[p.file].repo, files_[p.file].rel, p.line};
}

std::optional<std::string> MentionIndex::line_text(const Mention& m, std::size_t cap) const {
  return std::move(line_texts(std::span(&m, 1), cap).front());
}

std::vector<std::optional<std::string>> MentionIndex::line_texts(std::span<const Mention> ms, std::size_t cap) const {
  std::vector<std::optional<std::string>> out(ms.size());
  // Each file is read once for all its lines asked.
  std::map<std::pair<std::size_t, std::string_view>, std::vector<std::size_t>> by_file;
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (ms[i].repo < roots_.size() && !roots_[ms[i].repo].empty()) by_file[{ms[i].repo, ms[i].file}].push_back(i);
  for (const auto& [where, asked] : by_file) {
    // Read as the walk would: never through a link out of the repository.
    const std::filesystem::path root(roots_[where.first]);
    const auto text = vesk_code_domain::walk_io::read_regular_inside(root, root / where.second, MAX_READ);
    if (!text) continue;
    for (const std::size_t i : asked) out[i] = line_of(*text, ms[i].line, cap);
  }
  return out;
}

}  // namespace vesk_engine::mentions

// Import source resolvers and the tsconfig path aliases they read.
#include "vesk/graph/bind/source_resolvers.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"

namespace vesk_graph::sources {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// A tsconfig file larger than this is not a configuration file we want.
constexpr std::size_t MAX_TSCONFIG_BYTES = 4u << 20;

constexpr std::string_view REL_EXTS[] = {".dart", ".sol", ".swift", ".ts", ".tsx", ".js", ".jsx"};
constexpr std::string_view TS_EXTS[] = {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs"};

template <std::size_t N>
std::string_view drop_one_ext(std::string_view seg, const std::string_view (&exts)[N]) {
  for (std::string_view e : exts)
    if (seg.size() > e.size() && seg.ends_with(e)) return seg.substr(0, seg.size() - e.size());
  return seg;
}

template <std::size_t N>
bool ends_with_any(std::string_view s, const std::string_view (&exts)[N]) {
  for (std::string_view e : exts)
    if (s.ends_with(e)) return true;
  return false;
}

std::string_view strip_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// A "::"-joined name built one component at a time, where ".." takes the
// last component off again. Components are kept as they were given (one may
// hold "::" itself), so each one's start is remembered rather than found
// again: inline for the usual depth, on the heap past it.
class JoinedName {
 public:
  void push(std::string_view comp) {
    if (count_ != 0) out_ += "::";
    if (count_ < INLINE) {
      inline_[count_] = out_.size();
    } else {
      more_.push_back(out_.size());
    }
    ++count_;
    out_ += comp;
  }
  void pop() {
    if (count_ == 0) return;
    const std::size_t start = last_start();
    if (count_ > INLINE) more_.pop_back();
    --count_;
    out_.resize(count_ == 0 ? 0 : start - 2);
  }
  bool empty() const { return count_ == 0; }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // The last component, in place (count_ != 0).
  std::size_t last_start() const { return count_ <= INLINE ? inline_[count_ - 1] : more_.back(); }
  std::string& text() { return out_; }

 private:
  static constexpr std::size_t INLINE = 32;
  std::string out_;
  std::size_t inline_[INLINE];
  std::vector<std::size_t> more_;
  std::size_t count_ = 0;
};

// Applies the '/'-separated specifier to the importer's directory components.
template <std::size_t N>
std::optional<std::string> relative_to_importer(std::string_view importer_qname, std::string_view spec,
                                                const std::string_view (&exts)[N]) {
  JoinedName name;
  // Room for the longest result (a segment of n bytes and its "/" become
  // n + 2), so the name is allocated once.
  name.reserve(importer_qname.size() + 2 * spec.size() + 2);
  // The importer's components but its last (the importing file's own name).
  for (std::string_view q = importer_qname;;) {
    const std::size_t at = q.find("::");
    if (at == std::string_view::npos) break;
    name.push(q.substr(0, at));
    q.remove_prefix(at + 2);
  }
  while (true) {
    std::size_t at = spec.find('/');
    std::string_view seg = spec.substr(0, at);
    if (seg.empty() || seg == ".") {
      // skipped
    } else if (seg == "..") {
      name.pop();
    } else {
      name.push(drop_one_ext(seg, exts));
    }
    if (at == std::string_view::npos) break;
    spec.remove_prefix(at + 1);
  }
  if (name.empty()) return std::nullopt;
  return std::move(name.text());
}

}  // namespace

std::optional<std::string> resolve_relative_source(std::string_view importer_qname, std::string_view spec) {
  spec = strip_chars(ws::trim(spec), "\"'<>");
  if (spec.empty()) return std::nullopt;
  if (!spec.starts_with('.') && !ends_with_any(spec, REL_EXTS)) return std::nullopt;
  return relative_to_importer(importer_qname, spec, REL_EXTS);
}

namespace {

// A specifier naming a package of the repository, or a path below one: the
// package's folder, or the module below it ("" for the root folder).
std::optional<std::string> package_source(std::string_view spec, const TsAliasSet& aliases) {
  for (const TsPackage& p : aliases.packages) {
    if (!spec.starts_with(p.name)) continue;
    if (spec.size() == p.name.size()) return p.dir_qname;
    if (spec[p.name.size()] != '/') continue;
    return ts_path_qname(fmt::format("{}/{}", p.dir, spec.substr(p.name.size() + 1))).value_or("");
  }
  return std::nullopt;
}

// A specifier mapped by the path aliases of the deepest project folder
// holding the importer.
std::optional<std::string> aliased_source(std::string_view importer_qname, std::string_view spec,
                                          const TsAliasSet& aliases) {
  const TsAliases* rec = nullptr;
  for (const TsAliases& r : aliases.records) {
    std::string_view d = r.dir_qname;
    bool match = d.empty() || importer_qname == d ||
                 (importer_qname.size() > d.size() + 1 && importer_qname.starts_with(d) &&
                  importer_qname.substr(d.size(), 2) == "::");
    if (!match) continue;
    if (!rec || d.size() >= rec->dir_qname.size()) rec = &r;
  }
  if (!rec) return std::nullopt;

  std::optional<std::string> mapped;
  for (const auto& [pattern, target] : rec->aliases) {
    std::size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (pattern == spec) {
        mapped = target;
        break;
      }
      continue;
    }
    std::string_view pre = std::string_view(pattern).substr(0, star);
    std::string_view post = std::string_view(pattern).substr(star + 1);
    if (spec.size() < pre.size() + post.size() || !spec.starts_with(pre) || !spec.ends_with(post)) continue;
    std::string_view middle = spec.substr(pre.size(), spec.size() - pre.size() - post.size());
    std::string t = target;
    if (std::size_t ts = t.find('*'); ts != std::string::npos) t.replace(ts, 1, middle);
    mapped = std::move(t);
    break;
  }
  if (!mapped) return std::nullopt;
  return ts_path_qname(fmt::format("{}/{}/{}", rec->dir, rec->base_url, *mapped));
}

}  // namespace

std::optional<std::string> ts_path_qname(std::string_view path) {
  JoinedName name;
  name.reserve(2 * path.size() + 2);
  for (std::string_view rest = path;;) {
    const std::size_t at = rest.find_first_of("/\\");
    const std::string_view seg = rest.substr(0, at);
    if (seg == "..") {
      if (name.empty()) return std::nullopt;
      name.pop();
    } else if (!seg.empty() && seg != ".") {
      name.push(seg);
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  if (name.empty()) return std::nullopt;
  std::string& out = name.text();
  const std::size_t last = name.last_start();
  for (std::string_view e : TS_EXTS) {
    if (std::string_view(out).substr(last).ends_with(e)) {
      out.resize(out.size() - e.size());
      break;
    }
  }
  if (out.size() == last) return std::nullopt;
  return std::move(out);
}

std::optional<std::string> resolve_ts_source_aliased(std::string_view importer_qname, std::string_view spec,
                                                     const TsAliasSet& aliases) {
  spec = strip_chars(ws::trim(spec), "\"'");
  if (spec.empty()) return std::nullopt;
  // A relative path that climbs to the repository's top folder names that
  // folder ("", whose index file a folder import may mean).
  if (spec.starts_with('.')) return relative_to_importer(importer_qname, spec, TS_EXTS).value_or("");
  auto aliased = aliased_source(importer_qname, spec, aliases);
  if (!aliased && !aliases.packages.empty()) return package_source(spec, aliases);
  return aliased;
}

const TsPackage* TsAliasSet::package_at(std::string_view dir_qname) const {
  for (const TsPackage& p : packages)
    if (p.dir_qname == dir_qname) return &p;
  return nullptr;
}

SourceResolver aliased_resolver(const TsAliasSet& aliases) {
  return [&aliases](std::string_view importer, std::string_view spec) {
    return resolve_ts_source_aliased(importer, spec, aliases);
  };
}

SourceResolver relative_resolver() {
  return [](std::string_view importer, std::string_view spec) { return resolve_relative_source(importer, spec); };
}

std::string clean_tsconfig_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  auto drop_trailing_comma = [&] {
    std::size_t end = out.size();
    while (end > 0) {
      std::size_t w = ws::ws_len_before(out, end);
      if (w == 0) break;
      end -= w;
    }
    if (end > 0 && out[end - 1] == ',') out.resize(end - 1);
  };
  while (i < text.size()) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      std::size_t nl = text.find('\n', i + 2);
      if (nl == std::string_view::npos) break;
      out += '\n';
      i = nl + 1;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      out += ' ';
      if (close == std::string_view::npos) break;
      i = close + 2;
      continue;
    }
    if (c == ']' || c == '}') drop_trailing_comma();
    out += c;
    ++i;
  }
  return out;
}

void sort_aliases(std::vector<std::pair<std::string, std::string>>& aliases) {
  std::stable_sort(aliases.begin(), aliases.end(), [](const auto& a, const auto& b) {
    std::size_t sa = a.first.find('*'), sb = b.first.find('*');
    bool ha = sa != std::string::npos, hb = sb != std::string::npos;
    if (ha != hb) return !ha;  // patterns without "*" first
    if (ha && sa != sb) return sa > sb;
    return a.first < b.first;
  });
}

std::optional<TsAliases> TsAliasSet::from_text(std::string_view text, std::string_view file_name, bool* unparsed) {
  if (unparsed) *unparsed = false;
  std::string cleaned = clean_tsconfig_text(text);
  nlohmann::json doc = nlohmann::json::parse(cleaned, nullptr, false);
  if (doc.is_discarded()) {
    if (unparsed) *unparsed = true;
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  auto co = doc.find("compilerOptions");
  if (co == doc.end() || !co->is_object()) return std::nullopt;
  TsAliases rec;
  rec.file = std::string(file_name);
  rec.base_url = ".";
  if (auto b = co->find("baseUrl"); b != co->end() && b->is_string()) {
    std::string_view t = ws::trim(b->get_ref<const std::string&>());
    if (!t.empty()) rec.base_url = std::string(t);
  }
  auto paths = co->find("paths");
  if (paths == co->end() || !paths->is_object()) return std::nullopt;
  for (auto it = paths->begin(); it != paths->end(); ++it) {
    const auto& v = it.value();
    if (!v.is_array() || v.empty() || !v.front().is_string()) continue;
    std::string_view pattern = ws::trim(it.key());
    std::string_view target = ws::trim(v.front().get_ref<const std::string&>());
    if (pattern.empty() || target.empty()) continue;
    rec.aliases.emplace_back(std::string(pattern), std::string(target));
  }
  if (rec.aliases.empty()) return std::nullopt;
  sort_aliases(rec.aliases);
  return rec;
}

namespace {

// A package.json larger than this is not a manifest we want.
constexpr std::size_t MAX_PACKAGE_JSON_BYTES = 4u << 20;

// The package a package.json text declares: its name and entries.
std::optional<TsPackage> package_from_text(std::string_view text, const std::string& dir) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
    auto v = doc.find(key);
    if (v == doc.end() || !v->is_string()) return std::nullopt;
    std::string_view t = ws::trim(v->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return t;
  };
  auto name = text_of("name");
  if (!name) return std::nullopt;
  TsPackage p;
  p.name = std::string(*name);
  p.dir = dir;
  p.dir_qname = dir;
  for (std::size_t at = 0; (at = p.dir_qname.find('/', at)) != std::string::npos; at += 2)
    p.dir_qname.replace(at, 1, "::");
  auto types = text_of("types");
  if (!types) types = text_of("typings");
  for (auto entry : {types, text_of("main")})
    if (entry)
      if (auto q = ts_path_qname(fmt::format("{}/{}", dir, *entry))) p.entries.push_back(std::move(*q));
  return p;
}

}  // namespace

TsAliasSet TsAliasSet::read(const std::filesystem::path& repo_root,
                            std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                            std::string_view repo_text,
                            std::span<const vesk_code_domain::project_roots::ProjectRoot> package_roots) {
  std::set<std::string> dirs{""};
  for (const auto& r : roots) dirs.insert(r.dir);
  // Most project roots hold neither file. One lookup beneath the opened root
  // tells a missing file (or reads one reached without any link); whatever
  // else it refuses, a link on the way say, is read as before.
  std::optional<vesk_core::fs::UniqueFd> root_fd;
  {
    std::error_code ec;
    const std::filesystem::path root_c = vesk_core::fs::canonical_once(repo_root, ec);
    if (!ec)
      if (auto fd = vesk_core::fs::open_directory_nofollow(root_c)) root_fd = std::move(*fd);
  }
  // The text of a file below the root, none when missing or unreadable.
  auto read_below = [&](const std::filesystem::path& rel,
                        std::size_t cap) -> std::optional<std::expected<std::string, vesk_core::fs::FsError>> {
    // The confined reader takes a relative path as relative to the root: a
    // root named relatively must not be joined twice.
    const std::filesystem::path full = repo_root / rel;
    std::optional<std::expected<std::string, vesk_core::fs::FsError>> beneath;
    if (root_fd) {
      auto fd = vesk_core::fs::open_regular_beneath(root_fd->get(), rel.native());
      if (!fd && fd.error().kind == vesk_core::fs::FsError::Kind::NotFound) return std::nullopt;
      if (fd) beneath = vesk_core::fs::read_fd_bounded(fd->get(), cap, full);
    }
    if (beneath) return beneath;
    return vesk_core::fs::read_file_under(repo_root, rel, cap);
  };
  TsAliasSet set;
  for (const std::string& dir : dirs) {
    for (std::string_view name : {std::string_view("tsconfig.json"), std::string_view("tsconfig.base.json")}) {
      const std::filesystem::path rel = dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
      auto text = read_below(rel, MAX_TSCONFIG_BYTES);
      if (!text || !*text || !vesk_core::json::is_valid_utf8(**text)) continue;
      bool unparsed = false;
      auto rec = from_text(**text, name, &unparsed);
      if (unparsed) {
        vesk_core::diag::diag_line(fmt::format("[tsconfig] unparsed file={}", (repo_root / rel).string()));
        continue;
      }
      if (!rec) continue;
      rec->dir = dir;
      rec->dir_qname = dir;
      for (std::size_t p = 0; (p = rec->dir_qname.find('/', p)) != std::string::npos; p += 2)
        rec->dir_qname.replace(p, 1, "::");
      std::string shown = dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
      vesk_core::diag::diag_line(fmt::format("[tsconfig] {} path aliases (baseUrl={}) file={} repo={}",
                                             rec->aliases.size(), rec->base_url, shown, repo_text));
      set.records.push_back(std::move(*rec));
      break;
    }
  }
  std::set<std::string> package_dirs;
  for (const auto& r : package_roots) package_dirs.insert(r.dir);
  for (const std::string& dir : package_dirs) {
    const std::filesystem::path rel =
        dir.empty() ? std::filesystem::path("package.json") : std::filesystem::path(dir) / "package.json";
    auto text = read_below(rel, MAX_PACKAGE_JSON_BYTES);
    if (!text || !*text || !vesk_core::json::is_valid_utf8(**text)) continue;
    if (auto p = package_from_text(**text, dir)) set.packages.push_back(std::move(*p));
  }
  return set;
}

}  // namespace vesk_graph::sources

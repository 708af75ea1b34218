// Import source resolvers and the tsconfig path aliases they read.
#include "vesk/graph/bind/source_resolvers.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/json_dom.h"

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
// package's folder for the package itself (its entries are the folder's
// fallback), else the first module of the subpath the module table holds,
// else the first the subpath means.
std::optional<std::string> package_source(std::string_view spec, const TsAliasSet& aliases,
                                          const ModuleExists& exists) {
  for (const TsPackage& p : aliases.packages) {
    if (!p.workspace || p.name.empty() || !spec.starts_with(p.name)) continue;
    if (spec.size() == p.name.size()) return p.dir_qname;
    if (spec[p.name.size()] != '/') continue;
    const std::string_view sub = spec.substr(p.name.size() + 1);
    if (sub.find_first_not_of('/') == std::string_view::npos) return p.dir_qname;
    const std::vector<std::string> modules = p.modules_for(sub);
    if (modules.empty()) return std::nullopt;
    if (exists)
      for (const std::string& q : modules)
        if (exists(q)) return q;
    return modules.front();
  }
  return std::nullopt;
}

// A "#" specifier, through the "imports" of the package.json nearest the
// importer: the first module it means the module table holds, else the first.
std::optional<std::string> imports_source(std::string_view importer_qname, std::string_view spec,
                                          const TsAliasSet& aliases, const ModuleExists& exists) {
  const TsPackage* nearest = nullptr;
  for (const TsPackage& p : aliases.packages) {
    const std::string_view d = p.dir_qname;
    const bool holds = d.empty() || (importer_qname.size() > d.size() + 2 && importer_qname.starts_with(d) &&
                                     importer_qname.substr(d.size(), 2) == "::");
    if (holds && (!nearest || d.size() > nearest->dir_qname.size())) nearest = &p;
  }
  if (!nearest) return std::nullopt;
  const std::vector<std::string> modules = nearest->imports_for(spec);
  if (modules.empty()) return std::nullopt;
  if (exists)
    for (const std::string& q : modules)
      if (exists(q)) return q;
  return modules.front();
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
                                                     const TsAliasSet& aliases, const ModuleExists& exists) {
  spec = strip_chars(ws::trim(spec), "\"'");
  if (spec.empty()) return std::nullopt;
  // A relative path that climbs to the repository's top folder names that
  // folder ("", whose index file a folder import may mean).
  if (spec.starts_with('.')) return relative_to_importer(importer_qname, spec, TS_EXTS).value_or("");
  auto aliased = aliased_source(importer_qname, spec, aliases);
  if (!aliased && !aliases.packages.empty()) {
    if (spec.starts_with('#')) return imports_source(importer_qname, spec, aliases, exists);
    return package_source(spec, aliases, exists);
  }
  return aliased;
}

const TsPackage* TsAliasSet::package_at(std::string_view dir_qname) const {
  for (const TsPackage& p : packages)
    if (p.dir_qname == dir_qname) return &p;
  return nullptr;
}

SourceResolver aliased_resolver(const TsAliasSet& aliases, ModuleExists exists) {
  return [&aliases, exists = std::move(exists)](std::string_view importer, std::string_view spec) {
    return resolve_ts_source_aliased(importer, spec, aliases, exists);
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

// How deep an "exports" value is walked: real maps nest conditions a few
// levels; a hostile one nested thousands deep is read to here.
constexpr int MAX_EXPORTS_DEPTH = 16;
// How many targets one key, and how many subpaths one package, keeps.
constexpr std::size_t MAX_EXPORT_TARGETS = 64;
constexpr std::size_t MAX_EXPORT_SUBPATHS = 4096;

using Dom = vesk_core::json_dom::Value;

// An object's members as a reader that keeps one value per key gives them:
// each key where it first stands, with the value it was given last. Made in
// one pass, so that a map of any size is read in time linear in its size.
std::vector<std::pair<std::string_view, const Dom*>> members_of(const Dom& object) {
  std::vector<std::pair<std::string_view, const Dom*>> out;
  out.reserve(object.members.size());
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(object.members.size());
  for (const auto& [key, value] : object.members) {
    const auto [it, fresh] = at.try_emplace(key, out.size());
    if (fresh) out.emplace_back(key, &value);
    else out[it->second].second = &value;
  }
  return out;
}

// The value an object gives `key` (its last one), or none.
const Dom* member(const Dom& object, std::string_view key) {
  const Dom* found = nullptr;
  for (const auto& [k, value] : object.members)
    if (k == key) found = &value;
  return found;
}

// The parts of a '/'-joined folder path ("" for none).
std::vector<std::string_view> parts_of_dir(std::string_view dir) {
  std::vector<std::string_view> out;
  for (std::string_view rest = dir; !rest.empty();) {
    const std::size_t at = rest.find('/');
    if (const std::string_view seg = rest.substr(0, at); !seg.empty()) out.push_back(seg);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

// Walks the '/'-parts of `rel` onto `parts`: "." and empty parts pass, ".."
// takes the last part off (refused where `may_climb` is false or nothing is
// left to take), and a node_modules part is refused.
bool walk_relative(std::string_view rel, bool may_climb, std::vector<std::string_view>& parts) {
  for (std::string_view rest = rel;;) {
    const std::size_t at = rest.find('/');
    const std::string_view seg = rest.substr(0, at);
    if (seg == "..") {
      if (!may_climb || parts.empty()) return false;
      parts.pop_back();
    } else if (seg == "node_modules") {
      return false;
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (at == std::string_view::npos) return true;
    rest.remove_prefix(at + 1);
  }
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view seg : parts) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

// A path below a package as written in its package.json ("./dist/x.js",
// "dist/x.js"): its parts joined by '/', "." passed over; none when it is
// absolute, holds a backslash or a node_modules part, climbs out of the
// package, or names nothing. An "exports" target must start with "./" and
// never climb at all.
std::optional<std::string> package_path(std::string_view target, bool exports_target) {
  target = ws::trim(target);
  if (exports_target && !target.starts_with("./")) return std::nullopt;
  if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  if (!walk_relative(target, !exports_target, parts) || parts.empty()) return std::nullopt;
  return joined(parts);
}

// Whether an "exports" or "imports" target points out of its package: an
// absolute path, or one with a ".." part (such a target may never climb).
bool leaves_package(std::string_view target) {
  target = ws::trim(target);
  if (target.starts_with('/')) return true;
  for (std::string_view seg : parts_of_dir(target))
    if (seg == "..") return true;
  return false;
}

// Every target of an "exports" value, in written order: a string, each
// element of an array, each condition's value of an object (nested ones
// too), to a bounded depth; null and unusable targets pass. `outside` is set
// when a target points out of the package.
void export_targets(const Dom& v, int depth, std::vector<std::string>& out, bool& outside) {
  if (depth > MAX_EXPORTS_DEPTH || out.size() >= MAX_EXPORT_TARGETS) return;
  if (v.kind == Dom::Kind::String) {
    if (leaves_package(v.text)) outside = true;
    if (auto p = package_path(v.text, true))
      if (std::find(out.begin(), out.end(), *p) == out.end()) out.push_back(std::move(*p));
    return;
  }
  if (v.kind == Dom::Kind::Array) {
    for (const Dom& e : v.items) export_targets(e, depth + 1, out, outside);
    return;
  }
  if (v.kind == Dom::Kind::Object)
    for (const auto& [key, value] : members_of(v))
      if (!key.starts_with('.')) export_targets(*value, depth + 1, out, outside);
}

// The targets of one entry of an "exports" or "imports" map: none at all
// when any of them points out of the package, where the entry binds nothing.
std::vector<std::string> entry_targets(const Dom& v, int depth, bool& outside) {
  std::vector<std::string> targets;
  bool out = false;
  export_targets(v, depth, targets, out);
  if (out) targets.clear();
  outside = outside || out;
  return targets;
}

// The package a package.json text declares: its name, entries and subpaths.
// `outside_repository` tells whether a path below the package, as the file
// system resolves it, lies out of the repository (through a link in it).
std::optional<TsPackage> package_from_text(std::string_view text, const std::string& dir,
                                           const std::function<bool(std::string_view)>& outside_repository) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark some editors write
  const auto parsed = vesk_core::json_dom::parse(text);
  if (!parsed || parsed->kind != Dom::Kind::Object) return std::nullopt;
  const Dom& doc = *parsed;
  auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
    const Dom* v = member(doc, key);
    if (v == nullptr || v->kind != Dom::Kind::String) return std::nullopt;
    std::string_view t = ws::trim(v->text);
    if (t.empty()) return std::nullopt;
    return t;
  };
  auto name = text_of("name");
  TsPackage p;
  p.name = std::string(name.value_or(""));
  p.dir = dir;
  p.dir_qname = dir;
  for (std::size_t at = 0; (at = p.dir_qname.find('/', at)) != std::string::npos; at += 2)
    p.dir_qname.replace(at, 1, "::");
  if (const Dom* im = member(doc, "imports"); im != nullptr && im->kind == Dom::Kind::Object)
    for (const auto& [key, value] : members_of(*im)) {
      if (p.imports.size() >= MAX_EXPORT_SUBPATHS) break;
      if (key.size() < 2 || key.front() != '#' || std::count(key.begin(), key.end(), '*') > 1) continue;
      bool outside = false;
      p.imports.emplace_back(std::string(key), entry_targets(*value, 1, outside));
    }
  // Without a name, a package.json only scopes the "#" specifiers below it.
  if (!name) return p;
  // "." of "exports" first, then the older fields; a "." pointing out of the
  // package means the package's own name binds nothing.
  std::vector<std::string> dot;
  bool dot_outside = false;
  if (const Dom* ex = member(doc, "exports")) {
    const auto keyed = ex->kind == Dom::Kind::Object ? members_of(*ex)
                                                     : std::vector<std::pair<std::string_view, const Dom*>>();
    const bool subpath_keys =
        std::any_of(keyed.begin(), keyed.end(), [](const auto& m) { return m.first.starts_with('.'); });
    if (!subpath_keys) {
      dot = entry_targets(*ex, 0, dot_outside);
    } else {
      for (const auto& [key, value] : keyed) {
        if (key == ".") {
          dot = entry_targets(*value, 1, dot_outside);
        } else if (key.starts_with("./") && key.size() > 2 && p.subpaths.size() < MAX_EXPORT_SUBPATHS &&
                   std::count(key.begin(), key.end(), '*') <= 1) {
          bool outside = false;
          p.subpaths.emplace_back(std::string(key.substr(2)), entry_targets(*value, 1, outside));
        }
      }
    }
  }
  // A target that reaches out of the repository through a link points out of
  // the package as surely as one that climbs out of it.
  if (!dot_outside)
    dot_outside = std::any_of(dot.begin(), dot.end(), [&](const std::string& t) { return outside_repository(t); });
  if (dot_outside) {
    p.entries.clear();
    return p;
  }
  auto types = text_of("types");
  if (!types) types = text_of("typings");
  for (auto entry : {types, text_of("main"), text_of("module")})
    if (entry)
      if (auto path = package_path(*entry, false))
        if (std::find(dot.begin(), dot.end(), *path) == dot.end()) dot.push_back(std::move(*path));
  p.entries = std::move(dot);  // made modules once out_dir and root_dir are known
  return p;
}

// How far a tsconfig "extends" chain is followed, and how many files it reads.
constexpr int MAX_EXTENDS_DEPTH = 16;
constexpr std::size_t MAX_EXTENDS_FILES = 64;

// A path relative to the folder `dir` (both '/'-joined, relative to the
// repository's top), normalized: "" for the top itself; none when absolute,
// holding a backslash or a node_modules part, or climbing above the top.
std::optional<std::string> path_from(std::string_view dir, std::string_view rel) {
  rel = ws::trim(rel);
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts = parts_of_dir(dir);
  if (!walk_relative(rel, true, parts)) return std::nullopt;
  return joined(parts);
}

// The outDir and rootDir a tsconfig file states or inherits, each relative to
// the repository's top and taken from the file that states it: the file's own
// compilerOptions first, then its "extends" (one path, or an array whose
// later entries override earlier ones), each followed the same way. Only
// relative "extends" ("./", "../") are followed, ".json" added when the path
// as written names no file; a package name ("@tsconfig/node18") names a file
// outside the repository and is passed over. Bounded in depth and files,
// each file read once.
struct TsconfigDirs {
  bool out_stated = false, root_stated = false;
  std::optional<std::string> out, root;  // none when stated but unusable
};

bool read_tsconfig_dirs(const std::function<std::optional<std::string>(const std::string&)>& text_of,
                        const std::string& file, int depth, std::set<std::string>& seen, TsconfigDirs& dirs) {
  if (depth > MAX_EXTENDS_DEPTH || seen.size() >= MAX_EXTENDS_FILES || !seen.insert(file).second) return true;
  const auto text = text_of(file);
  if (!text) return false;
  const nlohmann::json doc = nlohmann::json::parse(clean_tsconfig_text(*text), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return true;
  const std::size_t slash = file.rfind('/');
  const std::string_view dir = slash == std::string::npos ? std::string_view() : std::string_view(file).substr(0, slash);
  if (auto co = doc.find("compilerOptions"); co != doc.end() && co->is_object()) {
    auto take = [&](std::string_view key, bool& stated, std::optional<std::string>& value) {
      auto v = co->find(key);
      if (stated || v == co->end() || !v->is_string()) return;
      stated = true;
      value = path_from(dir, v->get_ref<const std::string&>());
    };
    take("outDir", dirs.out_stated, dirs.out);
    take("rootDir", dirs.root_stated, dirs.root);
  }
  if (dirs.out_stated && dirs.root_stated) return true;
  auto ext = doc.find("extends");
  if (ext == doc.end()) return true;
  std::vector<std::string_view> bases;
  if (ext->is_string()) bases.push_back(ext->get_ref<const std::string&>());
  if (ext->is_array())
    for (const auto& e : *ext)
      if (e.is_string()) bases.push_back(e.get_ref<const std::string&>());
  for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
    const std::string_view b = ws::trim(*it);
    if (!b.starts_with("./") && !b.starts_with("../")) continue;
    const auto path = path_from(dir, b);
    if (!path || path->empty()) continue;
    if (!read_tsconfig_dirs(text_of, *path, depth + 1, seen, dirs) && !path->ends_with(".json"))
      read_tsconfig_dirs(text_of, *path + ".json", depth + 1, seen, dirs);
  }
  return true;
}

// outDir and rootDir of a package's tsconfig.json, as paths below the package.
void read_out_dirs(const std::function<std::optional<std::string>(const std::string&)>& text_of, TsPackage& p) {
  TsconfigDirs dirs;
  std::set<std::string> seen;
  const std::string file = p.dir.empty() ? std::string("tsconfig.json") : p.dir + "/tsconfig.json";
  read_tsconfig_dirs(text_of, file, 0, seen, dirs);
  // A folder relative to the package: "." for the package itself, none outside it.
  auto in_package = [&](const std::optional<std::string>& d) -> std::optional<std::string> {
    if (!d) return std::nullopt;
    if (*d == p.dir) return std::string(".");
    if (p.dir.empty()) return *d;
    if (d->size() > p.dir.size() && d->starts_with(p.dir) && (*d)[p.dir.size()] == '/')
      return d->substr(p.dir.size() + 1);
    return std::nullopt;
  };
  auto out = in_package(dirs.out);
  if (!out || *out == ".") return;
  p.out_dir = std::move(*out);
  p.root_dir = in_package(dirs.root).value_or("");
}

// Where a '/'-joined path starts with the folder `dir`: the rest, with its '/'.
std::optional<std::string_view> below(std::string_view path, std::string_view dir) {
  if (!path.starts_with(dir)) return std::nullopt;
  if (path.size() == dir.size()) return std::string_view();
  if (path[dir.size()] != '/') return std::nullopt;
  return path.substr(dir.size());
}

// One glob part ("*" any run, "?" one byte) against one folder name.
bool part_matches(std::string_view pat, std::string_view s) {
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
      ++p;
      ++i;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::string_view rest = path;;) {
    const std::size_t at = rest.find('/');
    const std::string_view seg = rest.substr(0, at);
    if (!seg.empty() && seg != ".") out.push_back(seg);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

// A glob of parts against a folder's parts, "**" standing for any run of
// parts: a table over (glob parts matched, folder parts matched).
bool glob_matches(std::span<const std::string_view> glob, std::span<const std::string_view> dir) {
  std::vector<char> row(dir.size() + 1, 0), next(dir.size() + 1, 0);
  row[0] = 1;
  for (std::size_t g = 0; g < glob.size(); ++g) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t d = 0; d <= dir.size(); ++d) {
      if (glob[g] == "**") {
        next[d] = row[d] || (d > 0 && next[d - 1]);
      } else if (d > 0) {
        next[d] = row[d - 1] && part_matches(glob[g], dir[d - 1]);
      }
    }
    row.swap(next);
  }
  return row[dir.size()] != 0;
}

// A glob as written: trimmed, quotes, a leading "./" and trailing '/' dropped.
std::optional<std::string> glob_text(std::string_view g) {
  g = strip_chars(ws::trim(g), "\"'");
  const bool negated = g.starts_with('!');
  if (negated) g.remove_prefix(1);
  while (g.starts_with("./")) g.remove_prefix(2);
  while (g.ends_with('/')) g.remove_suffix(1);
  if (g.empty()) return std::nullopt;
  return negated ? fmt::format("!{}", g) : std::string(g);
}

}  // namespace

std::vector<std::string> TsPackage::source_modules(std::span<const std::string> targets) const {
  std::vector<std::string> out;
  auto add = [&](std::string_view path) {
    if (auto q = ts_path_qname(fmt::format("{}/{}", dir, path)))
      if (std::find(out.begin(), out.end(), *q) == out.end()) out.push_back(std::move(*q));
  };
  for (const std::string& t : targets) add(t);
  constexpr std::string_view OUT_EXTS[] = {".d.ts", ".d.mts", ".d.cts", ".mjs", ".cjs", ".mts",
                                           ".cts",  ".tsx",   ".ts",    ".jsx", ".js"};
  for (const std::string& t : targets) {
    std::string_view stem = t;
    for (std::string_view e : OUT_EXTS)
      if (stem.size() > e.size() && stem.ends_with(e)) {
        stem.remove_suffix(e.size());
        break;
      }
    if (!out_dir.empty())
      if (auto rest = below(stem, out_dir)) {
        if (rest->empty()) continue;
        if (root_dir == ".") {
          add(rest->substr(1));
        } else {
          add(fmt::format("{}{}", root_dir.empty() ? std::string_view("src") : std::string_view(root_dir), *rest));
        }
        continue;
      }
    const std::size_t slash = stem.find('/');
    if (slash == std::string_view::npos || stem.substr(0, slash) == "src") continue;
    add(fmt::format("src{}", stem.substr(slash)));
  }
  return out;
}

namespace {

// The targets a key of an "exports" or "imports" map gives for `key`: an
// exact key's, else those of the pattern whose text before "*" is longest
// (then the longer key), "*" replaced by what it matched; empty when that
// capture would step out of the folder it lands in; none when no key matches.
std::optional<std::vector<std::string>> keyed_targets(
    std::span<const std::pair<std::string, std::vector<std::string>>> map, std::string_view key) {
  for (const auto& [k, targets] : map)
    if (k == key) return targets;
  const std::pair<std::string, std::vector<std::string>>* best = nullptr;
  std::size_t best_pre = 0;
  for (const auto& entry : map) {
    const std::string_view k = entry.first;
    const std::size_t star = k.find('*');
    if (star == std::string_view::npos) continue;
    const std::string_view pre = k.substr(0, star), post = k.substr(star + 1);
    if (key.size() < pre.size() + post.size() || !key.starts_with(pre) || !key.ends_with(post)) continue;
    if (!best || pre.size() > best_pre || (pre.size() == best_pre && k.size() > best->first.size())) {
      best = &entry;
      best_pre = pre.size();
    }
  }
  if (!best) return std::nullopt;
  const std::string_view k = best->first;
  const std::size_t star = k.find('*');
  const std::string_view matched = key.substr(star, key.size() - star - (k.size() - star - 1));
  // What "*" matched must not step out of the folder the target names.
  for (std::string_view seg : parts_of(matched))
    if (seg == ".." || seg == "node_modules") return std::vector<std::string>();
  if (matched.empty() || matched.find('\\') != std::string_view::npos || matched.starts_with('/'))
    return std::vector<std::string>();
  std::vector<std::string> targets;
  for (std::string t : best->second) {
    for (std::size_t at = 0; (at = t.find('*', at)) != std::string::npos; at += matched.size())
      t.replace(at, 1, matched);
    targets.push_back(std::move(t));
  }
  return targets;
}

}  // namespace

std::vector<std::string> TsPackage::modules_for(std::string_view subpath) const {
  if (subpath.empty()) return entries;
  if (auto targets = keyed_targets(subpaths, subpath)) return source_modules(*targets);
  const auto path = package_path(subpath, false);
  if (!path || subpath.starts_with("..")) return {};
  const std::string one[] = {*path};
  return source_modules(one);
}

std::vector<std::string> TsPackage::imports_for(std::string_view spec) const {
  if (auto targets = keyed_targets(imports, spec)) return source_modules(*targets);
  return {};
}

std::optional<std::vector<std::string>> package_json_workspaces(std::string_view text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto w = doc.find("workspaces");
  if (w == doc.end()) return std::nullopt;
  const nlohmann::json* list = &*w;
  if (w->is_object()) {
    auto p = w->find("packages");
    if (p == w->end()) return std::nullopt;
    list = &*p;
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& g : *list)
    if (g.is_string())
      if (auto t = glob_text(g.get_ref<const std::string&>())) out.push_back(std::move(*t));
  return out;
}

std::optional<std::vector<std::string>> pnpm_workspaces(std::string_view text) {
  std::optional<std::vector<std::string>> out;
  bool in_list = false;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A comment: a '#' at the start or after a blank, outside quotes (globs hold none).
    for (std::size_t at = 0; (at = line.find('#', at)) != std::string_view::npos; ++at)
      if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
        line = line.substr(0, at);
        break;
      }
    const std::string_view t = ws::trim(line);
    if (t.empty()) continue;
    const bool top = line.front() != ' ' && line.front() != '\t' && line.front() != '-';
    if (top) {
      in_list = false;
      if (!t.starts_with("packages") || ws::trim(t.substr(8)).substr(0, 1) != ":") continue;
      out.emplace();
      std::string_view value = ws::trim(ws::trim(t.substr(8)).substr(1));
      if (value.starts_with('[') && value.ends_with(']')) {
        value = value.substr(1, value.size() - 2);
        for (std::string_view items = value;;) {
          const std::size_t comma = items.find(',');
          if (auto g = glob_text(items.substr(0, comma))) out->push_back(std::move(*g));
          if (comma == std::string_view::npos) break;
          items.remove_prefix(comma + 1);
        }
      } else {
        in_list = value.empty();
      }
      continue;
    }
    if (in_list && t.starts_with('-'))
      if (auto g = glob_text(t.substr(1))) out->push_back(std::move(*g));
  }
  return out;
}

bool in_workspaces(std::string_view dir, std::span<const std::string> globs) {
  const std::vector<std::string_view> parts = parts_of(dir);
  if (std::find(parts.begin(), parts.end(), std::string_view("node_modules")) != parts.end()) return false;
  bool in = false;
  for (const std::string& g : globs) {
    const bool negated = g.starts_with('!');
    const std::vector<std::string_view> glob = parts_of(std::string_view(g).substr(negated ? 1 : 0));
    if (glob_matches(glob, parts)) in = !negated;
  }
  return in;
}

namespace {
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
  if (package_roots.empty()) return set;
  // The workspaces the repository's top declares: its package.json's, else pnpm's.
  auto text_below = [&](const std::filesystem::path& rel) -> std::optional<std::string> {
    auto text = read_below(rel, MAX_PACKAGE_JSON_BYTES);
    if (!text || !*text || !vesk_core::json::is_valid_utf8(**text)) return std::nullopt;
    return std::move(**text);
  };
  if (auto top = text_below("package.json")) set.workspaces = package_json_workspaces(*top);
  if (!set.workspaces)
    if (auto pnpm = text_below("pnpm-workspace.yaml")) set.workspaces = pnpm_workspaces(*pnpm);
  std::set<std::string> package_dirs;
  for (const auto& r : package_roots) package_dirs.insert(r.dir);
  for (const std::string& dir : package_dirs) {
    const std::filesystem::path base = dir.empty() ? std::filesystem::path() : std::filesystem::path(dir);
    auto text = text_below(base / "package.json");
    if (!text) continue;
    auto p = package_from_text(*text, dir, [&](std::string_view target) {
      return !vesk_core::fs::is_inside(repo_root, base / std::filesystem::path(target));
    });
    if (!p) continue;
    p->workspace = !p->name.empty() && (!set.workspaces || dir.empty() || in_workspaces(dir, *set.workspaces));
    if (!p->entries.empty() || !p->subpaths.empty() || !p->imports.empty())
      read_out_dirs([&](const std::string& rel) { return text_below(rel); }, *p);
    p->entries = p->source_modules(p->entries);
    set.packages.push_back(std::move(*p));
  }
  return set;
}

}  // namespace vesk_graph::sources

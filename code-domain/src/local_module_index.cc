#include "vesk/code_domain/local_module_index.h"

#include <array>
#include <stdexcept>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain {

namespace {

namespace nk = vesk_core::node_kind;

// segs[from, to) joined by "::" into `out` (replacing it; its buffer is reused).
void join_into(std::string& out, const std::vector<std::string_view>& segs, std::size_t from, std::size_t to) {
  out.clear();
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.append("::");
    out.append(segs[i]);
  }
}

std::string join(const std::vector<std::string_view>& segs, std::size_t from, std::size_t to) {
  std::string out;
  join_into(out, segs, from, to);
  return out;
}

// Most paths repeat (every module of a package adds the package's prefixes):
// the joined text is built in one buffer and copied only when new.
void insert_joined(LocalModuleIndex::TextSet& set, std::string& buf, const std::vector<std::string_view>& segs,
                   std::size_t from, std::size_t to) {
  join_into(buf, segs, from, to);
  set.insert(buf);  // hashed once; the text is copied only when new
}

// The text split at ".", "/", ":" and "\\" joined by "::" into `out`: the
// form every module path is recorded in.
void joined_path(std::string& out, std::string_view path) {
  out.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '.' && path[i] != '/' && path[i] != ':' && path[i] != '\\') continue;
    if (i > start) {
      if (!out.empty()) out.append("::");
      out.append(path.substr(start, i - start));
    }
    start = i + 1;
  }
}

// insert_joined for an index that holds told paths only. A part whose first
// or last segment begins or ends no told path is none of them (segments hold
// no separator, so a told path's segments are its own split again): most
// parts are passed over without being joined.
// (The caller has found segs[from] among the told first segments and
// segs[to - 1] among the told last ones.)
void note_told(LocalModuleIndex& index, std::string& buf, const std::vector<std::string_view>& segs,
               std::size_t from, std::size_t to) {
  join_into(buf, segs, from, to);
  if (index.expected.contains(std::string_view(buf))) index.modules.insert(buf);
}

// import_segments written over `out`, whose buffer is reused: an index adds
// thousands of module paths, each split once.
// The separators by byte value: one load a byte instead of four compares.
constexpr auto kSeparator = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : {'.', '/', ':', '\\'}) t[c] = true;
  return t;
}();

void segments_into(std::vector<std::string_view>& out, std::string_view text) {
  out.clear();
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!kSeparator[static_cast<unsigned char>(p[i])]) continue;
    if (i > start) out.emplace_back(p + start, i - start);
    start = i + 1;
  }
  if (n > start) out.emplace_back(p + start, n - start);
}

// The first and the last of import_segments(text) (empty when it has none),
// found from the two ends without splitting the rest.
std::pair<std::string_view, std::string_view> edge_segments(std::string_view text) {
  const auto sep = [](char c) { return kSeparator[static_cast<unsigned char>(c)]; };
  std::size_t b = 0;
  while (b < text.size() && sep(text[b])) ++b;
  if (b == text.size()) return {};
  std::size_t e = b;
  while (e < text.size() && !sep(text[e])) ++e;
  std::size_t z = text.size();
  while (sep(text[z - 1])) --z;
  std::size_t a = z;
  while (a > 0 && !sep(text[a - 1])) --a;
  return {text.substr(b, e - b), text.substr(a, z - a)};
}

// The first of import_segments(text) (empty when it has none).
std::string_view first_segment(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && kSeparator[static_cast<unsigned char>(text[b])]) ++b;
  std::size_t e = b;
  while (e < text.size() && !kSeparator[static_cast<unsigned char>(text[e])]) ++e;
  return text.substr(b, e - b);
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string_view> import_segments(std::string_view text) {
  std::vector<std::string_view> out;
  segments_into(out, text);
  return out;
}

namespace {

// The text before the "::" of a module's bare name ("" for a name without
// one), or none when the module has no bare name.
std::optional<std::string_view> bare_prefix(std::string_view qname, std::string_view stem) {
  std::string_view prefix;
  std::string_view last = qname;
  if (const auto cut = qname.rfind("::"); cut != std::string_view::npos) {
    prefix = qname.substr(0, cut);
    last = qname.substr(cut + 2);
  }
  if (stem.empty() || last.size() <= stem.size() + 1 || last.substr(0, stem.size()) != stem ||
      last[stem.size()] != '.') {
    return std::nullopt;
  }
  std::string_view ext = last.substr(stem.size() + 1);
  if (ext.find_first_of(".:") != std::string_view::npos) return std::nullopt;
  return prefix;
}

}  // namespace

std::optional<std::string> bare_module_qname(std::string_view qname, std::string_view stem) {
  const auto prefix = bare_prefix(qname, stem);
  if (!prefix) return std::nullopt;
  if (prefix->empty()) return std::string(stem);
  std::string out(*prefix);
  out.append("::");
  out.append(stem);
  return out;
}

bool has_bare_module_qname(std::string_view qname, std::string_view stem) {
  return bare_prefix(qname, stem).has_value();
}

std::span<const std::string_view> same_stem_preference(std::string_view ext) {
  static constexpr std::string_view TS[] = {"ts", "tsx", "js", "jsx", "mjs", "cjs", "vue"};
  static constexpr std::string_view JS[] = {"js", "mjs", "cjs", "ts", "jsx", "tsx", "vue"};
  static constexpr std::string_view CLJ[] = {"clj", "cljc"};
  static constexpr std::string_view CLJS[] = {"cljs", "cljc"};
  if (ext == "ts" || ext == "tsx") return TS;
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs" || ext == "vue") return JS;
  if (ext == "clj") return CLJ;
  if (ext == "cljs") return CLJS;
  return {};
}

std::string dir_stem_qname(std::string_view path_in) {
  std::string path(path_in);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string_view p = path;
  std::optional<std::string_view> dir;
  std::string_view name = p;
  if (const auto slash = p.rfind('/'); slash != std::string_view::npos) {
    dir = p.substr(0, slash);
    name = p.substr(slash + 1);
  }
  std::string_view stem = name;
  if (name != "..") {
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = name.substr(0, dot);
  }
  if (!dir) return std::string(stem);
  std::string out;
  for (char c : *dir) {
    if (c == '/') out.append("::");
    else out.push_back(c);
  }
  out.append("::");
  out.append(stem);
  return out;
}

std::uint32_t line_of(std::string_view text, std::size_t offset) {
  const std::size_t n = offset < text.size() ? offset : text.size();
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < n; ++i) lines += text[i] == '\n';
  return lines > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(lines);
}

void LocalModuleIndex::add_parse(const FileParse& parse) {
  const CodeNav& nav = parse.nav;
  std::string buf;
  // Each path's segments, and a package's tail's, written over the same
  // buffers from one node to the next.
  std::vector<std::string_view> segs, tsegs;
  // The parts recorded below, through one door: all of them, or the told
  // ones. Each run of parts shares its first or its last segment, so with
  // told paths that segment is looked up once for the run (a run whose shared
  // segment begins or ends no told path records nothing).
  // The parts [from, to) for to = lo, ..., hi.
  const auto record_from = [&](const std::vector<std::string_view>& segs, std::size_t from, std::size_t lo,
                               std::size_t hi) {
    if (lo > hi) return;
    if (!only_expected) {
      for (std::size_t to = lo; to <= hi; ++to) insert_joined(modules, buf, segs, from, to);
      return;
    }
    if (!is_expected_first(segs[from])) return;
    for (std::size_t to = lo; to <= hi; ++to)
      if (is_expected_last(segs[to - 1])) note_told(*this, buf, segs, from, to);
  };
  // The parts [from, to) for from = hi, ..., lo (descending).
  const auto record_to = [&](const std::vector<std::string_view>& segs, std::size_t to, std::size_t hi,
                             std::size_t lo) {
    if (lo > hi) return;
    if (!only_expected) {
      for (std::size_t from = hi + 1; from-- > lo;) insert_joined(modules, buf, segs, from, to);
      return;
    }
    if (!is_expected_last(segs[to - 1])) return;
    for (std::size_t from = hi + 1; from-- > lo;)
      if (is_expected_first(segs[from])) note_told(*this, buf, segs, from, to);
  };
  for (const auto& [id, kind] : nav.kinds) {
    const bool def_kind =
        kind == nk::CLASS || kind == nk::FUNCTION || kind == nk::INTERFACE || kind == nk::STRUCT || kind == nk::ENUM;
    const bool module_kind = kind == nk::MODULE || kind == nk::PACKAGE;
    if (!module_kind && (!def_kind || !count_defs)) continue;
    const auto name_it = nav.names.find(id);
    const std::string* name = name_it == nav.names.end() ? nullptr : &name_it->second;
    if (def_kind) {
      if (name) ++symbol_defs[*name];
      continue;
    }
    if (const auto q = nav.qnames.find(id); q != nav.qnames.end()) {
      std::optional<std::string> bare;
      if (kind == nk::MODULE && name) bare = bare_module_qname(q->second, *name);
      const std::string_view path = bare ? std::string_view(*bare) : std::string_view(q->second);
      // With told paths only, a path records nothing unless its first segment
      // begins a told path, its last ends one, or it ends in "mod" (whose
      // parent's parts are then looked at): most paths are passed over by two
      // lookups, unsplit.
      bool may_record = true;
      if (only_expected) {
        const auto [head, tail] = edge_segments(path);
        may_record = !head.empty() && (is_expected_first(head) || is_expected_last(tail) || tail == "mod");
      }
      if (may_record) segments_into(segs, path);
      else segs.clear();
      const std::size_t n = segs.size();
      if (n >= 2 && segs[n - 1] == "mod") record_to(segs, n - 1, n - 2, 0);
      // The leading parts short of the whole path are the parent's: known
      // already when a sibling recorded them.
      std::size_t first = 1;
      // With told paths only, a leading part costs a segment lookup, no join.
      if (n >= 2 && !only_expected) {
        join_into(buf, segs, 0, n - 1);
        if (prefixed.contains(std::string_view(buf)))
          first = n;
        else
          prefixed.emplace(buf);
      }
      if (n >= 1) record_from(segs, 0, first, n);
      // The trailing parts; the whole path is in already.
      if (n >= 2) record_to(segs, n, n - 1, 1);
      if (kind == nk::PACKAGE) {
        std::string_view tail = path;
        if (const auto cut = tail.rfind("::"); cut != std::string_view::npos) tail = tail.substr(cut + 2);
        // With told paths only, every part recorded from the tail begins with
        // its first segment: a tail whose first segment begins no told path
        // records nothing, and is not split.
        if (!only_expected || is_expected_first(first_segment(tail))) {
          segments_into(tsegs, tail);
          if (!tsegs.empty()) record_from(tsegs, 0, 1, tsegs.size());
        }
      }
    }
    if (name && count_defs) ++module_defs[*name];
  }
}

void LocalModuleIndex::expect_path(std::string_view path) {
  only_expected = true;
  std::string joined;
  joined_path(joined, path);
  if (joined.empty()) return;
  // A repository's files import the same few libraries: a path told before
  // has its segments in already, and a segment is copied only when new.
  if (expected.contains(std::string_view(joined))) return;
  const auto [first, last] = edge_segments(joined);
  if (!expected_first.contains(first)) expected_first.emplace(first);
  if (!expected_last.contains(last)) expected_last.emplace(last);
  first_sieve.add(first);
  last_sieve.add(last);
  expected.insert(std::move(joined));
}

void LocalModuleIndex::add_local_crate(std::string_view name) {
  const auto segs = import_segments(name);
  if (!segs.empty()) modules.insert(join(segs, 0, segs.size()));
}

void LocalModuleIndex::add_alias_prefix(std::string_view pattern) {
  const std::string_view p = unicode_ws::trim(pattern);
  if (p.empty()) return;
  if (const auto star = p.find('*'); star != std::string_view::npos) {
    if (star > 0) alias_prefixes.insert(std::string(p.substr(0, star)));
    return;
  }
  alias_exact.insert(std::string(p));
}

bool LocalModuleIndex::is_local_path(std::string_view path) const {
  // The segments joined by "::" as they are found, without listing them first
  // (a short path's joined form fits the string's own buffer: no room is asked).
  std::string joined;
  joined_path(joined, path);
  if (joined.empty()) return false;
  if (only_expected && !expected.contains(std::string_view(joined)))
    throw std::logic_error("LocalModuleIndex: a path asked about was not told first");
  return modules.contains(std::string_view(joined));
}

bool LocalModuleIndex::is_alias_import(std::string_view spec) const {
  const std::string_view s = strip_quotes(unicode_ws::trim(spec));
  if (s.empty()) return false;
  if (alias_exact.contains(std::string(s))) return true;
  for (const auto& prefix : alias_prefixes) {
    if (s.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace vesk_code_domain

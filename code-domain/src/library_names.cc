/*
 * Turns the import specs of a parsed file into short library names and stores them as a JSON list
 * in an IMPORTS cell on its nodes. Names can be written as they are, or filtered against a
 * `LocalModuleIndex` so that the repository's own modules are left out. For an index limited to
 * told paths, the order is `expect_import_specs`, then filling the index, then
 * `judge_expected_specs`, then filtering with the same memo.
 */
#include "vesk/code_domain/library_names.h"

#include <array>
#include <set>

#include "cell_place.h"

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain {

namespace {

constexpr std::size_t kMaxNames = 10;

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto v : list) {
    if (s == v) return true;
  }
  return false;
}

// The languages whose specs share one naming rule. A language's rule is
// asked for every spec a repository imports: its name is told by its length
// first, and compared only with the names of that length.
enum class Rule { Go, Js, Solidity, Rust, Dart, Jvm, Python, CCpp, Other };

Rule rule_for(std::string_view lang) {
  switch (lang.size()) {
    case 2:
      if (lang == "go") return Rule::Go;
      break;
    case 3:
      if (lang == "vue") return Rule::Js;
      break;
    case 4:
      if (lang == "rust") return Rule::Rust;
      if (lang == "dart") return Rule::Dart;
      if (lang == "java") return Rule::Jvm;
      break;
    case 5:
      if (lang == "react") return Rule::Js;
      if (lang == "scala") return Rule::Jvm;
      if (lang == "c_cpp") return Rule::CCpp;
      break;
    case 6:
      if (lang == "kotlin" || lang == "csharp") return Rule::Jvm;
      if (lang == "python") return Rule::Python;
      break;
    case 7:
      if (lang == "angular") return Rule::Js;
      break;
    case 8:
      if (lang == "solidity") return Rule::Solidity;
      break;
    case 10:
      if (lang == "typescript" || lang == "javascript") return Rule::Js;
      break;
    default:
      break;
  }
  return Rule::Other;
}

bool is_js_family(std::string_view lang) { return rule_for(lang) == Rule::Js; }

// Empty pieces are skipped, so "a//b:c" gives a, b and c.
std::vector<std::string_view> split_colon_slash(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ':' || s[i] == '/') {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The whole text is returned when the separator is absent.
std::string_view before(std::string_view s, std::string_view sep) {
  const auto at = s.find(sep);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

// Needs a non-empty `s`, since several branches read `front()` unchecked; `library_name` ensures
// it. A branch may return an empty name, which `library_name` then turns into none.
std::optional<std::string> rule_of(std::string_view s, std::string_view lang) {
  const Rule rule = rule_for(lang);
  if (rule == Rule::Go) {
    const auto segs = split_colon_slash(s);
    // A first segment without a dot is not a host, so "fmt" names no library, while
    // "example.com/a/b/c" becomes "example.com/a/b".
    if (segs.empty() || segs[0].find('.') == std::string_view::npos) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < segs.size() && i < 3; ++i) {
      if (i) out.push_back('/');
      out.append(segs[i]);
    }
    return out;
  }
  if (rule == Rule::Js || rule == Rule::Solidity) {
    if (s.front() == '.') return std::nullopt;
    if (s.front() == '@') {
      // A scoped package keeps two segments: "@scope/pkg/sub" gives "@scope/pkg". Without a slash
      // the text falls through and is returned whole.
      const auto slash = s.find('/');
      if (slash != std::string_view::npos) {
        std::string out = "@";
        out.append(s.substr(1, slash - 1));
        out.push_back('/');
        out.append(before(s.substr(slash + 1), "/"));
        return out;
      }
    }
    return std::string(before(s, "/"));
  }
  if (rule == Rule::Rust) {
    std::string_view head = before(s, "::");
    if (is_one_of(head, {"std", "core", "alloc", "self", "crate", "super"})) return std::nullopt;
    // A path that starts with a capital, such as "Shape::Circle", begins at a type and not at a
    // crate.
    if (!head.empty() && head.front() >= 'A' && head.front() <= 'Z') return std::nullopt;
    return std::string(head);
  }
  if (rule == Rule::Dart) {
    constexpr std::string_view kPkg = "package:";
    // Other schemes and relative paths name no package: "dart:io" gives none,
    // "package:http/http.dart" gives "http".
    if (s.substr(0, kPkg.size()) != kPkg) return std::nullopt;
    return std::string(before(s.substr(kPkg.size()), "/"));
  }
  if (rule == Rule::Jvm) {
    // Two dotted parts are kept, so "org.junit.Test" gives "org.junit"; a spec with fewer dots is
    // returned whole.
    const auto first = s.find('.');
    if (first == std::string_view::npos) return std::string(s);
    const auto second = s.find('.', first + 1);
    return std::string(second == std::string_view::npos ? s : s.substr(0, second));
  }
  // "os.path" gives "os"; a spec with a leading dot gives an empty name, which the caller drops.
  if (rule == Rule::Python) return std::string(before(s, "."));
  if (rule == Rule::CCpp) {
    while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    // Only the first directory counts: "<sys/stat.h>" gives "sys", while "<stdio.h>" keeps its
    // extension as "stdio.h".
    return std::string(before(s, "/"));
  }
  if (s.front() == '.') return std::nullopt;
  // The first ':'- or '/'-separated segment, found without listing the rest.
  const auto sep = [](char c) { return c == ':' || c == '/'; };
  std::size_t b = 0;
  while (b < s.size() && sep(s[b])) ++b;
  if (b == s.size()) return std::nullopt;
  std::size_t e = b;
  while (e < s.size() && !sep(s[e])) ++e;
  return std::string(s.substr(b, e - b));
}

// The import spec of a statement; none for a relative symbol import.
std::optional<std::string_view> spec_of(const ImportStmt& stmt) {
  if (const auto* m = std::get_if<import_target::Module>(&stmt.target)) return std::string_view(m->path);
  const auto& sym = std::get<import_target::Symbol>(stmt.target);
  if (sym.level != 0) return std::nullopt;
  return std::string_view(sym.module);
}

// The set is sorted, so the cut at ten keeps the names lowest in byte order, whatever order they
// were imported in.
std::vector<std::string> first_ten(const std::set<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (out.size() == kMaxNames) break;
    out.push_back(n);
  }
  return out;
}

// The C/C++ lookup form of a header name: without a known header or source extension.
std::string_view c_lookup_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension, so ".h" stays whole; "stdio.h" becomes "stdio".
  if (dot == std::string_view::npos || dot == 0) return name;
  if (is_one_of(name.substr(dot + 1), {"h", "c", "hh", "cc", "hpp", "hxx", "inl", "ipp", "tpp", "cpp", "cxx"})) {
    return name.substr(0, dot);
  }
  return name;
}

// Gives every node of the parse the same payload. Without `replace` a cell is appended unchecked,
// so a node that already has an IMPORTS cell ends up with another; with it, the existing text is
// overwritten.
void set_imports_cells(FileParse& parse, const std::string& payload, bool replace) {
  namespace ct = vesk_core::cell_type;
  // Every node's cells are visited, long after the decode wrote them: the cell
  // lists and IMPORTS texts of the nodes a few places ahead are loaded while
  // the current one is rewritten (no result depends on it).
  constexpr std::size_t kCellsAhead = 8;
  const std::size_t count = parse.nodes.size();
  for (std::size_t n = 0; n < count; ++n) {
    if (n + kCellsAhead < count) __builtin_prefetch(parse.nodes[n + kCellsAhead].cells.data());
    // Finding the IMPORTS text means walking the cell list, so the texts are fetched at half the
    // distance, after that list has been requested.
    if (replace && n + kCellsAhead / 2 < count)
      for (const vesk_core::Cell& c : parse.nodes[n + kCellsAhead / 2].cells)
        if (c.kind == ct::IMPORTS) {
          __builtin_prefetch(c.payload.data.data());
          break;
        }
    auto& cells = parse.nodes[n].cells;
    if (!replace) {
      cells.push_back(vesk_core::Cell{ct::IMPORTS, vesk_core::CellPayload::json(payload)});
      continue;
    }
    const std::size_t first = sole_cell_place(cells, ct::IMPORTS);
    // A place equal to the size means the node has no IMPORTS cell yet.
    if (first == cells.size()) {
      cells.push_back(vesk_core::Cell{ct::IMPORTS, vesk_core::CellPayload::json(payload)});
      continue;
    }
    // The text is copied into the cell's own buffer: most are as long as
    // the list they held before, so nothing is allocated or freed.
    cells[first].payload.kind = vesk_core::PayloadKind::Json;
    cells[first].payload.data.assign(payload);
  }
}

}  // namespace

bool judges_symbol_imports(std::string_view lang) {
  const Rule rule = rule_for(lang);
  // C# shares the JVM naming rule but is left out here, so its symbol imports are judged by path
  // alone.
  return rule == Rule::Rust || (rule == Rule::Jvm && lang != "csharp");
}

// Trims whitespace and surrounding quotes before applying the language's rule, so the same spec
// gives the same name quoted or bare.
std::optional<std::string> library_name(std::string_view spec, std::string_view lang) {
  std::string_view s = unicode_ws::trim(spec);
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  auto name = rule_of(s, lang);
  // An empty name (e.g. "package:" alone) names no library.
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::vector<std::string> library_names(std::span<const ImportStmt> imports, std::string_view lang) {
  std::set<std::string> names;
  for (const auto& stmt : imports) {
    auto spec = spec_of(stmt);
    if (!spec) continue;
    if (auto name = library_name(*spec, lang)) names.insert(std::move(*name));
  }
  return first_ten(names);
}

namespace {

// The path a spec's library name is looked up by among the repository's modules.
std::string_view lookup_path(std::string_view name, std::string_view lang) {
  // Module paths are split at dots, so "util.h" would be sought as util::h; without its extension
  // it can match a module util.
  return lang == "c_cpp" ? c_lookup_name(name) : name;
}

void judge_local(SpecJudgement& j, std::string_view spec, std::string_view lang, const LocalModuleIndex& index) {
  // The alias test takes the full spec, since a prefix such as "@/lib/" may reach past the part
  // kept as the name.
  j.local = index.is_local_path(lookup_path(*j.name, lang)) || (is_js_family(lang) && index.is_alias_import(spec));
}

}  // namespace

// First pass: names each new spec and tells the index which path will be asked about. It must run
// before the index is filled, because `add_parse` records only told paths once there are any.
// `local` is not decided yet.
void expect_import_specs(std::span<const ImportStmt> imports, std::string_view lang, SpecMemo& memo,
                         LocalModuleIndex& index) {
  for (const auto& stmt : imports) {
    const auto spec = spec_of(stmt);
    if (!spec || memo.contains(*spec)) continue;
    SpecJudgement j;
    j.name = library_name(*spec, lang);
    if (j.name) index.expect_path(lookup_path(*j.name, lang));
    memo.emplace(std::string(*spec), std::move(j));
  }
}

// Second pass, for when the index is filled: decides `local` for the named specs in the memo.
// Filtering with that memo before this pass would read undecided entries.
void judge_expected_specs(std::string_view lang, const LocalModuleIndex& index, SpecMemo& memo) {
  for (auto& [spec, j] : memo)
    if (j.name) judge_local(j, spec, lang, index);
}

// Splits the imports into library names to keep and names of local modules. The memo is keyed by
// spec alone, so it must serve one language and one index.
FilteredNames filter_library_names(std::span<const ImportStmt> imports, std::string_view lang,
                                   const LocalModuleIndex& index, SpecMemo* memo) {
  std::set<std::string> kept;
  std::set<std::string> local;
  // Asked only of a symbol import (the language's rule is found by its name):
  // most files of most languages import modules alone.
  std::optional<bool> symbol_langs;
  const auto judges_symbols = [&] {
    if (!symbol_langs) symbol_langs = judges_symbol_imports(lang);
    return *symbol_langs;
  };
  auto judged = [&](std::string_view spec) {
    SpecJudgement j;
    j.name = library_name(spec, lang);
    if (j.name) judge_local(j, spec, lang, index);
    return j;
  };
  for (const auto& stmt : imports) {
    auto spec = spec_of(stmt);
    if (!spec) continue;
    SpecJudgement own;
    const SpecJudgement* j = &own;
    if (memo) {
      auto it = memo->find(*spec);
      // A spec missing from the memo is judged now; if the index holds told paths only and this
      // one was not told, `is_local_path` throws.
      if (it == memo->end()) it = memo->emplace(std::string(*spec), judged(*spec)).first;
      j = &it->second;
    } else {
      own = judged(*spec);
    }
    if (!j->name) continue;
    std::string name = *j->name;
    if (j->local) {
      local.insert(std::move(name));
      continue;
    }
    if (const auto* sym = std::get_if<import_target::Symbol>(&stmt.target)) {
      if (judges_symbols()) {
        auto judge = [&](const LocalModuleIndex::TextCounts& counts) -> std::optional<bool> {
          auto it = counts.find(sym->name);
          if (it == counts.end()) return std::nullopt;
          // Only a single definition counts as local. A name defined twice gives false, not none,
          // so `module_defs` is not asked and the library is kept.
          return it->second == 1;
        };
        // `add_parse` fills these counts only while `count_defs` is set. A name found in neither
        // table is treated as coming from a library.
        auto is_local = judge(index.symbol_defs);
        if (!is_local) is_local = judge(index.module_defs);
        if (is_local.value_or(false)) {
          local.insert(std::move(name));
        } else {
          kept.insert(std::move(name));
        }
        continue;
      }
    }
    kept.insert(std::move(name));
  }
  FilteredNames out;
  out.kept = first_ten(kept);
  // Counts distinct names, not statements. A name both kept and judged local, through different
  // imports, is not dropped; the test uses the full kept set, before the cut to ten.
  for (const auto& n : local) out.dropped += kept.contains(n) ? 0 : 1;
  return out;
}

// No names give "[]", so a file without libraries still gets a valid list.
std::string imports_json(std::span<const std::string> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(',');
    vesk_core::json::quote_into(out, names[i]);
  }
  out.push_back(']');
  return out;
}

// Meant for nodes without an IMPORTS cell: it appends, so a second call would leave two on each
// node.
void attach_imports_cell(FileParse& parse, std::string_view lang) {
  const std::string payload = imports_json(library_names(parse.imports, lang));
  set_imports_cells(parse, payload, /*replace=*/false);
}

// Can be run again on the same parse, since it overwrites the earlier list. The first count
// returned is taken after the cut and is at most ten.
ImportsCounts attach_imports_cell_filtered(FileParse& parse, std::string_view lang, const LocalModuleIndex& index,
                                           SpecMemo* memo) {
  const FilteredNames f = filter_library_names(parse.imports, lang, index, memo);
  set_imports_cells(parse, imports_json(f.kept), /*replace=*/true);
  return {f.kept.size(), f.dropped};
}

}  // namespace vesk_code_domain

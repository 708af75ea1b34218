// Wrapper inference over a repository's Go files: a function whose parameter
// reaches a collection call's name argument is a data-entity wrapper; one
// forwarding its parameter into such a wrapper is one too, at most three deep.
#include "outside/wrapper_inference.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "assembly/text_facts.h"
#include "outside/wrapper_sites.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/data/data_entities.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/walk.h"

namespace vesk_engine::outside::infer_wrappers {

namespace {

namespace nk = vesk_core::node_kind;
namespace anchor = vesk_code_extractors::anchor;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

// Functions that make the collection call themselves have depth 1, so forwarding is followed for
// two more rounds.
constexpr std::uint32_t MAX_DEPTH = 3;
// In bytes. Admitted names are searched for as plain text in the Go files, where a very short name
// would turn up constantly.
constexpr std::size_t MIN_NAME = 3;

// Path and text are views into the sources, which must outlive this. The parse is null when no
// parsed module matches the path.
struct GoFile {
  std::string_view path;
  std::string_view text;
  const FileParse* parse = nullptr;
  std::size_t index = 0;  // in the sources
};

// One call whose name argument is a bare identifier: where it stands in the text, and that
// identifier.
struct Site {
  std::size_t offset;
  std::string ident;
};

// A function found to pass a parameter on. Position is the parameter's 0-based index, and line is
// the 0-based line of its declaration.
struct Candidate {
  std::string name;
  std::string path;
  std::size_t position;
  std::uint32_t line;
};

using vesk_core::ascii::is_html_space;
using vesk_core::ascii::is_word;

// The function a `func` line declares and its parameter names; none when the
// line does not read as one.
std::optional<std::pair<std::string_view, std::vector<std::string>>> func_line(std::string_view text,
                                                                               std::size_t line_start,
                                                                               std::size_t line_end) {
  std::size_t i = line_start;
  const std::string_view line = text.substr(line_start, line_end - line_start);
  const std::string_view lead = vesk_code_domain::unicode_ws::trim_start(line);
  // The size test makes sure there is a byte after "func" to look at.
  if (!lead.starts_with("func") || lead.size() < 5) return std::nullopt;
  const char after = lead[4];
  // Keeps out words that merely begin with "func", such as "function".
  if (!(after == '(' || is_html_space(after) || vesk_code_domain::unicode_ws::ws_len_at(lead, 4) > 0)) return std::nullopt;
  i = line_start + (line.size() - lead.size()) + 4;
  auto skip = [&] {
    while (i < text.size() && is_html_space(text[i])) ++i;
  };
  skip();
  // A group before the name is a method's receiver, as in `func (s *Store) Get(`. From here the
  // scan reads the whole text rather than the line, so a parameter list may span lines. A function
  // literal `func(x int) {` has its parameters taken as the receiver, finds no name after them and
  // yields none.
  if (i < text.size() && text[i] == '(') {
    const auto recv = wrappers::arg_region(text, i + 1);
    if (!recv.closed) return std::nullopt;
    i = recv.close_at + 1;
    skip();
  }
  const std::size_t name_start = i;
  while (i < text.size() && is_word(text[i])) ++i;
  if (i == name_start) return std::nullopt;
  const std::string_view name = text.substr(name_start, i - name_start);
  skip();
  // Type parameters, as in `Get[T any](key string)`, stand between the name and the parameters.
  if (i < text.size() && text[i] == '[') {
    const auto tparams = wrappers::arg_region(text, i + 1);
    if (!tparams.closed) return std::nullopt;
    i = tparams.close_at + 1;
  }
  if (i >= text.size() || text[i] != '(') return std::nullopt;
  const auto params = wrappers::arg_region(text, i + 1);
  std::vector<std::string> names;
  // Grouped parameters need no special case: `a, b string` splits into "a" and " b string", which
  // give the names a and b at positions 0 and 1.
  for (std::string_view p : wrappers::split_args(params.region)) names.push_back(param_name(p));
  // An empty list or a trailing comma leaves one blank piece at the end, which is no parameter.
  if (!names.empty() && names.back().empty()) names.pop_back();
  return std::pair{name, std::move(names)};
}

// The candidates behind the sites of one file, and how many sites found no
// function.
std::pair<std::vector<Candidate>, std::uint64_t> owner_candidates(const GoFile& f, const std::vector<Site>& sites) {
  std::vector<Candidate> out;
  if (sites.empty()) return {out, 0};
  // Without a parse no owner can be looked up, so all the file's sites count as unattributed.
  if (!f.parse) return {out, sites.size()};
  const anchor::SpanIndex owners = anchor::build_owner_index(f.parse->nodes, f.parse->nav);
  std::unordered_map<NodeId, const vesk_core::Node*> by_id;
  for (const auto& n : f.parse->nodes) by_id.emplace(n.id, &n);
  // Line starts, computed once per file.
  std::vector<std::size_t> starts{0};
  // Entry l is the offset of 0-based line l, so line numbers from the node spans index it
  // directly.
  for (std::size_t i = 0; i < f.text.size(); ++i)
    if (f.text[i] == '\n') starts.push_back(i + 1);
  std::uint64_t unattributed = 0;
  for (const Site& s : sites) {
    const std::uint32_t line = anchor::line_of(f.text, s.offset);
    const auto owner = anchor::owner_of_line(owners, line);
    const auto name = owner ? f.parse->nav.names.find(*owner) : f.parse->nav.names.end();
    const auto node = owner ? by_id.find(*owner) : by_id.end();
    const auto span = node != by_id.end() ? anchor::position_span(*node->second) : std::nullopt;
    // The call lies in no known function, or its owner lacks the name or the span needed to find
    // the declaration.
    if (!owner || name == f.parse->nav.names.end() || !span) {
      ++unattributed;
      continue;
    }
    bool done = false;
    // Walks the owner's span for the `func` line that declares its name, since the span need not
    // begin on that line.
    for (std::uint64_t l = span->start_line; l <= span->end_line && l < starts.size() && !done; ++l) {
      const std::size_t ls = starts[l];
      const std::size_t le = l + 1 < starts.size() ? starts[l + 1] - 1 : f.text.size();
      const auto fn = func_line(f.text, ls, le);
      if (!fn || fn->first != name->second) continue;
      // Set before the parameter check: a call passing a local variable has a known function but
      // yields no candidate, and is not unattributed.
      done = true;
      const auto& params = fn->second;
      const auto at = std::find(params.begin(), params.end(), s.ident);
      if (at != params.end())
        out.push_back({std::string(fn->first), std::string(f.path), static_cast<std::size_t>(at - params.begin()),
                       static_cast<std::uint32_t>(l)});
    }
    if (!done) ++unattributed;
  }
  return {out, unattributed};
}

using NameCounts = std::unordered_map<std::string_view, std::uint64_t>;

// Records new candidates as wrappers and returns them for the next round. A name is judged once
// over all depths, because `seen` also keeps the rejected ones; the first candidate of a name
// settles its file, position and depth.
std::vector<std::pair<std::string, std::size_t>> admit(const std::vector<Candidate>& candidates, std::uint32_t depth,
                                                       wrappers::InferredWrappers& result,
                                                       std::unordered_set<std::string>& seen,
                                                       const NameCounts& counts) {
  std::vector<std::pair<std::string, std::size_t>> admitted;
  for (const Candidate& c : candidates) {
    if (!seen.insert(c.name).second) continue;
    const auto count = counts.find(c.name);
    // Calls are matched by name alone, so a name borne by two or more Go functions or methods
    // cannot be tied to one of them.
    if (c.name.size() < MIN_NAME || (count != counts.end() && count->second >= 2)) {
      ++result.rejected;
      continue;
    }
    admitted.emplace_back(c.name, c.position);
    wrappers::InferredWrapper w;
    w.decl.call = c.name;
    w.decl.kind = "data_entity";
    w.decl.flavor = "nosql";
    w.decl.name_arg = c.position;
    w.decl.languages = {"go"};
    w.file = c.path;
    w.line = c.line;
    w.depth = depth;
    result.wrappers.push_back(std::move(w));
  }
  return admitted;
}

// Runs one file's attribution, containing an unexpected failure to the file.
void attribute(const GoFile& f, const std::vector<Site>& sites, std::vector<Candidate>& into,
               wrappers::InferredWrappers& result, std::vector<std::string>& errors) {
  try {
    // Candidates are handed over only after the whole file has been worked through, so a failure
    // during attribution adds none of them and the other files go on.
    auto [found, unattributed] = owner_candidates(f, sites);
    for (auto& c : found) into.push_back(std::move(c));
    result.unattributed += unattributed;
  } catch (const std::exception&) {
    errors.push_back(fmt::format("{}: PANIC (inferred wrappers)", f.path));
  }
}

}  // namespace

// Cuts the line comment from each line and joins the rest before reading the name, so "// the
// key\nname string" gives "name".
std::string param_name(std::string_view param) {
  std::string joined;
  std::size_t pos = 0;
  // Less-or-equal lets an empty parameter pass through once; after the last line pos is size + 1,
  // which ends the loop.
  while (pos <= param.size()) {
    std::size_t nl = param.find('\n', pos);
    if (nl == std::string_view::npos) nl = param.size();
    std::string_view line = param.substr(pos, nl - pos);
    if (const std::size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
    // Stands for the line break, so that words on two lines do not run together.
    if (pos > 0) joined += ' ';
    joined += line;
    pos = nl + 1;
  }
  const std::string_view t = vesk_code_domain::unicode_ws::trim(joined);
  std::size_t e = 0;
  while (e < t.size() && is_word(t[e])) ++e;
  return std::string(t.substr(0, e));
}

bool is_ident(std::string_view t) {
  if (t.empty() || !((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z') || t[0] == '_')) return false;
  return std::all_of(t.begin(), t.end(), is_word);
}

wrappers::InferredWrappers infer_entity_wrappers(assembly::grafts::ByLanguage& by_language,
                                                 std::span<const route::Source> sources,
                                                 const route::ModuleQnames& plan, vesk_core::RepoId repo,
                                                 std::vector<std::string>& errors, walk::DeferredTexts* texts) {
  wrappers::InferredWrappers result;
  // Parses are keyed by the id of their first node, which is compared with the module id the plan
  // gives for a path. Parses without nodes are skipped, as they have no first one.
  std::unordered_map<NodeId, const FileParse*> by_module;
  const auto go = by_language.find("go");
  if (go != by_language.end())
    for (const FileParse& p : go->second)
      if (!p.nodes.empty()) by_module[p.nodes.front().id] = &p;
  std::vector<GoFile> files;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& [path, text] = sources[i];
    const auto lang = vesk_engine::walk::detect_language(path);
    if (!lang || *lang != "go") continue;
    const auto p = by_module.find(plan.module_id(path, repo));
    files.push_back({path, text, p == by_module.end() ? nullptr : p->second, i});
  }
  if (files.empty()) return result;

  std::vector<Candidate> direct;
  for (const GoFile& f : files) {
    // A text still unread was marked without the needle by an earlier build.
    if (f.text.find(assembly::text_facts::COLLECTION_NEEDLE) == std::string_view::npos) continue;
    std::vector<Site> sites;
    for (auto& [offset, ident] : vesk_code_extractors::data_entities::collection_param_calls(f.text)) {
      // Finds the start of the call's line. Offset 0 is handled apart because offset - 1 would
      // wrap around.
      const std::size_t nl = offset == 0 ? std::string_view::npos : f.text.rfind('\n', offset - 1);
      const std::size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
      // Calls in comments are dropped before attribution, so they do not count as unattributed
      // either.
      if (wrappers::is_commented(f.text.substr(ls, offset - ls))) continue;
      sites.push_back({offset, std::move(ident)});
    }
    attribute(f, sites, direct, result, errors);
  }
  // How many Go functions and methods bear each name: asked only of the
  // candidates, so counted only once there is one (most builds have none).
  // The names are viewed in the parses, which inference leaves as they are.
  NameCounts counts;
  if (!direct.empty() && go != by_language.end())
    for (const FileParse& p : go->second)
      for (const auto& n : p.nodes) {
        const auto k = p.nav.kinds.find(n.id);
        if (k == p.nav.kinds.end() || (k->second != nk::FUNCTION && k->second != nk::METHOD)) continue;
        if (const auto name = p.nav.names.find(n.id); name != p.nav.names.end()) ++counts[name->second];
      }
  std::unordered_set<std::string> seen;
  auto admitted = admit(direct, 1, result, seen, counts);
  // Forwarding wrappers may sit in any Go file: every text is read.
  if (texts && !admitted.empty())
    for (GoFile& f : files) {
      // The view taken when the file was listed may predate the loading of its text, so it is
      // taken again from the source.
      texts->need(f.index);
      f.text = sources[f.index].second;
    }
  // Each round looks for calls to the wrappers admitted in the one before. If `col` takes the name
  // at position 1, then `load(id, coll string)` calling `col(ctx, coll)` gives the identifier
  // coll, which is parameter 1 of load, and load is admitted at depth 2. A round that admits
  // nothing ends the loop.
  for (std::uint32_t depth = 2; depth <= MAX_DEPTH && !admitted.empty(); ++depth) {
    std::vector<Candidate> step;
    for (const auto& [name, position] : admitted)
      for (const GoFile& f : files) {
        if (f.text.find(name) == std::string_view::npos) continue;
        std::vector<Site> sites;
        for (auto& [offset, args] : wrappers::live_call_args(f.text, wrappers::call_hits(f.text, name, false))) {
          // A call with too few arguments passes nothing at the wrapper's name position.
          if (position >= args.size()) continue;
          const std::string_view arg = vesk_code_domain::unicode_ws::trim(args[position]);
          // Only a bare identifier can be a forwarded parameter; a literal or an expression such
          // as `cfg.Name` is passed over.
          if (is_ident(arg)) sites.push_back({offset, std::string(arg)});
        }
        attribute(f, sites, step, result, errors);
      }
    // The shared `seen` set keeps functions that call themselves or each other from being admitted
    // again.
    admitted = admit(step, depth, result, seen, counts);
  }
  // Orders the result by call name, then file, whatever round a wrapper was found in.
  std::stable_sort(result.wrappers.begin(), result.wrappers.end(), [](const auto& a, const auto& b) {
    return std::tie(a.decl.call, a.file) < std::tie(b.decl.call, b.file);
  });
  return result;
}

}  // namespace vesk_engine::outside::infer_wrappers

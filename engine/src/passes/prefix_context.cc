// The client prefix context: builder prefixes and Dart bases.
#include "passes/prefix_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"
#include "vesk/core/utf8.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
namespace nf = vesk_code_domain::nav_fact;
using vesk_code_domain::FileParse;
using vesk_code_extractors::constants::ConstTable;

// The text between the braces is a UTF-8 ellipsis. Because the placeholder still holds "${",
// base_of_value refuses a path that contains one.
constexpr std::string_view ELLIPSIS_PLACEHOLDER = "${\xE2\x80\xA6}";

// Name -> value; a name seen with two values stays conflicting (none).
struct DartValues {
  std::map<std::string, std::optional<std::string>, std::less<>> values;
  void insert(const std::string& name, const std::string& value) {
    auto [it, fresh] = values.try_emplace(name, value);
    // A conflict is final: after "/a" and then "/b" the value is reset, and a later "/a" finds it
    // empty and leaves it so.
    if (!fresh && it->second && *it->second != value) it->second.reset();
  }
};

// Member order is sort order: path, then line, then expression. It decides which entry build meets
// first, and so which expression it records for a base or names in a note.
struct DioEntry {
  std::string path;
  std::uint32_t line = 0;
  std::string expr;
  auto operator<=>(const DioEntry&) const = default;
};

// A missing file and a file outside the known projects both give the absent owner, so their
// entries are grouped together.
Owner owner_of(const passes::OwnerIndex& idx, const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  if (auto o = idx.owner_of(*file)) return std::string(*o);
  return std::nullopt;
}

std::string label_of(const Owner& o) { return o ? *o : std::string("."); }

// Looks at the two end characters alone, so r + 'x' passes here too; dart_literal makes the full
// check and refuses it.
bool looks_literal(std::string_view t) {
  if (t.empty()) return false;
  const char first = t.front(), last = t.back();
  return (first == '"' || first == '\'' || first == 'r') && (last == '"' || last == '\'');
}

using vesk_core::ascii::is_word;
using vesk_core::ascii::is_word_start;

// Asks the literal itself, the owner's Dart values, the repository's values and then the constant
// table. The first source that knows the expression decides, even when its answer is Unresolved.
Base evaluate_dio(std::string_view raw, const DartValues& owner_values, const DartValues& repo_values,
                  const ConstTable& consts) {
  const std::string_view text = vesk_code_domain::unicode_ws::trim(raw);
  if (looks_literal(text)) {
    const auto decoded = dart_literal(text);
    if (!decoded) return Base{};
    return base_of_value(*decoded, {});
  }
  std::vector<std::string> candidates{std::string(text)};
  {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = text.find('.', start);
      parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // A name of three or more parts is also tried by its last two: "cfg.Api.root" is looked up as
    // written, then as "Api.root".
    if (parts.size() >= 3) candidates.push_back(fmt::format("{}.{}", parts[parts.size() - 2], parts.back()));
  }
  for (const DartValues* values : {&owner_values, &repo_values})
    for (const std::string& c : candidates)
      if (const auto it = values->values.find(c); it != values->values.end()) {
        // Stopping here keeps a conflict inside the project from being hidden by a repository-wide
        // match.
        if (!it->second) return Base{};  // conflicting
        return base_of_value(*it->second, {});
      }
  // The bare expression is wrapped as a substitution for the key search: "Api.root" is passed as
  // "${Api.root}".
  if (const auto v = consts.resolve_expr_strict(text))
    return base_of_value(*v, consts.pinned_keys_in(fmt::format("${{{}}}", text)));
  // NoPath matters here: Unresolved would cost the whole owner its base, while NoPath lets its
  // other clients settle one.
  if (text.ends_with(".baseUrl")) return Base{Base::Kind::NoPath, {}, {}};  // neutral: another client's base
  return Base{};
}

// A wrapper's URL-prefix text as a builder prefix: the one path all its
// candidate values agree on.
std::optional<BuilderPrefix> resolve_prefix(std::string_view text, const ConstTable& consts) {
  std::vector<std::pair<std::string, std::string>> values;  // (name, value)
  for (std::string& v : consts.candidates(text)) values.emplace_back(std::string(text), std::move(v));
  const std::string suffix = fmt::format(".{}", text);
  // The leading dot limits the match to whole name parts: "PREFIX" finds "Api.PREFIX" but not
  // "Api.MY_PREFIX".
  for (auto& [name, value] : consts.entries())
    if (name.size() > suffix.size() && name.ends_with(suffix)) values.emplace_back(name, value);
  std::set<std::string> paths;
  std::set<std::string> keys;
  for (const auto& [name, value] : values) {
    const auto path = vesk_code_domain::endpoint::url_split(value).path;
    // A value with no path, with nothing left after trimming, or with an open substitution casts
    // no vote and does not block the others.
    if (!path) continue;
    std::string_view p = *path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.empty() || p.find("${") != std::string_view::npos) continue;
    paths.insert(std::string(p));
    if (consts.is_pinned(name)) keys.insert(name);
  }
  // No vote and a split vote both give none. "/api" and "/api/" are one vote, since trailing
  // slashes were trimmed above.
  if (paths.size() != 1) return std::nullopt;
  return BuilderPrefix{*paths.begin(), std::string(text), std::vector<std::string>(keys.begin(), keys.end())};
}

}  // namespace

std::optional<std::string> dart_literal(std::string_view t) {
  if (!looks_literal(t)) return std::nullopt;
  const bool raw = t.front() == 'r';
  const std::string_view body = raw ? t.substr(1) : t;
  if (body.size() < 2 || (body.front() != '"' && body.front() != '\'') || body.front() != body.back())
    return std::nullopt;
  const char quote = body.front();
  const std::string_view inner = body.substr(1, body.size() - 2);
  // Refuses joined literals such as 'a' + 'b', whose outer quotes would otherwise pass for one
  // pair; a body with an escaped quote of the same kind is refused as well.
  if (inner.find(quote) != std::string_view::npos) return std::nullopt;
  if (raw) return std::string(inner);
  std::string out;
  std::size_t i = 0;
  while (i < inner.size()) {
    const char c = inner[i];
    if (c == '\\') {
      ++i;
      if (i < inner.size()) {
        const std::size_t n =
            std::min(vesk_core::utf8::seq_len(static_cast<unsigned char>(inner[i])), inner.size() - i);
        out.append(inner.substr(i, n));
        i += n;
      }
    } else if (c == '$' && i + 1 < inner.size() && inner[i + 1] == '{') {
      std::size_t depth = 0;
      std::size_t j = i + 1;
      // Depth counting keeps nested braces in one interpolation: "${f({1})}/v" becomes the
      // placeholder and "/v". If no brace closes it, the placeholder stands for the whole rest of
      // the text.
      for (; j < inner.size(); ++j) {
        if (inner[j] == '{') ++depth;
        if (inner[j] == '}' && --depth == 0) break;
      }
      out += ELLIPSIS_PLACEHOLDER;
      i = j < inner.size() ? j + 1 : inner.size();
    } else if (c == '$' && i + 1 < inner.size() && is_word_start(inner[i + 1])) {
      // The short form ends at the first non-word character, so "$host/api" keeps "/api" after the
      // placeholder.
      std::size_t j = i + 1;
      while (j < inner.size() && is_word(inner[j])) ++j;
      out += ELLIPSIS_PLACEHOLDER;
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Separates three outcomes that build treats differently. A relative text such as "api/v1", with
// neither a scheme nor a leading slash, is Unresolved, as is a path with an open substitution. The
// keys are kept only with a usable path.
Base base_of_value(std::string_view value, std::vector<std::string> keys) {
  if (value.find("://") == std::string_view::npos && !value.starts_with('/')) return Base{};
  const auto path = vesk_code_domain::endpoint::url_split(value).path;
  if (!path) return Base{};
  std::string_view p = *path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // A path made of slashes alone is a known answer, not a failure, so it does not stop the owner's
  // base from settling.
  if (p.empty()) return Base{Base::Kind::NoPath, {}, {}};
  if (p.find("${") != std::string_view::npos) return Base{};
  return Base{Base::Kind::Path, std::string(p), std::move(keys)};
}

std::optional<ClassMethod> builder_name(const vesk_code_domain::CodeNav& nav, vesk_core::NodeId id) {
  const auto kind = nav.kinds.find(id);
  if (kind == nav.kinds.end() || kind->second != nk::METHOD) return std::nullopt;
  const auto name = nav.names.find(id);
  const auto parent = nav.parents.find(id);
  if (name == nav.names.end() || parent == nav.parents.end()) return std::nullopt;
  // A function directly in a module has no class to key it by. A parent of unknown kind is still
  // accepted if it has a name.
  if (const auto pk = nav.kinds.find(parent->second); pk != nav.kinds.end() && pk->second == nk::MODULE)
    return std::nullopt;
  const auto pname = nav.names.find(parent->second);
  if (pname == nav.names.end()) return std::nullopt;
  return ClassMethod{pname->second, name->second};
}

std::optional<BuilderPrefix> PrefixContext::lookup(const Owner& owner, std::string_view cls,
                                                   std::string_view method) const {
  const auto key = BuilderKey{owner, std::string(cls), std::string(method)};
  // An entry without a value is returned as it is: a conflict in the caller's own project must not
  // be answered with another project's prefix.
  if (const auto it = builders.find(key); it != builders.end()) return it->second;
  const auto bo = builder_owners.find(ClassMethod{std::string(cls), std::string(method)});
  // The fallback needs exactly one defining project; with two, picking either would be a guess.
  if (bo == builder_owners.end() || bo->second.size() != 1) return std::nullopt;
  const auto only = builders.find(BuilderKey{*bo->second.begin(), std::string(cls), std::string(method)});
  if (only == builders.end()) return std::nullopt;
  return only->second;
}

// The order of the steps matters. Dart values from the whole repository are gathered before a Dio
// expression is evaluated, since it may name a value from a later parse, and the builder keys must
// be complete before their owners are counted.
PrefixContext PrefixContext::build(std::span<FileParse* const> parses, const ConstTable& consts,
                                   std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  PrefixContext ctx;
  ctx.owners = passes::OwnerIndex::from_roots(roots);

  // 1. Dio clients and Dart values.
  std::map<Owner, std::vector<DioEntry>> dio;
  std::map<Owner, DartValues> owner_values;
  DartValues repo_values;
  for (const FileParse* p : parses) {
    bool relevant = false;
    for (const auto& [id, facts] : p->nav.facts)
      for (const auto& f : facts)
        relevant |= std::holds_alternative<nf::ClientBase>(f) || std::holds_alternative<nf::ValueLiteral>(f);
    if (!relevant) continue;
    const auto path = passes::module_file(*p);
    if (!path || !path->ends_with(".dart")) continue;
    const Owner owner = owner_of(ctx.owners, path);
    for (const auto& [id, facts] : p->nav.facts)
      for (const auto& f : facts) {
        if (const auto* cb = std::get_if<nf::ClientBase>(&f); cb && cb->via == "dio") {
          dio[owner].push_back(DioEntry{*path, cb->line, cb->expr});
        } else if (const auto* vl = std::get_if<nf::ValueLiteral>(&f)) {
          // Stored at both levels so that a name with different values in two projects, a conflict
          // for the repository, still resolves inside each of them.
          owner_values[owner].insert(vl->name, vl->value);
          repo_values.insert(vl->name, vl->value);
        }
      }
  }

  // 2. The Dio base of each owner.
  static const DartValues NO_VALUES;
  for (auto& [owner, entries] : dio) {
    // Sorting makes the result independent of the order of parses and facts; it must come before
    // unique, which drops adjacent equals only.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    const auto ov = owner_values.find(owner);
    const DartValues& mine = ov == owner_values.end() ? NO_VALUES : ov->second;
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> resolved;  // path -> (expr, keys)
    std::optional<std::string> unresolved;
    for (const DioEntry& e : entries) {
      Base b = evaluate_dio(e.expr, mine, repo_values, consts);
      // When several expressions give the same path, the first in sorted order is kept as its
      // source.
      if (b.kind == Base::Kind::Path)
        resolved.try_emplace(b.path, e.expr, std::move(b.keys));
      else if (b.kind == Base::Kind::Unresolved && !unresolved)
        unresolved = e.expr;
    }
    // One unresolved client outweighs any number of resolved ones: "/v1" beside an unknown
    // expression gives a note and no base. An owner whose clients are all NoPath gets neither.
    if (unresolved) {
      ctx.notes[label_of(owner)] = fmt::format("unresolved base {}", *unresolved);
    } else if (resolved.size() == 1) {
      auto& [path, from] = *resolved.begin();
      ctx.dart_bases[owner] = BuilderPrefix{path, from.first, from.second};
    } else if (resolved.size() > 1) {
      std::string list;
      for (const auto& [path, from] : resolved) {
        if (!list.empty()) list.push_back(',');
        list += path;
      }
      ctx.notes[label_of(owner)] = fmt::format("bases disagree on {}", list);
    }
  }

  // 3. Builder prefixes.
  std::unordered_map<std::string, std::optional<BuilderPrefix>> memo;
  // A parse's owner, found when first asked: only parses holding a builder
  // prefix or a builder method ask, and finding it reads the parse's nodes.
  std::vector<std::optional<Owner>> owners_found(parses.size());
  const auto parse_owner = [&](std::size_t i) -> const Owner& {
    // The outer optional means "not asked yet", the inner one "no project", so an absent owner is
    // remembered too.
    if (!owners_found[i]) owners_found[i] = owner_of(ctx.owners, passes::module_file(*parses[i]));
    return *owners_found[i];
  };
  for (std::size_t i = 0; i < parses.size(); ++i) {
    const FileParse& p = *parses[i];
    std::vector<std::pair<vesk_core::NodeId, std::string>> prefixes;
    for (const auto& [id, facts] : p.nav.facts)
      for (const auto& f : facts)
        if (const auto* up = std::get_if<nf::UrlPrefix>(&f)) prefixes.emplace_back(id, up->name);
    std::sort(prefixes.begin(), prefixes.end(),
              [](const auto& a, const auto& b) { return std::tie(a.first.value, a.second) < std::tie(b.first.value, b.second); });
    for (const auto& [id, text] : prefixes) {
      const auto name = builder_name(p.nav, id);
      if (!name) continue;
      auto m = memo.find(text);
      // The result depends on the text and the unchanging constant table, so failures are
      // remembered as well as prefixes.
      if (m == memo.end()) m = memo.emplace(text, resolve_prefix(text, consts)).first;
      const std::optional<BuilderPrefix>& contribution = m->second;
      const BuilderKey key{parse_owner(i), name->first, name->second};
      auto [it, fresh] = ctx.builders.try_emplace(key, contribution);
      // An entry that is already absent stays absent, whether it failed to resolve or conflicted,
      // so a later good prefix cannot revive it.
      if (fresh || !it->second) continue;
      // Equality covers the source expression and the keys, so the same path reached through two
      // different expressions also counts as a conflict.
      if (!contribution || !(*contribution == *it->second)) it->second.reset();
    }
  }

  // 4. Every project that defines a builder's (class, method).
  if (!ctx.builders.empty()) {
    std::set<ClassMethod> pairs;
    for (const auto& [key, value] : ctx.builders) pairs.emplace(std::get<1>(key), std::get<2>(key));
    for (std::size_t i = 0; i < parses.size(); ++i)
      for (const auto& [id, kind] : parses[i]->nav.kinds) {
        if (kind != nk::METHOD) continue;
        const auto name = builder_name(parses[i]->nav, id);
        // Methods without a prefix fact count too: a second project that defines the same class
        // and method makes the pair ambiguous and turns off the fallback in lookup.
        if (name && pairs.contains(*name)) ctx.builder_owners[*name].insert(parse_owner(i));
      }
  }
  return ctx;
}

}  // namespace vesk_engine::passes

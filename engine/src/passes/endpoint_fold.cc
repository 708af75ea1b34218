// Client endpoint folding: planning per endpoint, applying per old id.
#include "passes/endpoint_fold.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "passes/external_hosts.h"
#include "passes/path_consts.h"
#include "passes/rekey.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/secret_names.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/diag.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {

namespace ep = vesk_code_domain::endpoint;
using vesk_code_domain::FileParse;
using vesk_code_extractors::constants::ConstTable;
using vesk_core::NodeId;

// It keeps the "${" opening, so later tests for an open substitution still recognise the text as
// not fixed.
constexpr std::string_view UNRESOLVED_PLACEHOLDER = "${\xE2\x80\xA6}";

// Text written from untrusted source into a payload field.
std::string untrusted(std::string_view text) { return vesk_code_domain::snapshots::redact_untrusted(text).text; }

// The template with every placeholder whose expression names a secret-like
// constant replaced by the unresolved placeholder, so no secret is ever folded in.
std::string mask_secret_placeholders(std::string_view t) {
  // Copies the text between placeholders as it is and decides on each placeholder separately. If
  // is_secret_name() accepts TOKEN, "/a/${TOKEN}/${id}" keeps "/a/" and "${id}" and loses the name
  // TOKEN, so the folding that follows has nothing to look up there.
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = t.find("${", pos);
    if (open == std::string_view::npos) break;
    // Inner braces are counted so that an expression such as "${f({a: 1})}" ends at its last
    // brace. The inner "{" raises depth to 1, its "}" brings it back to 0, and the next "}" closes
    // the placeholder.
    std::size_t depth = 0, close = std::string_view::npos;
    for (std::size_t j = open + 2; j < t.size(); ++j) {
      if (t[j] == '{') {
        ++depth;
      } else if (t[j] == '}') {
        if (depth == 0) {
          close = j;
          break;
        }
        --depth;
      }
    }
    // A placeholder that is not closed ends the scan, and the text from pos on is copied unchanged
    // below.
    if (close == std::string_view::npos) break;
    out.append(t.substr(pos, open - pos));
    const std::string_view content = t.substr(open + 2, close - open - 2);
    if (vesk_code_domain::is_secret_name(content))
      out.append(UNRESOLVED_PLACEHOLDER);
    else
      out.append(t.substr(open, close + 1 - open));
    pos = close + 1;
  }
  out.append(t.substr(pos));
  return out;
}

// One node that carried an old id, as an index into parse.nodes. Several nodes may share that id.
// An entry without a plan keeps its node as it is.
struct Entry {
  std::size_t node;
  std::optional<Plan> plan;
};

// The declaration a TypeScript import names ("ts-import:{spec}#{name}"): the
// constant of the module it resolves to through the importing module's path
// aliases ("ts:{module}::{name}", or the module's index), as its key.
std::optional<std::string> ts_import_key(std::string_view key, std::string_view importer, const PrefixContext& ctx) {
  constexpr std::string_view IMPORT = "ts-import:";
  // Both the aliases and the declared constants are needed, so without either the key stays
  // unresolved.
  if (!key.starts_with(IMPORT) || !ctx.ts_aliases || !ctx.declared) return std::nullopt;
  const std::string_view rest = key.substr(IMPORT.size());
  const std::size_t hash = rest.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const auto module = vesk_graph::sources::resolve_ts_source_aliased(importer, rest.substr(0, hash), *ctx.ts_aliases);
  if (!module) return std::nullopt;
  // For a module M and the name BASE this tries "ts:M::BASE" and then "ts:M::index::BASE". A key
  // is returned only if it is declared, so an import that leads nowhere folds nothing.
  for (const std::string& m : {*module, *module + "::index"}) {
    std::string k = fmt::format("ts:{}::{}", m, rest.substr(hash + 1));
    if (ctx.declared->declares(k)) return k;
  }
  return std::nullopt;
}

// A written template with each substitution folded where its declaration or
// a pin fixes it (see fold_written); TypeScript imports are read through the
// importer's aliases.
std::optional<std::string> fold_scoped(std::string_view written, std::span<const std::string> keys,
                                       std::string_view importer, const ConstTable& consts, const PrefixContext& ctx,
                                       std::vector<std::string>& pinned) {
  // An empty set stands in when the context has no declared constants, because fold_written()
  // takes a reference.
  static const DeclaredConsts NONE;
  const KeyResolver resolve = [&](std::string_view key) { return ts_import_key(key, importer, ctx); };
  return fold_written(written, keys, ctx.declared ? *ctx.declared : NONE, consts, pinned, &resolve);
}

// Works out the new name, id and payload of one endpoint without touching the parse. No plan means
// the node stays as it is, either because something needed is missing or because nothing would
// change.
std::optional<Plan> plan_endpoint(const FileParse& parse, std::size_t index, const ConstTable& consts,
                                  vesk_core::RepoId repo, const PrefixContext& ctx, std::string_view importer) {
  const vesk_core::Node& node = parse.nodes[index];
  // 2. Method and current path from the recorded name.
  const auto q = parse.nav.qnames.find(node.id);
  if (q == parse.nav.qnames.end() || !q->second.starts_with("endpoint:")) return std::nullopt;
  // 9 is the length of "endpoint:". The method ends at the first colon after it, so
  // "endpoint:GET:/a:b" splits into GET and "/a:b" and the path may hold colons itself.
  const std::string_view rest = std::string_view(q->second).substr(9);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string method(rest.substr(0, colon));
  const std::string current(rest.substr(colon + 1));

  // 3. The one hit payload.
  auto hit = endpoint_hit(parse, index);
  if (!hit) return std::nullopt;
  Fields& f = hit->second;

  // 4. Constants. A parser that read the template by its file's scope
  // ("holes") leaves open only what the file does not fix: a substitution
  // folds the constant its declaration names, else a pinned one.
  const auto tmpl = f.str("template");
  // The presence of "holes" selects the folding road, even if the list is empty.
  const bool keyed = f.has("holes");
  std::optional<std::string> folded;
  std::vector<std::string> keys;
  if (tmpl && keyed) {
    folded = fold_scoped(*tmpl, f.strings("holes"), importer, consts, ctx, keys);
  } else if (tmpl) {
    // Without keys the names in the template are looked up directly, after secret-like ones are
    // masked. The pinned names are collected only if folding succeeded, since they lower the
    // confidence later.
    folded = fold_template(*tmpl, consts);
    if (folded) keys = consts.pinned_keys_in(*tmpl);
  }

  // 5. The text to read; a keyed path still led by a base substitution is
  // read as a path.
  const auto raw = f.str("raw");
  // The folded text is preferred, then the text as written, then the recorded path. The split
  // below holds views into this string, so it must stay alive and unchanged until the plan is
  // made.
  const std::string text = folded ? *folded : raw ? *raw : current;
  ep::UrlParts split = ep::url_split(text);
  // Declared outside the block because split.path becomes a view into it and is read further down.
  std::string led_by_base;
  if (keyed && folded && !split.path && text.starts_with("${")) {
    led_by_base = vesk_code_domain::path_template::joined_text(ep::cut_query(text));
    split.path = led_by_base;
  }
  const auto host_field = f.str("host");

  // 6. Host road or prefix road.
  std::string new_path;
  std::optional<BuilderPrefix> prefix;
  bool via_base = false;
  bool prefixed = false;
  // A URL with a host of its own, or a host recorded earlier, is complete: its path is taken as it
  // stands and no prefix is looked for.
  if (host_field || split.host) {
    if (!split.path) return std::nullopt;
    new_path = std::string(*split.path);
  } else {
    const auto file = f.str("file");
    // Stays empty when the hit has no file or the file belongs to no project. The lookups below
    // then use that empty owner.
    Owner owner;
    if (file)
      if (auto o = ctx.owners.owner_of(*file)) owner = std::string(*o);
    // Three sources of a prefix are tried in turn: the builder or wrapper of the call, the base of
    // the receiving client, and the Dart base of the project. The first one found wins.
    if (!ctx.builders.empty()) {
      const auto wrapper_of = f.str("wrapper_of");
      const auto wrapper = f.str("wrapper");
      if (wrapper_of && wrapper) prefix = ctx.lookup(owner, *wrapper_of, *wrapper);
    }
    // The base of a client instance another module exports (`export default
    // axios.create({ baseURL: '/api/v1' })`), its path part.
    if (!prefix && current.starts_with('/'))
      if (const auto base = f.str(ep::RECEIVER_BASE_KEY)) {
        // A base with a scheme is reduced to its path and trailing slashes go, so "/api/v1/"
        // becomes "/api/v1". A bare "/" ends up empty and fails the next test, so it adds no
        // prefix.
        std::string path(base->find("://") == std::string::npos ? std::string_view(*base)
                                                                 : ep::url_to_path(*base).value_or(std::string_view{}));
        while (!path.empty() && path.back() == '/') path.pop_back();
        // A base that still holds a substitution is not a fixed path and cannot be put in front of
        // one.
        if (path.starts_with('/') && path.find("${") == std::string::npos) {
          prefix = BuilderPrefix{std::move(path), *base, {}};
          via_base = true;
        }
      }
    if (!prefix && !ctx.dart_bases.empty() && current.starts_with('/') && file && file->size() >= 5 &&
        file->ends_with(".dart")) {
      if (const auto b = ctx.dart_bases.find(owner); b != ctx.dart_bases.end()) {
        prefix = b->second;
        via_base = true;
      }
    }
    // When the text gives no path, the recorded one can still take a prefix if it starts with a
    // slash. Without a prefix there is nothing to gain from it, and the endpoint is left alone.
    if (split.path)
      new_path = std::string(*split.path);
    else if (prefix && current.starts_with('/'))
      new_path = current;
    else
      return std::nullopt;
    if (prefix) {
      const std::string& p = prefix->prefix;
      // Keeps the prefix from being added twice. With "/api/v1", the path "/users" becomes
      // "/api/v1/users", while "/api/v1/users" is already covered and stays. This also holds for a
      // path folded by an earlier run.
      const bool covered = vesk_core::path_at_or_below(new_path, p);
      if (!covered) {
        new_path = p + new_path;
        prefixed = true;
      }
    }
  }

  // 7-8. Host capture and the change test.
  std::optional<std::string> captured;
  // A host is captured only if it is fully known and the payload has none yet, so a recorded host
  // is not overwritten.
  if (split.host && split.host->find("${") == std::string_view::npos && !host_field) captured = std::string(*split.host);
  const bool path_changed = new_path != current;
  if (!path_changed && !captured) return std::nullopt;

  // 9. Alternative hosts of a leading constant with several values.
  std::vector<std::string> hosts;
  // The leading constant may have several values, for instance one per environment. Their distinct
  // hosts are collected in order, and a value without a fixed host adds one empty entry.
  if (tmpl && tmpl->starts_with("${") && folded) {
    if (const std::size_t close = tmpl->find('}', 2); close != std::string::npos) {
      for (const std::string& v : consts.candidates(std::string_view(*tmpl).substr(2, close - 2))) {
        const auto h = ep::url_split(v).host;
        std::string host = h && h->find("${") == std::string_view::npos ? std::string(*h) : std::string();
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(std::move(host));
      }
    }
  }
  // The list is written only if it offers a real choice and starts with the host used for this
  // endpoint. Candidates with hosts a and b count when a was captured, but not when b or nothing
  // was.
  const bool use_hosts = hosts.size() >= 2 && hosts.front() == (captured ? *captured : std::string());

  // 10. The payload.
  if (path_changed) {
    // The old path is kept beside the new one, in redacted form because it comes from source text.
    f.set_str("path", new_path);
    f.set_str("folded_from", untrusted(current));
  }
  if (captured) f.set_str("host", *captured);
  if (use_hosts) f.set_strs("hosts", hosts);
  // Tested on prefixed and not on prefix, because a prefix that was found but already covered
  // changed nothing. The constants behind an added prefix join the list, without repeats, since
  // the path now rests on them too.
  if (prefixed) {
    f.set_str("prefix", prefix->prefix);
    f.set_str("prefix_from", untrusted(prefix->prefix_from));
    for (const std::string& k : prefix->keys)
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  if (!keys.empty()) {
    std::string joined;
    for (const std::string& k : keys) {
      if (!joined.empty()) joined.push_back(',');
      joined += k;
    }
    // Names the pinned constants the result depends on, for example "const:A,B" for two of them.
    f.set_str("overlay", fmt::format("const:{}", joined));
  }
  auto json = f.write();
  // If the payload cannot be written the plan is dropped, so the id and the payload cannot drift
  // apart.
  if (!json) return std::nullopt;

  // 11. The plan.
  Plan plan;
  plan.label = fmt::format("{} {}", method, new_path);
  plan.qname = ep::endpoint_qname(method, new_path);
  plan.json = std::move(*json);
  if (prefixed) plan.prefix = prefix->prefix;
  // The id is derived from the name, so a new path needs a new id. A plan that only captures a
  // host keeps the old one.
  plan.id = path_changed ? NodeId::from_parts("code", repo, vesk_core::node_kind::ENDPOINT, plan.qname) : node.id;
  plan.path_changed = path_changed;
  plan.host_captured = captured.has_value();
  plan.via_base = prefixed && via_base;
  // A pinned constant outweighs a prefix: with both, the confidence is Weak. With neither, it
  // stays unset and the node keeps its own.
  if (!keys.empty())
    plan.confidence = vesk_core::Confidence::Weak;
  else if (prefixed)
    plan.confidence = vesk_core::Confidence::Medium;
  return plan;
}

// Must be asked before the plans are applied. Afterwards captured hosts are in the payload too,
// and they would be counted as preset.
bool preset_host(const vesk_core::Node& node) {
  for (const vesk_core::Cell& c : node.cells) {
    if (c.kind != vesk_core::cell_type::ENDPOINT_HIT || c.payload.kind != vesk_core::PayloadKind::Json) continue;
    const auto f = Fields::read(c.payload.data);
    if (f && f->str("host")) return true;
  }
  return false;
}

// Edges follow the new ids; false when the old id's plans must be dropped.
bool retarget_edges(FileParse& parse, NodeId old_id, const std::vector<NodeId>& new_ids) {
  // new_ids holds one id per node in node order and must not be empty. If all agree, both ends of
  // every edge can follow, as it does not matter which node an edge belonged to.
  const bool same = std::all_of(new_ids.begin(), new_ids.end(), [&](NodeId n) { return n == new_ids.front(); });
  if (same) {
    if (new_ids.front() == old_id) return true;
    for (vesk_core::Edge& e : parse.edges) {
      if (e.from == old_id) e.from = new_ids.front();
      if (e.to == old_id) e.to = new_ids.front();
    }
    return true;
  }
  // The nodes now part ways. An outgoing edge does not tell which of them it came from, so the
  // group is given up. Incoming edges are paired with nodes by position: two edges and the new ids
  // X and Y give one edge to each.
  std::vector<std::size_t> incoming;
  for (std::size_t i = 0; i < parse.edges.size(); ++i) {
    if (parse.edges[i].from == old_id) return false;
    if (parse.edges[i].to == old_id) incoming.push_back(i);
  }
  // Every test stands before the first write, so a false result leaves the edges untouched. Three
  // incoming edges for two nodes, for example, cannot be paired.
  if (incoming.size() != new_ids.size()) return false;
  for (std::size_t k = 0; k < incoming.size(); ++k) parse.edges[incoming[k]].to = new_ids[k];
  return true;
}

// Runs after retarget_edges() has agreed. Plans that only capture a host do not change a name, so
// they are passed over here.
void update_nav(vesk_code_domain::CodeNav& nav, NodeId old_id, const std::vector<Entry>& entries,
                const std::vector<NodeId>& new_ids) {
  // The parent is copied first, because rewriting the old id below may change the entry it is read
  // from.
  std::optional<NodeId> parent;
  if (auto p = nav.parents.find(old_id); p != nav.parents.end()) parent = p->second;
  std::vector<const Plan*> changed;
  for (const Entry& e : entries)
    if (e.plan && e.plan->path_changed) changed.push_back(&*e.plan);
  if (changed.empty()) return;
  // The old entries move to the first new id only if no node keeps the old one. Otherwise the
  // remaining node still needs them, and the new ids get entries of their own in the loop below.
  if (std::find(new_ids.begin(), new_ids.end(), old_id) == new_ids.end())
    rekey::rewrite_node_id(nav, old_id, changed.front()->id);
  for (const Plan* p : changed) {
    nav.names[p->id] = p->label;
    nav.qnames[p->id] = p->qname;
    nav.kinds[p->id] = vesk_core::node_kind::ENDPOINT;
    // An id that already has a parent is skipped, which keeps it from being listed twice among the
    // parent's children.
    if (parent && !nav.parents.contains(p->id)) {
      nav.parents[p->id] = *parent;
      nav.children[*parent].push_back(p->id);
    }
  }
}

}  // namespace

std::optional<std::string> fold_template(std::string_view tmpl, const ConstTable& consts) {
  // Masking must come before folding, since a secret's value could not be told apart once it is in
  // the text.
  return vesk_code_extractors::constants::fold_interpolations(mask_secret_placeholders(tmpl), consts);
}

// Works in two rounds: all endpoints are planned first and the plans applied afterwards. Planning
// reads the recorded names by id, and applying rewrites them.
FoldStats fold_endpoint_paths_with(FileParse& parse, const ConstTable& consts, vesk_core::RepoId repo,
                                   const PrefixContext& ctx) {
  FoldStats s;
  if (parse.nav.kinds.empty()) return s;

  std::unordered_map<NodeId, std::vector<Entry>> by_old;
  std::vector<NodeId> first_seen;
  // The module the file's imports are read from.
  std::string_view importer;
  for (const vesk_core::Node& n : parse.nodes)
    if (const auto k = parse.nav.kinds.find(n.id); k != parse.nav.kinds.end() && k->second == vesk_core::node_kind::MODULE) {
      // This is a view into the names that the second round edits, so it must be used for planning
      // only.
      if (const auto q = parse.nav.qnames.find(n.id); q != parse.nav.qnames.end()) importer = q->second;
      break;
    }
  for (std::size_t i = 0; i < parse.nodes.size(); ++i) {
    const NodeId id = parse.nodes[i].id;
    const auto k = parse.nav.kinds.find(id);
    if (k == parse.nav.kinds.end() || k->second != vesk_core::node_kind::ENDPOINT) continue;
    if (preset_host(parse.nodes[i])) ++s.preset;
    // Nodes with the same id are handled as one group, because edges and navigation know them only
    // by that id. first_seen keeps the groups in node order, which the unordered map would not.
    auto [it, fresh] = by_old.try_emplace(id);
    if (fresh) first_seen.push_back(id);
    it->second.push_back(Entry{i, plan_endpoint(parse, i, consts, repo, ctx, importer)});
  }

  for (const NodeId old_id : first_seen) {
    std::vector<Entry> entries = std::move(by_old[old_id]);
    if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.plan.has_value(); })) continue;
    std::vector<NodeId> new_ids;
    // A node without a plan counts with its old id, so a group can be partly renamed if its edges
    // can be paired.
    for (const Entry& e : entries) new_ids.push_back(e.plan ? e.plan->id : old_id);
    // Edges go first because this is the step that can refuse. A refused group keeps its names,
    // ids and payloads, and it adds nothing to the counts below.
    if (!retarget_edges(parse, old_id, new_ids)) continue;
    update_nav(parse.nav, old_id, entries, new_ids);
    for (const Entry& e : entries) {
      if (!e.plan) continue;
      vesk_core::Node& node = parse.nodes[e.node];
      node.id = e.plan->id;
      if (e.plan->confidence) node.confidence = *e.plan->confidence;
      for (vesk_core::Cell& c : node.cells)
        if (c.kind == vesk_core::cell_type::ENDPOINT_HIT) c.payload = vesk_core::CellPayload::json(e.plan->json);
      s.folded += e.plan->path_changed;
      s.captured += e.plan->host_captured;
      if (e.plan->prefix) {
        ++(e.plan->via_base ? s.base : s.wrapper);
        s.prefixes.insert(*e.plan->prefix);
      }
    }
  }
  return s;
}

// Handles one repository in a fixed order: context, folding, then the marking of external hosts.
// Both the context and the declared constants are taken from all parses before any is changed.
FoldStats fold_repo(std::span<FileParse* const> parses, const ConstTable& consts, vesk_core::RepoId repo,
                    std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                    const vesk_graph::sources::TsAliasSet* ts_aliases, const DeclaredConsts* declared) {
  PrefixContext ctx = PrefixContext::build(parses, consts, roots);
  // The constants declared by key (TypeScript modules' exports among them),
  // for the substitutions their parsers keyed.
  std::optional<DeclaredConsts> own;
  // If the caller gives no declared constants, they are collected here. They live in own, which
  // must outlast ctx because ctx keeps a pointer to them.
  if (!declared) declared = &own.emplace(DeclaredConsts::collect(parses));
  ctx.declared = declared;
  ctx.ts_aliases = ts_aliases;
  FoldStats s;
  s.notes = ctx.notes;
  // Every later step reads ENDPOINT nodes only: the parses holding none (most
  // of a repository) are found by one look at their kinds and left alone.
  std::vector<FileParse*> with_endpoints;
  for (FileParse* p : parses)
    for (const auto& [id, kind] : p->nav.kinds)
      if (kind == vesk_core::node_kind::ENDPOINT) {
        with_endpoints.push_back(p);
        break;
      }
  for (FileParse* p : with_endpoints) s.add(fold_endpoint_paths_with(*p, consts, repo, ctx));
  // Each endpoint's hit is read once for both steps (the first only reads).
  std::vector<ParseHits> hits = endpoint_hits(with_endpoints);
  // The hits are read after folding, so hosts captured above count here as well. The configured
  // sites must be known before marking starts, because they are the standard the endpoints are
  // compared with.
  const auto configured = configured_sites(hits, consts);
  s.external += mark_external_endpoints(hits, configured);
  s.configured_sites += configured.size();
  return s;
}

void FoldStats::add(const FoldStats& o) {
  // Counts add up and prefixes are merged as a set. For a project noted on both sides, the note of
  // the added one replaces the earlier.
  folded += o.folded;
  captured += o.captured;
  preset += o.preset;
  external += o.external;
  configured_sites += o.configured_sites;
  wrapper += o.wrapper;
  base += o.base;
  prefixes.insert(o.prefixes.begin(), o.prefixes.end());
  for (const auto& [k, v] : o.notes) notes[k] = v;
}

std::vector<std::string> FoldStats::lines(std::string_view label) const {
  // A line appears only if its count is above zero, so a repository without client endpoints may
  // print nothing. The notes at the end are listed regardless of the counts, as they explain why a
  // project got no prefix.
  std::vector<std::string> out;
  if (folded + captured > 0)
    out.push_back(fmt::format("[endpoint-fold] folded {} endpoint paths, captured {} hosts repo={}", folded, captured,
                              label));
  if (captured + preset > 0)
    out.push_back(fmt::format("[endpoint-host] {} client endpoints carry an authority (preset={}, captured={}) repo={}",
                              captured + preset, preset, captured, label));
  if (external > 0)
    out.push_back(fmt::format("[endpoint-external] {} client endpoint sites name a public host outside the repo's "
                              "configuration (configured sites={}) repo={}",
                              external, configured_sites, label));
  if (wrapper + base > 0) {
    std::string list;
    for (const std::string& p : prefixes) {
      if (!list.empty()) list.push_back(',');
      list += p;
    }
    out.push_back(fmt::format("[endpoint-prefix] prefixed {} endpoint paths (wrapper={} base={}) prefixes={} repo={}",
                              wrapper + base, wrapper, base, list, label));
  }
  for (const auto& [project, reason] : notes)
    out.push_back(fmt::format("[endpoint-base] project {} not prefixed: {} repo={}", project, reason, label));
  return out;
}

void FoldStats::report(std::string_view label) const {
  for (const std::string& l : lines(label)) vesk_core::diag::diag_line(l);
}

}  // namespace vesk_engine::passes

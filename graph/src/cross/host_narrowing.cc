// Owners, host reading and the narrowing rule.
#include <algorithm>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/host.h"

namespace vesk_graph::resolvers::host {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
namespace ct = vesk_core::cell_type;

// The digits are upper case, so an escaped byte has a single spelling and owner names can be
// compared as plain strings.
constexpr char HEX[] = "0123456789ABCDEF";

// Writes one byte as a percent sign and two hex digits, so a space (0x20) becomes %20. The
// unsigned parameter matters: a negative char would shift to an index outside HEX.
void put_escaped(std::string& out, unsigned char b) {
  out.push_back('%');
  out.push_back(HEX[b >> 4]);
  out.push_back(HEX[b & 0xF]);
}

// Advances by whole whitespace characters, which may be several bytes long. The result can equal
// s.size(), so a caller must check the bound before it indexes.
std::size_t skip_ws(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t n = uws::ws_len_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

// From just after an opening quote: the index of the closing quote that is
// not escaped (a backslash toggles the escape flag), or npos.
std::size_t closing_quote(std::string_view s, std::size_t pos) {
  bool escaped = false;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      return pos;
    }
  }
  return std::string_view::npos;
}

// Reads the "hosts" list starting just after its "[" into `out`; false when
// the list is malformed or unterminated.
bool read_hosts_list(std::string_view s, std::size_t pos, std::vector<std::string_view>& out) {
  pos = skip_ws(s, pos);
  while (true) {
    if (pos >= s.size()) return false;
    if (s[pos] == ']') return true;
    if (s[pos] != '"') return false;
    const std::size_t close = closing_quote(s, pos + 1);
    if (close == std::string_view::npos) return false;
    // The views point into the payload text and keep any backslash escapes as written; nothing is
    // decoded here.
    out.push_back(s.substr(pos + 1, close - pos - 1));
    pos = skip_ws(s, close + 1);
    // The comma is optional to this reader, so a trailing comma before the closing bracket is
    // accepted.
    if (pos < s.size() && s[pos] == ',') ++pos;
    pos = skip_ws(s, pos);
  }
}

// Collects the distinct hosts of the endpoint hits in first-seen order, all or nothing: one hit
// whose host cannot be read voids the whole answer, because narrowing on a partial host list could
// drop a route the client does reach. The accessor lets both hit_hosts overloads share this loop.
template <class CellAt>
std::optional<std::vector<std::string>> hit_hosts_impl(std::size_t n, CellAt cell_at) {
  constexpr std::string_view HOSTS = "\"hosts\":[";
  std::vector<std::string> hosts;
  bool seen = false;
  std::vector<std::string_view> found;
  for (std::size_t i = 0; i < n; ++i) {
    const Cell& c = cell_at(i);
    if (c.kind != ct::ENDPOINT_HIT) continue;
    if (c.payload.kind != vesk_core::PayloadKind::Json) return std::nullopt;
    const std::string_view text = c.payload.data;
    found.clear();
    // The match is on exact bytes, without blanks around the colon. A "hosts" list takes
    // precedence, and the single "host" field is read only when there is no list.
    if (std::size_t at = text.find(HOSTS); at != std::string_view::npos) {
      if (!read_hosts_list(text, at + HOSTS.size(), found)) return std::nullopt;
    } else {
      auto host = str_field(text, "host");
      if (!host) return std::nullopt;
      found.push_back(*host);
    }
    for (std::string_view h : found) {
      if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.emplace_back(h);
    }
    seen = true;
  }
  // Hits that carry only empty lists also end here, so a returned vector holds at least one host.
  if (!seen || hosts.empty()) return std::nullopt;
  return hosts;
}

}  // namespace

// --- owners ---

std::optional<OwnerId> Owners::intern(std::string_view name) {
  // An id is the position of the name in names, which is what lets other code read names[id]. The
  // name is stored as given, so it must already be in owner_spelling form for id_of to find it.
  if (auto it = index.find(std::string(name)); it != index.end()) return it->second;
  if (names.size() >= (std::size_t{1} << 32)) return std::nullopt;
  const auto id = static_cast<OwnerId>(names.size());
  names.emplace_back(name);
  index.emplace(std::string(name), id);
  return id;
}

// Takes a raw directory and escapes it before the lookup. It adds nothing, so an unknown directory
// gives nullopt.
std::optional<OwnerId> Owners::id_of(std::string_view directory) const {
  auto it = index.find(owner_spelling(directory));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

std::string owner_spelling(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The percent sign is escaped too, which keeps the spelling unambiguous: "a b" becomes
    // "a%20b", while a directory really named "a%20b" becomes "a%2520b".
    if (text[i] == '%') {
      put_escaped(out, '%');
      ++i;
      continue;
    }
    if (std::size_t n = uws::ws_len_at(text, i); n > 0) {
      // A multi-byte whitespace character is escaped byte by byte, giving one %XX group for each
      // byte.
      for (std::size_t k = 0; k < n; ++k) put_escaped(out, static_cast<unsigned char>(text[i + k]));
      i += n;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// Drops the last "::" part and turns the remaining separators into slashes: "a::b::c" gives "a/b".
// A name without "::" has no directory and gives nullopt, and a single colon is kept.
std::optional<std::string> module_dir(std::string_view module_qname) {
  const std::size_t last = module_qname.rfind("::");
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view head = module_qname.substr(0, last);
  std::string out;
  out.reserve(head.size());
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == ':' && i + 1 < head.size() && head[i + 1] == ':') {
      out.push_back('/');
      ++i;
    } else {
      out.push_back(head[i]);
    }
  }
  return out;
}

// The longest containing directory wins, so with projects "svc" and "svc/api" a file under svc/api
// belongs to the latter. The result is a view into the directories span and lives only as long as
// those strings.
std::optional<std::string_view> owner_of_file(std::span<const std::string> directories, std::string_view path) {
  std::optional<std::string_view> best;
  for (const std::string& d : directories) {
    const bool contains = vesk_core::path_at_or_below(path, d);
    if (contains && (!best || d.size() > best->size())) best = d;
  }
  return best;
}

ProjectFiles ProjectFiles::of(std::span<const RepoGraph> repos) {
  ProjectFiles pf;
  for (const RepoGraph& g : repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, vesk_core::node_kind::PROJECT)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end() || !q->second.starts_with("project:")) continue;
      std::string_view dir = std::string_view(q->second).substr(8);
      // A project at the repository root is left out because it would contain every path; files
      // outside the other projects therefore have no owner.
      if (dir.empty() || dir == ".") continue;
      auto& list = pf.dirs[g.repo];
      if (std::find(list.begin(), list.end(), dir) == list.end()) list.emplace_back(dir);
    }
  }
  return pf;
}

// The returned view points into dirs, so it must not outlive this object or a change to its lists.
std::optional<std::string_view> ProjectFiles::owner_of(RepoId repo, std::string_view path) const {
  auto it = dirs.find(repo);
  if (it == dirs.end()) return std::nullopt;
  return owner_of_file(it->second, path);
}

// --- hosts ---

std::optional<std::string_view> str_field(std::string_view json, std::string_view key) {
  std::string pattern;
  pattern.reserve(key.size() + 4);
  pattern.push_back('"');
  pattern.append(key);
  pattern.append("\":\"");
  // This is a text search, not a JSON parse: the first occurrence at any nesting depth wins, and
  // blanks after the colon prevent a match. The value comes back as a view with its escapes still
  // in place.
  const std::size_t at = json.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + pattern.size();
  const std::size_t close = closing_quote(json, start);
  if (close == std::string_view::npos) return std::nullopt;
  return json.substr(start, close - start);
}

std::optional<std::vector<std::string>> hit_hosts(std::span<const Cell* const> cells) {
  return hit_hosts_impl(cells.size(), [&](std::size_t i) -> const Cell& { return *cells[i]; });
}

std::optional<std::vector<std::string>> hit_hosts(std::span<const Cell> cells) {
  return hit_hosts_impl(cells.size(), [&](std::size_t i) -> const Cell& { return cells[i]; });
}

// Strips user information and a numeric port before the alias lookup, so "user@orders:8080" is
// looked up as "orders".
std::string host_key(std::string_view host) {
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    // all_of holds for an empty range, so "orders:" loses its colon as well. A tail with any other
    // character, such as "${PORT}", is not taken for a port and stays.
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      host = host.substr(0, colon);
    }
  }
  return normalise_alias(host);
}

// --- narrowing ---

std::size_t ScopeHash::operator()(const Scope& s) const noexcept {
  std::uint64_t h = s.repo.value * 0x9E3779B97F4A7C15ULL;
  // The added one keeps owner 0 from contributing zero, which is the value for a scope without an
  // owner.
  h ^= s.owner ? (static_cast<std::uint64_t>(*s.owner) + 1) * 0xC2B2AE3D27D4EB4FULL : 0;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Keeps the candidates that the hosts' aliases allow, or returns the default decision when the
// hosts settle nothing. It only marks positions in keep; removing the others is left to the
// caller.
NarrowDecision decide_narrowing(const AliasIndex& aliases, std::span<const std::string> hosts,
                                std::span<const CandidateScope> candidates) {
  NarrowDecision d;
  if (candidates.size() < 2) return d;
  ScopeSet allowed;
  for (const std::string& h : hosts) {
    auto it = aliases.find(host_key(h));
    // One host without an alias ends the attempt, since the client may reach any candidate through
    // it.
    if (it == aliases.end()) return d;
    allowed.insert(it->second.begin(), it->second.end());
  }
  std::vector<bool> keep(candidates.size(), false);
  std::unordered_set<RepoId> kept_repos;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const CandidateScope& c = candidates[i];
    // An alias scope without an owner admits the whole repository. Otherwise the owner must match
    // too, so a candidate with no owner passes only through a repository-wide scope.
    const bool ok = allowed.contains(Scope{c.repo, std::nullopt}) ||
                    (c.owner && allowed.contains(Scope{c.repo, c.owner}));
    if (!ok) continue;
    keep[i] = true;
    kept_repos.insert(c.repo);
    ++matched;
  }
  // No match would leave the client without a target and a full match removes nothing, so both
  // leave the candidates alone.
  if (matched == 0 || matched == candidates.size()) return d;
  d.outcome = NarrowOutcome::Host;
  // The outcome is Owner when a dropped candidate shares a repository with a kept one. Keeping A/1
  // out of A/1, A/2 and B gives Owner; keeping it out of A/1 and B gives Host.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!keep[i] && kept_repos.contains(candidates[i].repo)) {
      d.outcome = NarrowOutcome::Owner;
      break;
    }
  }
  d.keep = std::move(keep);
  return d;
}

SideNarrowing::SideNarrowing(std::span<const RepoGraph> repos, NodeKindId client_kind, NodeKindId target_kind)
    : repos_(repos) {
  // Each side fills its own table (and only targets intern owners), so the
  // two kinds are read one after the other, each in node order.
  for (const RepoGraph& g : repos) {
    if (g.nav.kinds.empty()) continue;
    for (const auto& node : types::nodes_of_kind(g, client_kind)) {
      auto& list = hits_[node.id];
      // These are pointers into the graphs' own cells, so the graphs must outlive this object and
      // keep their cells in place. A client node found in several repositories gathers the cells
      // of all of them.
      for (const Cell& c : node.cells) list.push_back(&c);
    }
    for (const auto& node : types::nodes_of_kind(g, target_kind)) {
      // The first repository to hold a target node decides its scope; later copies are ignored.
      if (targets_.contains(node.id)) continue;
      std::optional<OwnerId> owner;
      if (auto q = g.nav.qnames.find(node.id); q != g.nav.qnames.end()) {
        if (auto o = vesk_code_domain::endpoint::split_owner(q->second).owner) owner = owners_.intern(*o);
      }
      targets_.emplace(node.id, std::make_pair(g.repo, owner));
    }
  }
}

// Returns true only when candidates were removed. Every early exit leaves the vector untouched.
bool SideNarrowing::narrow(NodeId client, std::vector<ServiceTarget>& candidates) {
  if (candidates.size() < 2 || hits_.empty()) return false;
  auto h = hits_.find(client);
  if (h == hits_.end()) return false;
  auto hosts = hit_hosts(std::span<const Cell* const>(h->second));
  if (!hosts) return false;
  std::vector<CandidateScope> scopes;
  scopes.reserve(candidates.size());
  for (const ServiceTarget& t : candidates) {
    auto it = targets_.find(t.node);
    // A candidate with no known scope cannot be judged, so the whole set is kept.
    if (it == targets_.end()) return false;
    scopes.push_back(CandidateScope{it->second.first, it->second.second});
  }
  // Built on the first call that gets this far and then reused. It needs the owners interned by
  // the constructor, because alias scopes refer to them by id.
  if (!aliases_) aliases_ = build_service_alias_index(repos_, owners_).index;
  NarrowDecision d = decide_narrowing(*aliases_, *hosts, scopes);
  if (d.outcome == NarrowOutcome::Unchanged) return false;
  std::size_t w = 0;
  for (std::size_t r = 0; r < candidates.size(); ++r) {
    // Compacts in place and keeps the order; w never passes r, so no unread entry is overwritten.
    // With keep {0,1,1}, entries 1 and 2 move to 0 and 1.
    if (d.keep[r]) candidates[w++] = candidates[r];
  }
  candidates.resize(w);
  return true;
}

}  // namespace vesk_graph::resolvers::host

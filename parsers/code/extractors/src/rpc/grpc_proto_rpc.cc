// Connect and Twirp procedures and calls of the build's proto services, in Go
// and TypeScript text. Receiver variables and implementing types are looked
// up in one per-file index of identifier runs, and each is looked up once, so
// many constructors cost no rescan of the text.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/grpc.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::grpc {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// The published module paths of Go Connect (current and older) and of Twirp.
constexpr std::string_view GO_CONNECT = "connectrpc.com/connect";
constexpr std::string_view GO_CONNECT_OLD = "github.com/bufbuild/connect-go";
// Bytes, counted from a constructor's opening parenthesis, within which its closing one must lie
// for a chained call to be found.
constexpr std::size_t CHAIN_WINDOW = 8192;

using vesk_core::ascii::is_word;
using vesk_core::ascii::is_html_space;
// Returns t.size() when nothing but blanks remain, so callers test the bound before reading the
// character.
std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_html_space(t[i])) ++i;
  return i;
}
// Returns `i` unchanged when no word character stands there, which is how callers notice a missing
// identifier.
std::size_t ident_end(std::string_view t, std::size_t i) {
  while (i < t.size() && is_word(t[i])) ++i;
  return i;
}

struct RpcService {
  std::vector<std::string> rpcs;
  std::optional<std::string> package;
};
// Takes the place of a service's entry once its name turns up under two different packages, as the
// source text gives no package to choose by.
struct Ambiguous {};
using Entry = std::variant<RpcService, Ambiguous>;
using Index = std::map<std::string, Entry, std::less<>>;

// Lookups use word runs cut from source text, so a name holding any other character is kept out of
// the index.
bool valid(std::string_view n) { return !n.empty() && std::all_of(n.begin(), n.end(), is_word); }

// Merges refs by bare service name. The same package, or none on both sides, joins the rpc lists
// without duplicates in first-seen order; `Users` in both `a.v1` and `b.v1` turns the entry
// Ambiguous.
Index proto_rpc_services(std::span<const ProtoServiceRef> services) {
  Index idx;
  for (const auto& s : services) {
    if (!valid(s.service)) continue;
    auto [it, fresh] = idx.try_emplace(s.service, RpcService{{}, s.package});
    if (!fresh) {
      // An ambiguous entry stays so whatever follows. The test must come before the std::get
      // below, which throws when the variant holds the other type.
      if (std::holds_alternative<Ambiguous>(it->second)) continue;
      if (std::get<RpcService>(it->second).package != s.package) {
        it->second = Ambiguous{};
        continue;
      }
    }
    auto& svc = std::get<RpcService>(it->second);
    for (const auto& r : s.rpcs)
      if (valid(r) && std::find(svc.rpcs.begin(), svc.rpcs.end(), r) == svc.rpcs.end()) svc.rpcs.push_back(r);
  }
  return idx;
}

struct Hit {
  std::string service;
  std::size_t start = 0;
  // Offset of the constructor's opening parenthesis, not of the end of the call; argument reading
  // starts one past it and the chain scan right on it.
  std::size_t end = 0;
  bool twirp = false;
  bool procedure = false;
};

// Whole-word identifier runs of the text, by name.
struct IdentIndex {
  // Keys are views into the scanned text, which must outlive the index. Each list of offsets is
  // ascending, because the text is read once from front to back.
  std::unordered_map<std::string_view, std::vector<std::size_t>> runs;
  explicit IdentIndex(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
      if (!is_word(t[i])) {
        ++i;
        continue;
      }
      const std::size_t e = ident_end(t, i);
      runs[t.substr(i, e - i)].push_back(i);
      i = e;
    }
  }
  const std::vector<std::size_t>* find(std::string_view name) const {
    const auto it = runs.find(name);
    return it == runs.end() ? nullptr : &it->second;
  }
};

std::uint32_t line_at(const std::vector<std::size_t>& newlines, std::size_t offset) {
  const auto n = static_cast<std::size_t>(std::lower_bound(newlines.begin(), newlines.end(), offset) - newlines.begin());
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

}  // namespace

// Reads `T{`, `&T{` or `pkg.T{` at `i` and gives the last name: `&api.Server{` yields `Server`,
// while `newServer(` yields nothing because no brace follows. Blanks are allowed after `&` and
// before the brace. `i` must not exceed the text's size, and the result is a view into it.
std::optional<std::string_view> struct_literal_type(std::string_view t, std::size_t i) {
  if (i < t.size() && t[i] == '&') i = skip_ws(t, i + 1);
  std::size_t e = i;
  while (e < t.size() && (is_word(t[e]) || t[e] == '.')) ++e;
  const std::string_view run = t.substr(i, e - i);
  const std::size_t dot = run.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? run : run.substr(dot + 1);
  if (last.empty()) return std::nullopt;
  e = skip_ws(t, e);
  if (e >= t.size() || t[e] != '{') return std::nullopt;
  return last;
}

// A cheap substring test that ignores the language and may say yes to a text with no procedure or
// call. The Twirp needles are common endings, so they count only when the caller sets `twirp`.
bool may_hold_proto_rpc(std::string_view text, bool twirp) {
  for (std::string_view n : {GO_CONNECT, GO_CONNECT_OLD, std::string_view("@connectrpc/connect"),
                             std::string_view("@bufbuild/connect")})
    if (text.find(n) != std::string_view::npos) return true;
  if (!twirp) return false;
  for (std::string_view n : {"ProtobufClient(", "JSONClient(", "Server("})
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

// Works in stages: find constructors of known services, group them by service, then build
// RPC_PROCEDURE nodes from the server side and RPC_CALL nodes from the client side. `nodes` and
// `nav` are the file's symbols, used to tie a procedure to its method and a call to its enclosing
// function.
ProtoRpcNodes extract_proto_rpc_nodes(std::string_view text, std::string_view path, std::string_view language,
                                      NodeId module, RepoId repo, std::span<const ProtoServiceRef> services,
                                      std::span<const vesk_core::Node> nodes, const vesk_code_domain::CodeNav& nav,
                                      bool twirp) {
  ProtoRpcNodes out;
  if (services.empty() || is_generated_source(text)) return out;
  bool connect = false, twirp_on = false, go = false;
  if (language == "go") {
    go = true;
    // Connect is switched on by an import path in the text, Twirp by the caller's flag, so a Go
    // file can be read for one or both.
    connect = text.find(GO_CONNECT) != std::string_view::npos || text.find(GO_CONNECT_OLD) != std::string_view::npos;
    twirp_on = twirp;
    if (!connect && !twirp_on) return out;
  } else if (language == "typescript" || language == "vue" || language == "angular") {
    if (text.find("@connectrpc/connect") == std::string_view::npos &&
        text.find("@bufbuild/connect") == std::string_view::npos)
      return out;
    connect = true;
  } else {
    return out;
  }
  const Index idx = proto_rpc_services(services);

  std::vector<Hit> hits;
  if (go) {
    struct Row {
      std::string_view suffix;
      bool twirp;
      bool procedure;
    };
    // The longer client suffixes stand before plain `Client`, which also ends them:
    // `UsersJSONClient` is first tried as service `Users`, and only if that row fails as
    // `UsersJSON`.
    static constexpr std::array<Row, 5> ROWS{{{"ProtobufClient", true, false},
                                              {"JSONClient", true, false},
                                              {"Handler", false, true},
                                              {"Client", false, false},
                                              {"Server", true, true}}};
    for (std::size_t p = text.find(".New"); p != std::string_view::npos; p = text.find(".New", p + 4)) {
      // Steps back over the package name, so `usersv1connect.NewUsersHandler(` has `a` at its
      // first letter, `ne` at the parenthesis and `UsersHandler` as the name. With no word before
      // the dot there is no package and the match is skipped.
      std::size_t a = p;
      while (a > 0 && is_word(text[a - 1])) --a;
      if (a == p) continue;
      const std::size_t ne = ident_end(text, p + 4);
      if (ne >= text.size() || text[ne] != '(') continue;
      const std::string_view name = text.substr(p + 4, ne - p - 4);
      for (const auto& row : ROWS) {
        // The name must be longer than the suffix, so the service name left over is not empty.
        if (name.size() <= row.suffix.size() || !name.ends_with(row.suffix)) continue;
        if (row.twirp ? !twirp_on : !connect) continue;
        const std::string_view service = name.substr(0, name.size() - row.suffix.size());
        if (idx.find(service) == idx.end()) continue;
        hits.push_back(Hit{std::string(service), a, ne, row.twirp, row.procedure});
        break;
      }
    }
  } else {
    for (std::string_view needle : {"createClient(", "createPromiseClient(", "createCallbackClient("}) {
      for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) {
        // The needle must start a word, so `recreateClient(` does not count.
        if (p > 0 && is_word(text[p - 1])) continue;
        const std::size_t open = p + needle.size() - 1;
        const std::size_t a = skip_ws(text, open + 1);
        std::size_t e = a;
        while (e < text.size() && (is_word(text[e]) || text[e] == '.')) ++e;
        const std::size_t after = skip_ws(text, e);
        // The first argument has to be a plain or dotted name followed by `)` or `,`.
        // `createClient(pb.Users, t)` passes and gives `Users`; an argument that is itself a call
        // does not.
        if (after >= text.size() || (text[after] != ')' && text[after] != ',')) continue;
        const std::string_view arg = text.substr(a, e - a);
        const std::size_t dot = arg.rfind('.');
        const std::string_view last = dot == std::string_view::npos ? arg : arg.substr(dot + 1);
        if (last.empty() || idx.find(last) == idx.end()) continue;
        hits.push_back(Hit{std::string(last), p, open, false, false});
      }
    }
  }
  // Also drops names that directly follow a word such as `func` or `class`, since those declare a
  // function and construct nothing.
  std::erase_if(hits, [&](const Hit& h) { return in_comment_line(text, h.start) || follows_decl_keyword(text, h.start); });
  // The TypeScript needles are searched one after another, so hits arrive out of text order.
  // Sorting makes the front of each group its earliest constructor, which later gives the line and
  // the framework.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });

  // The groups point into `hits`, which must not grow or be reordered from here on. The ordered
  // map makes services come out by name.
  std::map<std::string, std::vector<const Hit*>> procedure_groups, call_groups;
  for (const auto& h : hits) {
    // The lookup needs no end check because a hit is recorded only for a service found in the
    // index. The counter rises per constructor, not per service.
    if (std::holds_alternative<Ambiguous>(idx.find(h.service)->second)) {
      ++out.ambiguous;
      continue;
    }
    (h.procedure ? procedure_groups : call_groups)[h.service].push_back(&h);
  }
  if (procedure_groups.empty() && call_groups.empty()) return out;

  std::vector<std::size_t> newlines;
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) newlines.push_back(i);
  // Built at the first lookup, so a file whose constructors need no name lookup skips the pass
  // over its text.
  std::optional<IdentIndex> words;
  auto word_index = [&]() -> const IdentIndex& {
    if (!words) words.emplace(text);
    return *words;
  };
  auto kind_of = [&](NodeId id) -> std::optional<vesk_core::NodeKindId> {
    const auto k = nav.kinds.find(id);
    if (k == nav.kinds.end()) return std::nullopt;
    return k->second;
  };
  auto name_of = [&](NodeId id) -> std::string_view {
    const auto n = nav.names.find(id);
    return n == nav.names.end() ? std::string_view{} : std::string_view(n->second);
  };
  auto node_name = [](std::string_view prefix, const RpcService& svc, std::string_view service, std::string_view rpc) {
    return svc.package ? fmt::format("{}{}.{}.{}", prefix, *svc.package, service, rpc)
                       : fmt::format("{}{}.{}", prefix, service, rpc);
  };

  // The type assigned to an identifier by its first `x := T{` or `x = &T{` in the text, looked up once per name.
  std::unordered_map<std::string, std::optional<std::string>> assigned;
  // `srv := &userServer{}` gives `userServer` for `srv`. An assignment from something other than a
  // literal is passed over and the search goes on. Scope is not looked at: the first literal
  // anywhere in the text counts. A failed search is remembered too.
  auto assigned_type = [&](std::string_view ident) -> std::optional<std::string> {
    const auto memo = assigned.find(std::string(ident));
    if (memo != assigned.end()) return memo->second;
    std::optional<std::string> found;
    if (const auto* runs = word_index().find(ident)) {
      for (const std::size_t s : *runs) {
        std::size_t i = skip_ws(text, s + ident.size());
        if (text.substr(i).starts_with(":=")) i += 2;
        else if (i < text.size() && text[i] == '=' && (i + 1 >= text.size() || text[i + 1] != '=')) i += 1;
        else continue;
        if (const auto t = struct_literal_type(text, skip_ws(text, i))) {
          found = std::string(*t);
          break;
        }
      }
    }
    assigned.emplace(std::string(ident), found);
    return found;
  };

  for (const auto& [service, group] : procedure_groups) {
    const auto& svc = std::get<RpcService>(idx.find(service)->second);
    // Names of the types passed as first argument, either as a literal in the call or through a
    // variable. An argument of another form, such as `newServer()`, adds no name.
    std::set<std::string> types;
    for (const Hit* h : group) {
      const std::size_t a = skip_ws(text, h->end + 1);
      if (const auto t = struct_literal_type(text, a)) {
        types.insert(std::string(*t));
        continue;
      }
      const std::size_t e = ident_end(text, a);
      const std::size_t after = skip_ws(text, e);
      if (e == a || after >= text.size() || (text[after] != ')' && text[after] != ',')) continue;
      if (auto t = assigned_type(text.substr(a, e - a))) types.insert(std::move(*t));
    }
    std::vector<NodeId> owners;
    for (const auto& n : nodes) {
      const auto k = kind_of(n.id);
      if (k && (*k == nk::CLASS || *k == nk::STRUCT) && types.contains(std::string(name_of(n.id))))
        owners.push_back(n.id);
    }
    const std::uint32_t first_line = line_at(newlines, group.front()->start);
    // Each rpc of the service gets a node, whether or not a method is found for it, as registering
    // the service exposes them all.
    for (const auto& rpc : svc.rpcs) {
      const std::string qname = node_name("rpc:", svc, service, rpc);
      vesk_core::Node node{NodeId::from_parts("code", repo, nk::RPC_PROCEDURE, qname), repo,
                           vesk_core::Confidence::Medium, {}};
      const vesk_core::Node* method = nullptr;
      if (!owners.empty()) {
        // Folding drops underscores and lowers ASCII letters, so `GetUser` and `get_user` both
        // become `getuser`.
        const std::string folded = fold_rpc_name(rpc);
        for (const auto& n : nodes) {
          const auto k = kind_of(n.id);
          const auto parent = nav.parents.find(n.id);
          if (k && *k == nk::METHOD && parent != nav.parents.end() &&
              std::find(owners.begin(), owners.end(), parent->second) != owners.end() &&
              fold_rpc_name(name_of(n.id)) == folded) {
            method = &n;
            break;
          }
        }
      }
      // With a method, the procedure takes over its position and points to it by HANDLED_BY.
      // Without one it sits on the line of the first constructor, hangs from the module and counts
      // as unowned. The recorded parent is the module in both cases.
      if (method) {
        const auto* pos = method->cell(vesk_core::cell_type::POSITION);
        node.cells.push_back(pos ? *pos : anchor::position_cell(path, first_line));
        out.edges.push_back(vesk_core::Edge{node.id, method->id, ec::HANDLED_BY, vesk_core::Confidence::Medium, {}});
      } else {
        node.cells.push_back(anchor::position_cell(path, first_line));
        out.edges.push_back(vesk_core::Edge{module, node.id, ec::CONTAINS, vesk_core::Confidence::Medium, {}});
        ++out.unowned;
      }
      out.nav.record(node.id, fmt::format("{}.{}", service, rpc), qname, nk::RPC_PROCEDURE, module);
      out.nodes.push_back(std::move(node));
      // The earliest constructor decides the count for the whole service, so one registered
      // through both frameworks is counted under the first.
      ++(group.front()->twirp ? out.twirp_procedures : out.connect_procedures);
    }
  }

  std::optional<anchor::SpanIndex> spans;
  for (const auto& [service, group] : call_groups) {
    // The span index does not depend on the service, so it is built for the first call group and
    // reused.
    if (!spans) {
      const std::array<vesk_core::NodeKindId, 2> kinds{nk::METHOD, nk::FUNCTION};
      spans = anchor::build_span_index(nodes, nav, kinds);
    }
    const auto& svc = std::get<RpcService>(idx.find(service)->second);
    std::vector<std::string> folded;
    for (const auto& r : svc.rpcs) folded.push_back(fold_rpc_name(r));
    // `folded`, `offsets` and `svc.rpcs` share one index: the place where a folded name is found
    // is the place of its rpc.
    std::vector<std::vector<std::size_t>> offsets(svc.rpcs.size());
    // Call names are folded as well, so TypeScript `users.getUser(` finds the rpc `GetUser`.
    // Methods that are no rpc of the service, and calls on comment lines, are dropped.
    auto record = [&](std::size_t offset, std::string_view method) {
      const std::string f = fold_rpc_name(method);
      const auto it = std::find(folded.begin(), folded.end(), f);
      if (it == folded.end() || in_comment_line(text, offset)) return;
      offsets[static_cast<std::size_t>(it - folded.begin())].push_back(offset);
    };
    std::set<std::string_view> variables_done;
    for (const Hit* h : group) {
      // a. The variable the constructor's result is assigned to.
      const std::size_t nl = h->start == 0 ? std::string_view::npos : text.rfind('\n', h->start - 1);
      const std::size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
      std::string_view lhs = ws::trim_end(text.substr(ls, h->start - ls));
      std::optional<std::string_view> var;
      bool has_lhs = true;
      // The order matters, as `:=` also ends with `=`. A lone `:` covers an object member such as
      // `users: createClient(`; anything else, such as `return createClient(`, leaves no variable.
      if (lhs.ends_with(":=")) {
        lhs.remove_suffix(2);
      } else if (lhs.ends_with(':')) {
        lhs.remove_suffix(1);
      } else if (lhs.ends_with('=')) {
        lhs.remove_suffix(1);
        // A character of `<=!>` before the `=` makes it a comparison. Otherwise a type annotation
        // is cut at its colon: `const users: Client<T>` becomes `const users`.
        if (!lhs.empty() && std::string_view("<=!>").find(lhs.back()) != std::string_view::npos) has_lhs = false;
        else lhs = lhs.substr(0, std::min(lhs.find(':'), lhs.size()));
      } else {
        has_lhs = false;
      }
      if (has_lhs) {
        lhs = ws::trim_end(lhs);
        // Takes the last word of what is left, so `const users` and `this.users` both give
        // `users`.
        std::size_t b = lhs.size();
        while (b > 0 && is_word(lhs[b - 1])) --b;
        const std::string_view v = lhs.substr(b);
        if (!v.empty() && !(v[0] >= '0' && v[0] <= '9')) var = v;
      }
      // b. Every `var.method(` in the text, once per variable.
      if (var && variables_done.insert(*var).second) {
        std::vector<std::pair<std::size_t, std::string_view>> found;
        if (const auto* runs = word_index().find(*var)) {
          for (const std::size_t s : *runs) {
            // The dot must touch the name and the parenthesis must touch the method. The name is
            // matched across the whole text without regard to scope, and `this.users.getUser(`
            // counts through its `users` part.
            const std::size_t dot = s + var->size();
            if (dot >= text.size() || text[dot] != '.') continue;
            const std::size_t me = ident_end(text, dot + 1);
            if (me == dot + 1 || me >= text.size() || text[me] != '(') continue;
            found.emplace_back(s, text.substr(dot + 1, me - dot - 1));
          }
        }
        for (const auto& [s, m] : found) record(s, m);
      }
      // c. A call chained on the constructor. The argument list is read
      // within a fixed window, so unclosed constructors stay cheap.
      int depth = 0;
      const std::size_t chain_end = std::min(text.size(), h->end + CHAIN_WINDOW);
      for (std::size_t i = h->end; i < chain_end; ++i) {
        const char c = text[i];
        // Quoted text is skipped with its escapes, so a parenthesis inside a string does not
        // change the depth.
        if (c == '"' || c == '\'' || c == '`') {
          for (++i; i < chain_end && text[i] != c; ++i)
            if (text[i] == '\\') ++i;
          continue;
        }
        if (c == '(') {
          // The scan starts on the constructor's own parenthesis, so depth is 1 after the first
          // step and returns to 0 at its match. In `createClient(Users, t).getUser(` the offset
          // recorded is that of the dot, and the scan then stops.
          ++depth;
        } else if (c == ')' && --depth == 0) {
          if (i + 1 < text.size() && text[i + 1] == '.') {
            const std::size_t me = ident_end(text, i + 2);
            if (me > i + 2 && me < text.size() && text[me] == '(') record(i + 1, text.substr(i + 2, me - i - 2));
          }
          break;
        }
      }
    }
    for (std::size_t r = 0; r < svc.rpcs.size(); ++r) {
      auto& offs = offsets[r];
      if (offs.empty()) continue;
      std::sort(offs.begin(), offs.end());
      // Two constructors of one service can lead to the same call, so repeated offsets are
      // removed; the sort before it is what puts them side by side.
      offs.erase(std::unique(offs.begin(), offs.end()), offs.end());
      const std::string qname = node_name("rpc_call:", svc, service, svc.rpcs[r]);
      vesk_core::Node node{NodeId::from_parts("code", repo, nk::RPC_CALL, qname), repo, vesk_core::Confidence::Medium,
                           {}};
      std::vector<NodeId> seen_owners;
      for (const std::size_t o : offs) {
        // A call inside a known method or function gives a USES edge from it; one outside them
        // falls back to the module with CONTAINS. Each source gets one edge per rpc, however many
        // calls it makes.
        const auto owner = anchor::owner_of_line(*spans, line_at(newlines, o));
        const NodeId from = owner.value_or(module);
        if (std::find(seen_owners.begin(), seen_owners.end(), from) != seen_owners.end()) continue;
        seen_owners.push_back(from);
        out.edges.push_back(vesk_core::Edge{from, node.id, owner ? ec::USES : ec::CONTAINS,
                                            vesk_core::Confidence::Medium, {}});
      }
      // The node stands for all calls of the rpc in the file and is placed at the earliest, which
      // is the front because the offsets are sorted.
      node.cells.push_back(anchor::position_cell(path, line_at(newlines, offs.front())));
      out.nav.record(node.id, fmt::format("{}.{}", service, svc.rpcs[r]), qname, nk::RPC_CALL, module);
      out.nodes.push_back(std::move(node));
      ++(group.front()->twirp ? out.twirp_calls : out.connect_calls);
    }
  }
  return out;
}

}  // namespace vesk_code_extractors::grpc

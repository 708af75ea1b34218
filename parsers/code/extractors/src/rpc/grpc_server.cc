// gRPC servers and known client stubs of the build's proto services: table
// needles over the text, tied to the file's own classes, structs and methods
// through their line spans. Every scan is a forward substring search.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/grpc.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::grpc {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
namespace nk = vesk_core::node_kind;

using vesk_core::ascii::is_word;
using vesk_core::ascii::is_html_space;
bool valid_name(std::string_view n) { return !n.empty() && std::all_of(n.begin(), n.end(), is_word); }

// The Go gRPC module's published import path.
constexpr std::string_view GO_GRPC_MODULE = "google.golang.org/grpc";

struct ServerRow {
  std::string_view prefix;
  std::string_view suffix;
  bool registration;
  bool context_free;
};
constexpr std::array<ServerRow, 12> SERVER_ROWS{{{"Unimplemented", "Server", false, true},
                                                 {"", "ImplBase", false, true},
                                                 {"", "CoroutineImplBase", false, true},
                                                 {"", "Servicer", false, true},
                                                 {"", "Base", false, false},
                                                 {"", "::Service", false, false},
                                                 {"", "ServiceBase", false, false},
                                                 {"Register", "Server(", true, false},
                                                 {"add_", "Servicer_to_server(", true, true},
                                                 {"", "Server::new(", true, false},
                                                 {"", "Server::with_interceptor(", true, false},
                                                 {"", "Grpc.bindService(", true, false}}};

constexpr std::array<std::string_view, 13> KNOWN_STUB_CALLS{
    "Client(",        "Client>(",  "Stub(",        "Client::new(",       "Client::connect(", "Client.new(",
    "Grpc.newBlockingStub(", "Grpc.newStub(", "Grpc.newFutureStub(", "Grpc.blockingStub(", "Grpc.stub(",
    "::Stub.new(",    "::NewStub("};

using RpcsByService = std::map<std::string, std::set<std::string>, std::less<>>;

RpcsByService service_index(std::span<const ProtoServiceRef> services) {
  RpcsByService idx;
  for (const auto& s : services) {
    if (!valid_name(s.service)) continue;
    auto& set = idx[s.service];
    for (const auto& r : s.rpcs) set.insert(fold_rpc_name(r));
  }
  return idx;
}

struct ServerHit {
  std::string service;
  std::optional<std::string> implementor;
  std::size_t offset = 0;
  bool registration = false;
};

void table_scan(std::string_view text, const RpcsByService& idx, bool context, std::vector<ServerHit>& hits) {
  for (const auto& row : SERVER_ROWS) {
    if (!context && !row.context_free) continue;
    std::size_t head_len = 0;
    while (head_len < row.suffix.size() && is_word(row.suffix[head_len])) ++head_len;
    const std::string_view head = row.suffix.substr(0, head_len);
    const std::string_view tail = row.suffix.substr(head_len);
    const bool ends_ident = is_word(row.suffix.back());
    if (!row.prefix.empty()) {
      for (std::size_t p = text.find(row.prefix); p != std::string_view::npos;
           p = text.find(row.prefix, p + row.prefix.size())) {
        if (p > 0 && is_word(text[p - 1])) continue;
        const std::size_t run_start = p + row.prefix.size();
        std::size_t run_end = run_start;
        while (run_end < text.size() && is_word(text[run_end])) ++run_end;
        const std::string_view run = text.substr(run_start, run_end - run_start);
        if (run.size() <= head.size() || !run.ends_with(head)) continue;
        if (!text.substr(run_end).starts_with(tail)) continue;
        const std::string_view name = run.substr(0, run.size() - head.size());
        if (idx.find(name) == idx.end()) continue;
        hits.push_back(ServerHit{std::string(name), std::nullopt, p, row.registration});
      }
    } else {
      for (std::size_t p = text.find(row.suffix); p != std::string_view::npos;
           p = text.find(row.suffix, p + row.suffix.size())) {
        const std::size_t end = p + row.suffix.size();
        if (ends_ident && end < text.size() && is_word(text[end])) continue;
        std::size_t b = p;
        while (b > 0 && is_word(text[b - 1])) --b;
        const std::string_view name = text.substr(b, p - b);
        if (name.empty() || idx.find(name) == idx.end()) continue;
        hits.push_back(ServerHit{std::string(name), std::nullopt, b, row.registration});
      }
    }
  }
}

std::string snake(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

void rust_impl_scan(std::string_view text, const RpcsByService& idx, std::vector<ServerHit>& hits) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view piece = text.substr(start, end - start);
    const std::size_t piece_start = start;
    start = end;
    const std::string_view body = ws::trim_start(piece);
    if (!body.starts_with("impl") || body.size() < 5 || (body[4] != '<' && body[4] != ' ')) continue;
    const std::string_view after = body.substr(4);
    const std::size_t f = after.find(" for ");
    if (f == std::string_view::npos) continue;
    const std::string trait(last_path_segment(ws::trim(after.substr(0, f))));
    if (idx.find(trait) == idx.end()) continue;
    if (text.find(snake(trait) + "_server") == std::string_view::npos) continue;
    std::string_view rest = ws::trim_start(after.substr(f + 5));
    while (!rest.empty() && rest.front() == '&') rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && (is_word(rest[n]) || rest[n] == ':')) ++n;
    const std::string_view impl = last_path_segment(rest.substr(0, n));
    if (impl.empty()) continue;
    hits.push_back(ServerHit{trait, std::string(impl), piece_start + (piece.size() - body.size()), false});
  }
}

void add_service_scan(std::string_view text, const RpcsByService& idx, std::vector<ServerHit>& hits) {
  constexpr std::string_view NEEDLE = "addService(";
  for (std::size_t p = text.find(NEEDLE); p != std::string_view::npos; p = text.find(NEEDLE, p + NEEDLE.size())) {
    const std::size_t a = p + NEEDLE.size();
    const std::size_t stop = std::min(text.find_first_of(",)", a), text.size());
    const std::string_view arg = ws::trim(text.substr(a, stop - a));
    std::vector<std::string_view> parts;
    for (std::size_t s = 0;;) {
      const std::size_t dot = arg.find('.', s);
      parts.push_back(ws::trim(arg.substr(s, dot == std::string_view::npos ? std::string_view::npos : dot - s)));
      if (dot == std::string_view::npos) break;
      s = dot + 1;
    }
    std::string_view name = parts.back();
    if (parts.back() == "service" && parts.size() >= 2) {
      name = parts[parts.size() - 2];
    } else if (parts.back().size() >= 7 && parts.back().ends_with("Service")) {
      const std::string_view cut = parts.back().substr(0, parts.back().size() - 7);
      name = idx.find(cut) != idx.end() ? cut : parts.back();
    }
    if (idx.find(name) == idx.end()) continue;
    hits.push_back(ServerHit{std::string(name), std::nullopt, p, true});
  }
}

}  // namespace

std::string fold_rpc_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::string_view last_path_segment(std::string_view text) {
  if (const std::size_t c = text.rfind("::"); c != std::string_view::npos) text = text.substr(c + 2);
  if (const std::size_t lt = text.find('<'); lt != std::string_view::npos) text = text.substr(0, lt);
  return ws::trim(text);
}

bool file_has_grpc_context(std::string_view text) {
  static constexpr std::array<std::string_view, 19> NEEDLES{
      GO_GRPC_MODULE, "grpc.Dial",       "grpc.NewClient", "io.grpc",        "@grpc/grpc-js",
      "Grpc.Net.Client", "GrpcChannel",  "Grpc.Core",      "AddGrpcClient<", "import grpc",
      "grpc.aio",      "grpc.insecure_channel", "_pb2_grpc", "tonic::",      "require 'grpc'",
      "require \"grpc\"", "_services_pb", "grpcpp",        "package:grpc/"};
  return std::any_of(NEEDLES.begin(), NEEDLES.end(), [&](std::string_view n) { return text.find(n) != text.npos; });
}

bool may_hold_grpc_server(std::string_view text) {
  return file_has_grpc_context(text) || text.find("Unimplemented") != text.npos || text.find("ImplBase") != text.npos ||
         text.find("Servicer") != text.npos;
}

bool is_generated_source(std::string_view text) {
  static constexpr std::array<std::string_view, 7> MARKS{"do not edit", "do not modify", "<auto-generated", "@generated",
                                                         "code generated by", "annotation.generated", "grpcgenerated"};
  // The first 40 lines, lowered as one text: no mark holds a line break or a
  // carriage return, so a mark found in it lies within one line.
  std::size_t end = 0;
  for (int n = 0; n < 40 && end < text.size(); ++n) {
    const std::size_t nl = text.find('\n', end);
    end = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  // Every mark holds "generated" or "do not ": a head holding neither, in
  // any case, holds no mark, and most heads hold neither.
  const std::string_view head = text.substr(0, end);
  const auto word_at = [head](std::size_t at, std::string_view lower_word) {
    if (head.size() - at < lower_word.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
      char c = head[at + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower_word[i]) return false;
    }
    return true;
  };
  bool maybe = false;
  for (std::size_t at = 0; !maybe && at < head.size(); ++at) {
    const char c = static_cast<char>(head[at] | 0x20);
    if (c == 'g') maybe = word_at(at, "generated");
    else if (c == 'd') maybe = word_at(at, "do not ");
  }
  if (!maybe) return false;
  std::string lower(head);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto m : MARKS)
    if (lower.find(m) != std::string::npos) return true;
  return false;
}

bool follows_decl_keyword(std::string_view text, std::size_t offset) {
  static constexpr std::array<std::string_view, 13> KEYWORDS{"fn",     "def",    "type",   "func",   "enum",
                                                             "class",  "trait",  "struct", "object", "module",
                                                             "record", "protocol", "interface"};
  if (offset == 0 || offset > text.size() || !is_html_space(text[offset - 1])) return false;
  std::size_t e = offset;
  while (e > 0 && is_html_space(text[e - 1])) --e;
  std::size_t b = e;
  while (b > 0 && is_word(text[b - 1])) --b;
  const std::string_view word = text.substr(b, e - b);
  return std::find(KEYWORDS.begin(), KEYWORDS.end(), word) != KEYWORDS.end();
}

bool in_comment_line(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::size_t nl = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t start = (nl == std::string_view::npos || nl >= offset) ? 0 : nl + 1;
  const std::string_view rest = ws::trim_start(text.substr(start, offset - start));
  return rest.starts_with("//") || rest.starts_with('#') || rest.starts_with('*') || rest.starts_with("/*");
}

GrpcNodes extract_grpc_server_nodes(std::string_view text, std::string_view path, NodeId module, RepoId repo,
                                    std::span<const ProtoServiceRef> services,
                                    std::span<const vesk_core::Node> nodes, const vesk_code_domain::CodeNav& nav,
                                    bool project_context) {
  GrpcNodes out;
  const bool context = project_context || file_has_grpc_context(text);
  if (services.empty() || !(context || may_hold_grpc_server(text)) || is_generated_source(text)) return out;
  const RpcsByService idx = service_index(services);

  std::vector<ServerHit> hits;
  table_scan(text, idx, context, hits);
  if (context) {
    rust_impl_scan(text, idx, hits);
    add_service_scan(text, idx, hits);
  }
  code_guard::LazyGuard guard(path, text);
  std::erase_if(hits, [&](const ServerHit& h) {
    if (!guard.is_code(h.offset)) return true;
    return in_comment_line(text, h.offset) || follows_decl_keyword(text, h.offset);
  });
  std::stable_sort(hits.begin(), hits.end(), [](const ServerHit& a, const ServerHit& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.service < b.service;
  });
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const ServerHit& a, const ServerHit& b) {
                           return a.offset == b.offset && a.service == b.service;
                         }),
             hits.end());
  guard.report("grpc_server");
  if (hits.empty()) return out;

  const std::array<vesk_core::NodeKindId, 2> owner_kinds{nk::CLASS, nk::STRUCT};
  const anchor::SpanIndex spans = anchor::build_span_index(nodes, nav, owner_kinds);
  const auto evidence = client_evidence_cell(text);
  ClientText lines(text);

  std::map<std::string, std::vector<const ServerHit*>> by_service;
  for (const auto& h : hits) by_service[h.service].push_back(&h);

  auto kind_of = [&](NodeId id) -> std::optional<vesk_core::NodeKindId> {
    const auto k = nav.kinds.find(id);
    if (k == nav.kinds.end()) return std::nullopt;
    return k->second;
  };
  for (const auto& [service, group] : by_service) {
    std::vector<NodeId> owners;
    for (const ServerHit* h : group) {
      if (h->registration) continue;
      if (h->implementor) {
        for (const auto& n : nodes) {
          const auto k = kind_of(n.id);
          const auto name = nav.names.find(n.id);
          if (k && (*k == nk::CLASS || *k == nk::STRUCT) && name != nav.names.end() && name->second == *h->implementor)
            owners.push_back(n.id);
        }
      } else if (const auto o = anchor::owner_of_line(spans, lines.line_of(h->offset))) {
        owners.push_back(*o);
      }
    }
    const auto& rpcs = idx.find(service)->second;
    std::vector<std::uint32_t> method_lines;
    for (const auto& n : nodes) {
      const auto k = kind_of(n.id);
      if (!k || (*k != nk::FUNCTION && *k != nk::METHOD)) continue;
      if (!owners.empty()) {
        const auto parent = nav.parents.find(n.id);
        if (parent == nav.parents.end() || std::find(owners.begin(), owners.end(), parent->second) == owners.end())
          continue;
      }
      const auto name = nav.names.find(n.id);
      if (name == nav.names.end() || !rpcs.contains(fold_rpc_name(name->second))) continue;
      if (const auto span = anchor::position_span(n)) method_lines.push_back(span->start_line);
    }
    const std::string qname = fmt::format("grpc_server:{}", service);
    vesk_core::Node node{NodeId::from_parts("code", repo, nk::GRPC_SERVER, qname), repo, vesk_core::Confidence::Medium,
                         {}};
    if (evidence) node.cells.push_back(*evidence);
    out.nav.record(node.id, service, qname, nk::GRPC_SERVER, module);
    for (const ServerHit* h : group)
      if (!h->registration || method_lines.empty()) out.anchors.push_back(anchor::Anchor{node.id, lines.line_of(h->offset)});
    for (const auto l : method_lines) out.anchors.push_back(anchor::Anchor{node.id, l});
    out.nodes.push_back(std::move(node));
  }
  return out;
}

GrpcNodes extract_known_grpc_client_nodes(std::string_view text, std::string_view path, NodeId module, RepoId repo,
                                          std::span<const ProtoServiceRef> services, bool project_context) {
  GrpcNodes out;
  // As in the suffix scan: generated stubs and declarations construct nothing.
  if (services.empty() || !(project_context || file_has_grpc_context(text)) || is_generated_source(text)) return out;
  std::set<std::string> suffix_names;
  {
    code_guard::LazyGuard first(path, text);
    for (auto& [name, sites] : suffix_pattern_hits(text, first)) suffix_names.insert(std::move(name));
  }
  code_guard::LazyGuard guard(path, text);
  std::vector<std::string_view> names;
  for (const auto& s : services)
    if (valid_name(s.service)) names.push_back(s.service);
  std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());

  std::optional<std::optional<vesk_core::Cell>> evidence;
  std::optional<ClientText> ct;
  std::size_t hosted = 0, total = 0;
  std::string needle;
  for (const auto name : names) {
    if (suffix_names.contains(std::string(name))) continue;
    std::vector<std::size_t> sites;
    for (const auto tail : KNOWN_STUB_CALLS) {
      needle = fmt::format("{}{}", name, tail);
      for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) {
        std::size_t b = p;
        while (b > 0 && is_word(text[b - 1])) --b;
        if (b != p && text.substr(b, p - b) != "New") continue;
        if (follows_decl_keyword(text, b)) continue;
        if (guard.is_code(p)) sites.push_back(p);
      }
    }
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    if (sites.empty()) continue;
    if (!evidence) evidence = client_evidence_cell(text);
    if (!ct) ct.emplace(text);
    hosted += push_client_node(out, *ct, sites, name, module, repo, *evidence);
    total += sites.size();
  }
  guard.report("grpc_client");
  if (hosted > 0)
    vesk_core::diag::diag_line(fmt::format("[grpc-client] dial hosts pass={} sites={}/{}", "known", hosted, total));
  return out;
}

}  // namespace vesk_code_extractors::grpc

// The `.proto` service reader and the GRPC_SERVICE / METHOD nodes built from
// it. One pass over the file's tokens, statement by statement; braces are
// counted, never matched, so an unbalanced file only moves where a service
// ends.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/contracts/schemas.h"
#include "vesk/code_extractors/rpc/grpc.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::grpc {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Node;

using vesk_code_domain::clamp_line;

std::string_view strip_trailing_semis(std::string_view s) {
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  return s;
}

// Trimming comes first, so a bare `stream ` shrinks to `stream` and is kept as a type of that
// name, with the flag false. `stream Foo` gives {"Foo", true}. The test wants a plain space after
// the word, which holds for input from `spoken`, as it turns a tab or line break between tokens
// into one space.
std::pair<std::string, bool> split_stream(std::string_view t) {
  t = ws::trim(t);
  if (t.size() > 6 && t.starts_with("stream ")) return {std::string(ws::trim(t.substr(7))), true};
  return {std::string(t), false};
}

// Takes the statement after the word `rpc`. `Get(GetReq) returns (stream GetRes)` is cut at its
// first parenthesis into the name `Get`, request `GetReq` and response `stream GetRes`, and
// split_stream then turns the last into `GetRes` plus a set flag.
void read_rpc(std::string_view rest, std::uint32_t line, GrpcService& svc) {
  ProtoRpc rpc;
  rpc.line = line;
  const std::size_t open = rest.find('(');
  if (open == std::string_view::npos) {
    rpc.name = std::string(ws::trim(strip_trailing_semis(ws::trim(rest))));
  } else {
    rpc.name = std::string(ws::trim(rest.substr(0, open)));
    const std::size_t close = rest.find(')', open + 1);
    // Both views stay empty when a parenthesis or `returns` is absent, so such an rpc is still
    // recorded, with empty types and unset stream flags.
    std::string_view request, response;
    if (close != std::string_view::npos) {
      request = rest.substr(open + 1, close - open - 1);
      const std::string_view after = rest.substr(close + 1);
      // Searched for only past the request's closing parenthesis, so a request type whose name
      // holds `returns` cannot be mistaken for the keyword.
      if (const std::size_t ret = after.find("returns"); ret != std::string_view::npos) {
        const std::string_view tail = after.substr(ret + 7);
        if (const std::size_t ro = tail.find('('); ro != std::string_view::npos) {
          if (const std::size_t rc = tail.find(')', ro + 1); rc != std::string_view::npos)
            response = tail.substr(ro + 1, rc - ro - 1);
        }
      }
    }
    std::tie(rpc.request_type, rpc.request_stream) = split_stream(request);
    std::tie(rpc.response_type, rpc.response_stream) = split_stream(response);
  }
  if (rpc.name.empty()) return;
  // The name is copied before the next line moves the rpc away. Both lists grow together, so the
  // same index means the same rpc in each.
  svc.rpc_names.push_back(rpc.name);
  svc.rpcs.push_back(std::move(rpc));
}

void member(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  // The caller starts `out` as "{", so a size above 1 means an earlier member was written and a
  // comma is due.
  if (out.size() > 1) out += ',';
  vesk_core::json::quote_into(out, key);
  out += ':';
  vesk_core::json::quote_into(out, vesk_code_domain::snapshots::redact_untrusted(*value).text);
}

// The service's declared rpcs as a SCHEMA_FIELDS cell of section "rpcs": each
// rpc is two fields, NAME.request and NAME.response, typed as written with a
// leading "stream " when that side streams, so a revision's declaration can be
// judged against the working tree's rpc by rpc.
Cell rpcs_cell(const GrpcService& s) {
  namespace sc = vesk_code_extractors::schemas;
  std::vector<std::string> fields;
  bool truncated = false;
  sc::CutDigest cut;
  const auto field = [&](const std::string& rpc, std::string_view side, const std::string& type, bool stream) {
    std::string out = "{\"name\":" + sc::json_string(rpc + "." + std::string(side));
    // A side with no type keeps its entry but drops the key, giving {"name":"Get.response"}.
    if (!type.empty()) out += ",\"type\":" + sc::json_string(stream ? "stream " + type : type);
    out += "}";
    if (truncated)
      cut.add(out);
    else
      fields.push_back(std::move(out));
  };
  for (const auto& r : s.rpcs) {
    // Room is checked for both fields of the rpc at once, so the cut falls between rpcs. With a
    // limit of 5, two rpcs fill 4 places and the third goes whole into the digest. The list stops
    // growing from then on, so the flag stays set for the rest.
    if (fields.size() + 2 > sc::SCHEMA_MAX_FIELDS) truncated = true;
    field(r.name, "request", r.request_type, r.request_stream);
    field(r.name, "response", r.response_type, r.response_stream);
  }
  return sc::schema_fields_cell("proto", fields, {}, truncated, "rpcs", &cut);
}

}  // namespace

// The lines are views into `text`, which must outlive them. A final newline opens no further line:
// "a\r\nb\n" gives "a" and "b", and an empty text gives an empty list.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // A carriage return is dropped only in front of a newline; one at the end of an unterminated
    // last line stays.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Lines are written as given. The callers here count from 0, so a file of 10 lines spans 0 to 9.
Cell position_cell(std::string_view path, std::uint32_t start_line, std::uint32_t end_line) {
  std::string out = "{\"file\":";
  vesk_core::json::quote_into(out, path);
  out += fmt::format(",\"start_line\":{},\"end_line\":{}}}", start_line, end_line);
  return Cell{vesk_core::cell_type::POSITION, CellPayload::json(std::move(out))};
}

// Compares field by field and stops at the first difference. The service name leads, so sorting by
// this order puts refs of one name side by side, whatever their packages.
std::strong_ordering ProtoServiceRef::operator<=>(const ProtoServiceRef& o) const {
  // std::optional orders an absent value first; strings and vectors order
  // bytewise and by prefix, as wanted.
  if (auto c = service <=> o.service; c != 0) return c;
  if (auto c = package <=> o.package; c != 0) return c;
  if (auto c = go_package <=> o.go_package; c != 0) return c;
  if (auto c = java_package <=> o.java_package; c != 0) return c;
  if (auto c = csharp_namespace <=> o.csharp_namespace; c != 0) return c;
  return rpcs <=> o.rpcs;
}

// Cuts the token list into statements and looks at the first token of each. `open` holds the
// service being read; it moves into `out.services` when its braces close, when another service
// starts or when the text runs out, so services come out in the order of the text.
ProtoFile parse_proto(std::string_view text) {
  using K = schemas::ProtoTokKind;
  ProtoFile out;
  out.line_count = split_lines(text).size();
  const auto toks = schemas::proto_tokens(text);
  // A token's bytes in the text, a string's quotes included.
  const auto begin_of = [&](const schemas::ProtoTok& t) {
    // The offset is a pointer difference, which holds only because the token's text is a view into
    // `text` itself.
    const auto at = static_cast<std::size_t>(t.text.data() - text.data());
    return t.kind == K::Str ? at - 1 : at;
  };
  const auto end_of = [&](const schemas::ProtoTok& t) {
    const auto at = static_cast<std::size_t>(t.text.data() - text.data()) + t.text.size();
    // The closing quote counts only if it equals the opening one, so an unterminated string ends
    // with its own bytes. For `"ab"` at offset 10 the token text covers 11 and 12, `at` is 13, and
    // text[13] is compared with text[10].
    return t.kind == K::Str && at < text.size() && text[at] == text[at - t.text.size() - 1] ? at + 1 : at;
  };
  // The text of the tokens [b, e) as written; `one_line` stops at the first
  // token past the line of token b.
  const auto written = [&](std::size_t b, std::size_t e, bool one_line) -> std::string_view {
    if (b >= e) return {};
    std::size_t last = b;
    while (last + 1 < e && (!one_line || toks[last + 1].line == toks[b].line)) ++last;
    return text.substr(begin_of(toks[b]), end_of(toks[last]) - begin_of(toks[b]));
  };
  // The tokens [b, e) as the compiler reads them: each as written, one space
  // where the text parts two (blanks, a line break or a comment), so a
  // comment inside a statement is no part of what it declares.
  const auto spoken = [&](std::size_t b, std::size_t e) {
    std::string joined;
    for (std::size_t i = b; i < e; ++i) {
      if (i > b && begin_of(toks[i]) > end_of(toks[i - 1])) joined += ' ';
      joined.append(text.substr(begin_of(toks[i]), end_of(toks[i]) - begin_of(toks[i])));
    }
    return joined;
  };
  std::optional<GrpcService> open;
  long long depth = 0;
  bool seen_brace = false;
  // Statements end at `;`, `{` and `}` wherever they stand on their lines,
  // so a service on one line, an rpc beside another or after a comment, and
  // an rpc over several lines are read as on lines of their own.
  for (std::size_t b = 0; b < toks.size();) {
    std::size_t e = b;
    while (e < toks.size() && toks[e].kind != K::Semi && toks[e].kind != K::LBrace && toks[e].kind != K::RBrace) ++e;
    if (b < e) {
      const schemas::ProtoTok& head = toks[b];
      if (head.ident("package")) {
        const std::string_view v = ws::trim(written(b + 1, e, true));
        // The first package with a value wins, whereas a later option of the same key replaces an
        // earlier one.
        if (!v.empty() && !out.package) out.package = std::string(v);
      } else if (head.ident("option")) {
        std::size_t eq = b + 1;
        while (eq < e && !toks[eq].punct('=')) ++eq;
        // The `=` must stand on the line of the word `option`. An option whose value opens a block
        // ends at `{` with nothing after its `=`, so its value is empty and it is skipped.
        if (eq < e && toks[eq].line == head.line) {
          const std::string_view key = ws::trim(written(b + 1, eq, false));
          std::string_view v = ws::trim(written(eq + 1, e, true));
          while (!v.empty() && v.front() == '"') v.remove_prefix(1);
          while (!v.empty() && v.back() == '"') v.remove_suffix(1);
          if (!v.empty()) {
            if (key == "java_package") out.java_package = std::string(v);
            else if (key == "go_package") out.go_package = std::string(v);
            else if (key == "csharp_namespace") out.csharp_namespace = std::string(v);
          }
        }
      } else if (head.ident("service")) {
        if (open) {
          open->end_line = head.line == 0 ? 0 : head.line - 1;
          out.services.push_back(std::move(*open));
          open.reset();
        }
        std::string name = spoken(b + 1, e);
        if (!name.empty()) {
          // The end line starts out equal to the start line and is set again wherever the service
          // is closed. Depth and `seen_brace` are counted afresh for each service.
          open = GrpcService{std::move(name), {}, {}, head.line, head.line};
          depth = 0;
          seen_brace = false;
        }
      } else if (open && depth <= 1 && head.ident("rpc")) {
        read_rpc(spoken(b + 1, e), head.line, *open);
      }
    }
    // Leaving here, after the statement was handled, lets a last statement without a terminator
    // still be read.
    if (e == toks.size()) break;
    if (open && toks[e].kind != K::Semi) {
      depth += toks[e].kind == K::LBrace ? 1 : -1;
      if (toks[e].kind == K::LBrace) seen_brace = true;
      // `seen_brace` keeps a stray `}` ahead of the service's own `{` from ending it. For `service
      // S { rpc A(X) returns (Y) {} }` the depth runs 1, 2, 1, 0, and the last brace closes the
      // service.
      if (seen_brace && depth < 1) {
        open->end_line = toks[e].line;
        out.services.push_back(std::move(*open));
        open.reset();
      }
    }
    b = e + 1;
  }
  if (open) {
    open->end_line = out.line_count == 0 ? 0 : clamp_line(out.line_count - 1);
    out.services.push_back(std::move(*open));
  }
  return out;
}

// Gives one ref per service, each with a copy of the file's package and options. Rpc types and
// lines are dropped; names can be moved out because `f` is local.
std::vector<ProtoServiceRef> proto_service_refs(std::string_view text) {
  ProtoFile f = parse_proto(text);
  std::vector<ProtoServiceRef> out;
  out.reserve(f.services.size());
  for (auto& s : f.services)
    out.push_back(ProtoServiceRef{std::move(s.name), f.package, f.go_package, f.java_package, f.csharp_namespace,
                                  std::move(s.rpc_names)});
  return out;
}

ProtoServiceNodes extract_grpc_service_nodes(std::string_view text, std::string_view path, NodeId module,
                                             RepoId repo) {
  namespace nk = vesk_core::node_kind;
  const ProtoFile f = parse_proto(text);
  ProtoServiceNodes out;
  std::optional<std::string> payload;
  {
    std::string p = "{";
    member(p, "package", f.package);
    member(p, "go_package", f.go_package);
    member(p, "java_package", f.java_package);
    member(p, "csharp_namespace", f.csharp_namespace);
    // Built once and shared by all services of the file. If no member was written the payload
    // stays absent, and no RPC_PACKAGE cell is added.
    if (p.size() > 1) payload = p + "}";
  }
  for (const auto& s : f.services) {
    // Package `acme.v1` and service `Users` give `grpc:acme.v1.Users`, and its rpc `Get` becomes
    // `grpc:acme.v1.Users::Get` below. The ids are built from these names and the repo, without
    // the path.
    const std::string qname = f.package ? fmt::format("grpc:{}.{}", *f.package, s.name) : fmt::format("grpc:{}", s.name);
    Node svc{NodeId::from_parts("code", repo, nk::GRPC_SERVICE, qname), repo, Confidence::Strong, {}};
    svc.cells.push_back(Cell{vesk_core::cell_type::INTENT,
                             CellPayload::text(fmt::format("gRPC service {} with {} methods", s.name, s.rpcs.size()))});
    svc.cells.push_back(position_cell(path, s.start_line, s.end_line));
    if (payload) svc.cells.push_back(Cell{vesk_core::cell_type::RPC_PACKAGE, CellPayload::json(*payload)});
    svc.cells.push_back(rpcs_cell(s));
    out.nav.record(svc.id, s.name, qname, nk::GRPC_SERVICE, module);
    // Kept apart because `svc` is moved into the list before its methods need the id as parent and
    // edge source.
    const NodeId svc_id = svc.id;
    out.nodes.push_back(std::move(svc));
    for (const auto& r : s.rpcs) {
      const std::string mq = fmt::format("{}::{}", qname, r.name);
      Node m{NodeId::from_parts("code", repo, nk::METHOD, mq), repo, Confidence::Strong, {}};
      m.cells.push_back(position_cell(path, r.line, r.line));
      m.cells.push_back(Cell{vesk_core::cell_type::INTENT,
                             CellPayload::text(fmt::format("rpc {}({}{}) returns ({}{})", r.name,
                                                           r.request_stream ? "stream " : "", r.request_type,
                                                           r.response_stream ? "stream " : "", r.response_type))});
      out.nav.record(m.id, r.name, mq, nk::METHOD, svc_id);
      out.edges.push_back(vesk_core::Edge{svc_id, m.id, vesk_core::edge_category::DEFINES, Confidence::Strong, {}});
      out.nodes.push_back(std::move(m));
      ++out.rpc_count;
    }
  }
  // Covers the whole file and is returned apart from the nodes, even when the file declares no
  // service.
  out.module_cells.push_back(position_cell(path, 0, f.line_count == 0 ? 0 : clamp_line(f.line_count - 1)));
  out.package = f.package;
  out.service_count = f.services.size();
  return out;
}

}  // namespace vesk_code_extractors::grpc

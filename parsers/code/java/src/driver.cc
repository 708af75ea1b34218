// The parse entry: set-up, the MODULE node, the top-level walk, imports,
// member reference resolution, the text route scan, summary lines and assembly.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "state.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/syntax.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_java/parse.h"

namespace vesk_parser_java {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

// Turns one Java source file into nodes, edges, imports, calls and unresolved references.
// parse_file drives the work: it parses the text, pushes the MODULE node and walks the top-level
// declarations, while one Acc collects what the steps find. Later steps rely on what earlier ones
// left there: member references need the enums the walk registered, and the text scan needs the
// server flag that read_import sets. At the end the containers of the Acc are moved into the
// FileParse. Nodes and edges are tied together by ids built from repo, kind and qualified name, so
// a name must be spelled the same way wherever its id is built.
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

std::uint32_t row32(TSNode n) { return start_row(n); }

std::string redact(std::string_view value) { return vesk_code_domain::snapshots::redact_untrusted(value).text; }

// The route is known from text alone, so the node gets Medium confidence, where routes read from
// annotations get Strong, and no HANDLED_BY edge is added. The path goes into the id and the nav
// entry as it stands, so the caller has to redact it first.
void emit_ktor_route(std::string_view verb, std::string_view route_path, RepoId repo, Acc& acc,
                     std::string position) {
  const std::string qname = fmt::format("{} {}", verb, route_path);
  const NodeId id = code_id(repo, nk::ROUTE, qname);
  acc.nodes.push_back({id, repo, Confidence::Medium,
                       {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))},
                        Cell{ck::POSITION, CellPayload::json(std::move(position))}}});
  acc.nav.record(id, qname, qname, nk::ROUTE);
}

bool qname_debug() {
  return vesk_core::diag::debug_switch("VESK_QNAME_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

namespace {

// Turns java.util.List into java::util::List. Each dot adds one character, so the 8 spare bytes
// cover a name with up to eight dots without a second allocation.
std::string dots_to_colons(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 8);
  for (char c : t) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

// substr clamps its length, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool starts_with(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }

// The server libraries whose routes are registered as a lower-case verb
// method on the app or router with the path and a handler,
// app.get("/health", ctx -> ...): Javalin, Spark, Jooby, Helidon, Undertow's
// routing handler and Ratpack, by package. The same call on anything else
// (map.put("/login", "anon"), cache.get("/k", fallback)) registers nothing,
// so that form counts only in a file importing one of them.
constexpr std::array<std::string_view, 7> ROUTE_SERVERS = {"io.javalin.",  "spark.",       "io.jooby.",
                                                           "io.helidon.", "io.undertow.", "ratpack.",
                                                           "org.jooby."};

// Strips the keyword, static and the semicolon, then records either a whole module or one symbol.
// "import static a.b.C.max;" is cut to a.b.C.max and becomes the symbol max in a::b::C, so static
// members and types take the same path.
void read_import(TSNode decl, std::string_view source, std::string_view module_qname, Acc& acc) {
  std::string_view p = trim(text(decl, source));
  while (starts_with(p, "import ")) p.remove_prefix(7);
  while (starts_with(p, "static ")) p.remove_prefix(7);
  while (!p.empty() && p.back() == ';') p.remove_suffix(1);
  // Trimmed again because a space may stand between the name and the semicolon.
  p = trim(p);
  // The library flags are set before the wildcard branch returns, so "import okhttp3.*;" counts as
  // well. The dot that ends each prefix keeps a longer package name, such as feignx, from matching
  // feign.
  if (starts_with(p, "java.net.http.")) acc.imports_jdk_http = true;
  if (starts_with(p, "okhttp3.")) acc.imports_okhttp = true;
  if (starts_with(p, "org.apache.http.") || starts_with(p, "org.apache.hc.")) acc.imports_apache_http = true;
  if (starts_with(p, "retrofit2.http.")) acc.imports_retrofit = true;
  if (starts_with(p, "feign.")) acc.imports_feign = true;
  if (starts_with(p, "io.micronaut.http.client.annotation.")) acc.imports_micronaut_client = true;
  for (std::string_view server : ROUTE_SERVERS)
    if (starts_with(p, server)) acc.imports_route_server = true;
  const std::uint32_t line = row32(decl);
  // "a.b.*" is cut to a.b and recorded as the module a::b. It names no symbol, so it adds nothing
  // to the set of imported names that parse_file builds later.
  if (p.ends_with(".*")) {
    while (p.ends_with(".*")) p.remove_suffix(2);
    acc.imports.push_back({std::string(module_qname), it::Module{dots_to_colons(p), std::nullopt}, line});
    return;
  }
  // A name without a dot has no qualifier to split off and is not recorded.
  const std::size_t dot = p.rfind('.');
  if (dot == std::string_view::npos) return;
  acc.imports.push_back(
      {std::string(module_qname), it::Symbol{dots_to_colons(p.substr(0, dot)), std::string(p.substr(dot + 1)), std::nullopt, 0},
       line});
}

// The call forms differ in what must surround the literal: Block is a bare get("/x") with a brace
// after it, UpperChain is .GET("/x") with no demand on what follows, and LowerChain is .get("/x"
// with a comma after it.
enum class Scan { Block, UpperChain, LowerChain };

bool is_ident_or_dot(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Route registrations written as calls with a literal path. Each needle is
// searched once through the text and every step resumes past what it read, so
// the scan is linear in the text for each needle. Each route is placed at
// the line of its call.
void scan_text_routes(std::string_view t, std::string_view path, RepoId repo, Acc& acc) {
  // The tables run in parallel: the row whose needle is found also picks the verb, so row 2 is PUT
  // in all of them. A new verb has to go into each table at the same position.
  static constexpr std::array<std::string_view, 7> VERBS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  static constexpr std::array<std::string_view, 7> BLOCK = {"get(\"",    "post(\"", "put(\"",    "patch(\"",
                                                            "delete(\"", "head(\"", "options(\""};
  static constexpr std::array<std::string_view, 7> UPPER = {".GET(\"",    ".POST(\"", ".PUT(\"",    ".PATCH(\"",
                                                            ".DELETE(\"", ".HEAD(\"", ".OPTIONS(\""};
  static constexpr std::array<std::string_view, 7> LOWER = {".get(\"",    ".post(\"", ".put(\"",    ".patch(\"",
                                                            ".delete(\"", ".head(\"", ".options(\""};
  namespace ws = vesk_code_domain::unicode_ws;
  for (Scan scan : {Scan::Block, Scan::UpperChain, Scan::LowerChain}) {
    if (scan == Scan::LowerChain && !acc.imports_route_server) continue;
    const auto& table = scan == Scan::Block ? BLOCK : scan == Scan::UpperChain ? UPPER : LOWER;
    std::set<std::string, std::less<>> emitted;
    for (std::size_t row = 0; row < table.size(); ++row) {
      const std::string_view needle = table[row];
      std::size_t from = 0;
      std::size_t counted = 0;  // `line` is the line of offset `counted`, counted forward
      std::uint32_t line = 0;
      while (true) {
        const std::size_t at = t.find(needle, from);
        if (at == std::string_view::npos) break;
        const std::size_t lit = at + needle.size();
        // A bare verb must start a word: forget("/x") and map.get("/x") both contain the needle
        // get(" but have a letter or a dot before it. The search resumes at the start of the
        // literal, since its end has not been found yet.
        if ((scan == Scan::Block && at > 0 && is_ident_or_dot(t[at - 1])) ||
            (scan == Scan::LowerChain && vesk_code_domain::endpoint::file_path_receiver(t, at))) {
          from = lit;
          continue;
        }
        if (lit >= t.size()) break;
        // An escape is stepped over as a pair, so an escaped quote does not end the literal. A
        // backslash as the last character pushes i past the end of the text, hence the >= test
        // below. An unclosed literal ends the search for this needle.
        std::size_t i = lit;
        while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
        if (i >= t.size()) break;
        const std::string_view literal = t.substr(lit, i - lit);
        const std::size_t after = i + 1;
        // Set before the checks that continue the loop, so a rejected literal still moves the
        // search forward.
        from = after;
        if (literal.empty() || literal.front() != '/') continue;
        std::size_t j = after;
        bool accepted = true;
        // Closing parentheses and white space may stand between the literal and the brace.
        // get("/a")) { is accepted, while get("/a", x) { is not, because the comma stops the loop.
        if (scan == Scan::Block) {
          while (j < t.size()) {
            if (t[j] == ')') ++j;
            else if (std::size_t w = ws::ws_len_at(t, j)) j += w;
            else break;
          }
          accepted = j < t.size() && t[j] == '{';
        } else if (scan == Scan::LowerChain) {
          while (j < t.size())
            if (std::size_t w = ws::ws_len_at(t, j)) j += w;
            else break;
          // The comma shows that another argument, the handler, follows the path; .get("/k") on
          // its own is passed over.
          accepted = j < t.size() && t[j] == ',';
        }
        if (!accepted) continue;
        // Redaction comes before the name is built, so the id, the nav entry and the duplicate
        // check all work on the redacted path. Two literals that redact to the same text give one
        // route per scan form.
        const std::string clean = redact(literal);
        std::string name = fmt::format("{} {}", VERBS[row], clean);
        if (!emitted.insert(name).second) continue;
        // Only the newlines since the last emitted route are counted. With 4 before the first
        // route and 3 more before the second, line goes to 4 and then 7. Hits come at rising
        // offsets, so counted never passes at.
        line += static_cast<std::uint32_t>(std::count(t.begin() + counted, t.begin() + at, '\n'));
        counted = at;
        emit_ktor_route(VERBS[row], clean, repo, acc, vesk_doc::position_json_rows(path, line, line));
      }
    }
  }
}

// Gives Foo for a::b::Foo, and the whole name when it has no "::". The result is a view into the
// argument.
std::string_view last_segment(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

}  // namespace

// An error from parse_source is handed back before anything is collected. References that cannot
// be bound do not fail the parse; they travel in the unresolved list of the result.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  const TSLanguage* language = tree_sitter_java();
  auto parsed = vesk_grammars::parse_source(source, language);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // A TSNode is only a handle into its tree, so the tree has to live until the last use of root,
  // at the end of this function.
  const vesk_grammars::TreePtr tree = std::move(*parsed);

  Acc acc;
  const TSNode root = ts_tree_root_node(tree.get());
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  acc.nodes.push_back({module,
                       repo,
                       Confidence::Strong,
                       {Cell{ck::CODE, CellPayload::text(std::string(text(root, source)))},
                        Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(root, path))}}});
  acc.nav.record(module, last_segment(module_qname), module_qname, nk::MODULE);

  // For the module a::b::Foo the scope is a::b, so types are named beside the module and not below
  // it. A module name without "::" leaves the scope empty.
  const std::size_t stem_at = module_qname.rfind("::");
  const std::string_view file_scope = stem_at == std::string_view::npos ? std::string_view{} : module_qname.substr(0, stem_at);
  const FileCtx fc{source, path, repo, module};

  std::uint64_t top_types = 0;
  std::string package;
  // The package and the class constants first: a type's annotations may name
  // a constant declared further down the file.
  for (TSNode child : vesk_grammars::named_children_through_errors(root))
    if (vesk_grammars::is(child, "package_declaration"))
      for (TSNode c : vesk_grammars::named_children(child))
        if (vesk_grammars::is(c, "identifier") || vesk_grammars::is(c, "scoped_identifier"))
          package = vesk_code_domain::unicode_ws::without_ws(text(c, source));
  scan_java_paths(root, source, package, file_scope, module, acc);
  for (TSNode child : vesk_grammars::named_children_through_errors(root)) {
    const std::string_view k = kind(child);
    if (k == "class_declaration" || k == "interface_declaration" || k == "enum_declaration" ||
        k == "record_declaration") {
      if (visit_type_decl(child, fc, file_scope, module, 0, acc)) ++top_types;
    } else if (k == "import_declaration") {
      read_import(child, source, module_qname, acc);
    } else if (k == "package_declaration") {
      for (TSNode c : vesk_grammars::named_children(child))
        if (vesk_grammars::is(c, "identifier") || vesk_grammars::is(c, "scoped_identifier"))
          package = vesk_code_domain::unicode_ws::without_ws(text(c, source));
    }
  }
  // The package the file declares ("" for the default package), for import binding.
  acc.nav.record_fact(module, vesk_code_domain::nav_fact::Package{std::move(package)});

  using vesk_core::diag::diag_line;
  if (top_types > 0 && qname_debug())
    diag_line(fmt::format("[qname] java: {} top-level types scoped to {} (file stem dropped) file={}", top_types,
                          file_scope, path));

  // After an import of a.Color the set holds Color. That lets Color.RED be kept as unresolved when
  // this file declares no enum of that name, while a qualifier that was never imported is dropped.
  std::set<std::string, std::less<>> imported;
  for (const auto& imp : acc.imports)
    if (const auto* s = std::get_if<it::Symbol>(&imp.target)) imported.insert(s->name);
  // Appends to acc.edges and acc.unresolved, so it has to run before those are moved out below.
  const auto [member_uses, member_unresolved] = resolve_member_refs(acc, module, imported);

  if (acc.enums > 0 || member_uses > 0 || member_unresolved > 0)
    diag_line(fmt::format("[java-enums] enums={} constants={} methods={} const_bodies={} member_uses={} member_refs={} file={}",
                          acc.enums, acc.enum_constant_count, acc.enum_methods, acc.enum_const_bodies, member_uses,
                          member_unresolved, path));
  if (acc.jpa_entities > 0)
    diag_line(fmt::format("[orm-jpa] entities={} table_cells={} file={}", acc.jpa_entities, acc.jpa_table_cells, path));

  // In test code a verb call with a path builds a request (MockMvc's
  // delete("/a/1"), REST-assured's .get("/a")): it serves nothing.
  if (!vesk_code_domain::is_test_path(path)) scan_text_routes(source, path, repo, acc);

  if (acc.http_jdk + acc.http_okhttp + acc.http_apache > 0)
    diag_line(fmt::format("[java-http] clients jdk={} okhttp={} apache={} path={}", acc.http_jdk, acc.http_okhttp,
                          acc.http_apache, path));
  if (acc.declarative_clients > 0)
    diag_line(fmt::format(
        "[java-http] declarative feign={} exchange={} microprofile={} retrofit={} micronaut={} routes_suppressed={} path={}",
        acc.declarative_feign, acc.declarative_exchange, acc.declarative_microprofile, acc.declarative_retrofit,
        acc.declarative_micronaut, acc.routes_suppressed, path));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  // The moves leave these containers of acc without defined contents, so a step that adds to them
  // or reads them belongs above this point.
  fp.nodes = std::move(acc.nodes);
  fp.edges = std::move(acc.edges);
  fp.imports = std::move(acc.imports);
  fp.calls = std::move(acc.calls);
  fp.unresolved = std::move(acc.unresolved);
  fp.nav = std::move(acc.nav);
  // Works on the assembled result, so it follows the moves: a move assignment would overwrite
  // whatever had been put into those members earlier.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "java"), source, "java", fp);
  return fp;
}

}  // namespace vesk_parser_java

#pragma once
// The scanning passes of the TypeScript back-end route extractor and their
// small text helpers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/js_client_packages.h"
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/code_extractors/http/ts_routes.h"

namespace vesk_code_extractors::ts_routes {

// Calls `fn(line, index)` for every line ("\n"-split, a "\r" before the "\n"
// removed; a trailing newline makes no extra line).
template <typename Fn>
void for_each_line(std::string_view source, Fn&& fn) {
  std::size_t pos = 0;
  std::uint32_t index = 0;
  while (pos < source.size()) {
    const auto nl = source.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = source.substr(pos);
      pos = source.size();
    } else {
      line = source.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    }
    fn(line, index);
    if (index != UINT32_MAX) ++index;
  }
}

// Line (0-based) of a byte offset: '\n' bytes before it, clamped.
std::uint32_t line_at(std::string_view source, std::size_t offset);

// --- code, comments and literals ---
// The comment and literal spans of JavaScript or TypeScript text: line and
// block comments, quoted strings (closed at the latest by the end of their
// line), the text parts of template literals (substitutions are code) and
// regular-expression literals.
cli::CodeMap js_code_map(std::string_view text);

// Whether offsets of one source lie in code; lexes the text on the first
// question only. A route written in a comment or a string is none.
class JsCode {
 public:
  explicit JsCode(std::string_view text) : text_(text) {}
  bool is_code(std::size_t offset);
  // True exactly when a comment or literal starts at the offset.
  bool opens_literal(std::size_t offset);
  // The first byte of the comment or literal holding the offset, if one does.
  std::optional<std::size_t> literal_start(std::size_t offset);
  // The "(" in code that the ")" in code at `close` closes, if any: the
  // pairs are read in one pass on the first question.
  std::optional<std::size_t> open_of(std::size_t close);

 private:
  const cli::CodeMap& map();
  std::string_view text_;  // borrowed
  std::optional<cli::CodeMap> map_;
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> parens_;  // (close, open), close ascending
};

// --- router method calls ---
struct TrailingArgs {
  std::vector<std::string_view> args;
  bool closed = false;
};
// `path`: the file's repository-relative path; in test code a call with no
// argument after its path is a request, not a route. `imported`: the names
// the file's imports bind. `no_router_skipped` counts the calls whose receiver
// the code ties to no server router or app; a call on a parameter of an
// exported function is kept as that parameter's route. `passes` gains the
// calls of functions of the repository's modules that hand such a function
// a router (require('./routes')(app), routes(app) over an import).
void scan_router_calls(std::string_view source, JsCode& code, RouteTable& table, HandlerRefs& refs,
                       std::uint64_t& client_calls_skipped, std::uint64_t& no_router_skipped, std::string_view path,
                       const vesk_code_domain::js_clients::ImportedNames& imported,
                       std::span<const vesk_code_domain::ImportStmt> imports = {},
                       std::vector<vesk_code_domain::nav_fact::PassesRouter>* passes = nullptr);
// The first name of the chain a method call at the "." `dot` continues
// (`request` for request.get(...), for request\n  .get(...) and for
// request.agent().get(...); `Hono` for new Hono()\n  .get(...)), read back
// over calls, member names and what is no code, at most a few dozen links;
// none when the chain starts with anything else.
std::optional<std::string_view> chain_head(std::string_view source, JsCode& code, std::size_t dot);
std::optional<TrailingArgs> trailing_args(std::string_view text);
bool is_handler_reference(std::string_view text);
bool is_handler_ident(std::string_view text);

// --- router mounts ---
// `app.use('/api', router)` in the file: each route a router method call put
// on `router` (or on a router mounted on it, a few levels up) moves under the
// prefixes its mounts give it, its handler references with it. A route whose
// router no literal mount of the file reaches keeps its path.
// Returns what another file may continue: the file's mounts of routers it
// does not make (a name an import binds, or "'" and the specifier of an
// inline require), each from a root router of the file with the prefix the
// file gives, and the names the file exports as its default.
struct FileMounts {
  std::vector<vesk_code_domain::nav_fact::RouterMount> mounts;
  std::vector<std::string> exported;
};
FileMounts apply_router_mounts(std::string_view source, JsCode& code, RouteTable& table, HandlerRefs& refs);

// --- Next.js and SvelteKit route files ---
// A Next.js API route file's routes, each with its handler's name: the
// exported method function, or what the default export names.
// `imported`: the names the file's imports bind (a wrapper handed one names it).
void scan_nextjs_api_file(std::string_view path, std::string_view source, JsCode& code, RouteTable& table,
                          HandlerRefs& refs, const vesk_code_domain::js_clients::ImportedNames& imported);
void scan_sveltekit_server_file(std::string_view path, std::string_view source, JsCode& code, RouteTable& table);
std::string nextjs_params_to_colon(std::string_view text);
// Export forms met only in comments or strings count for nothing.
std::vector<std::pair<std::string, std::uint32_t>> nextjs_methods_from_source(std::string_view source, JsCode& code);

// --- NestJS decorators, route objects, Bun.serve tables ---
void scan_nest_decorators(std::string_view source, JsCode& code, RouteTable& table);
void scan_route_objects(std::string_view source, JsCode& code, RouteTable& table);
void scan_bun_serve_routes(std::string_view source, JsCode& code, RouteTable& table);
std::optional<std::string_view> extract_decorator_string(std::string_view text);
std::string combine_nest_paths(std::string_view prefix, std::string_view path);
std::optional<std::string_view> obj_string_field(std::string_view body, std::string_view key);
std::vector<std::string> obj_method_field(std::string_view body);
// Position of the bracket that closes the one opened just before `pos`.
std::optional<std::size_t> matching_close(std::string_view text, std::size_t pos, char open, char close);

}  // namespace vesk_code_extractors::ts_routes

/*
 * Parses one source text by picking the parser listed for its language name. The public functions
 * form a chain in which each supplies one more argument: the root module path, the Go module set,
 * then the module name derived from the path. The last one packs everything into one struct and
 * looks the language up in a constant table of function pointers with a single signature, which
 * hides how the parsers' own parameters differ. A parser's failure and an unknown language both
 * come back as text in the result.
 */
#include "vesk/engine/walk/dispatch.h"

#include <fmt/format.h>

#include <array>

#include "vesk/engine/walk/language.h"
#include "vesk/parser_c_cpp/parse.h"
#include "vesk/parser_clojure/parse.h"
#include "vesk/parser_csharp/parse.h"
#include "vesk/parser_dart/parse.h"
#include "vesk/parser_elixir/parse.h"
#include "vesk/parser_go/go_modules.h"
#include "vesk/parser_go/parse.h"
#include "vesk/parser_java/parse.h"
#include "vesk/parser_kotlin/parse.h"
#include "vesk/parser_php/parse.h"
#include "vesk/parser_python/parse.h"
#include "vesk/parser_ruby/parse.h"
#include "vesk/parser_rust/parse.h"
#include "vesk/parser_scala/parse.h"
#include "vesk/parser_swift/parse.h"
#include "vesk/parser_solidity/parse.h"
#include "vesk/parser_terraform/parse.h"
#include "vesk/parser_typescript/parse.h"

namespace vesk_engine::walk {

namespace {

// Holds views and a reference rather than copies, so the source, path, module name and Go modules
// must outlive the parse call.
struct ParseArgs {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  vesk_core::RepoId repo;
  const vesk_parser_go::GoModules& go_modules;
};

using Entry = ParseResult (*)(const ParseArgs&);

template <class R>
ParseResult finish(R&& r) {
  // Only the message text is kept, so the parsers' error types need not match and callers cannot
  // tell failures apart by type.
  if (!r) return std::unexpected(r.error().message());
  // The wrappers pass the parser's result as a temporary, so its value can be moved out; a named
  // result passed here would be left moved-from.
  return std::move(*r);
}

// A parser entry taking (source, path, module qualified name, repo).
template <auto Fn>
ParseResult plain(const ParseArgs& a) {
  // Fn is a template argument, so each parser gets its own function with the Entry signature,
  // which a table row can point to.
  return finish(Fn(a.source, a.path, a.module_qname, a.repo));
}

// The Go parser takes the repository's Go modules between the module name and
// the repository.
ParseResult go(const ParseArgs& a) {
  return finish(vesk_parser_go::parse_file_with_modules(a.source, a.path, a.module_qname, a.go_modules, a.repo));
}

// C and C++ take the dialect of the path after the module name.
ParseResult c_cpp(const ParseArgs& a) {
  return finish(vesk_parser_c_cpp::parse_file(a.source, a.path, a.module_qname,
                                              vesk_parser_c_cpp::Dialect::from_path(a.path), a.repo));
}

struct Row {
  std::string_view language;
  Entry entry;
};

// One row per language with a parser, matched exactly (case-sensitive). A
// parser joins with one row, for example
//   {"python", &plain<&vesk_parser_python::parse_file>},
// C/C++ passes Dialect::from_path(path) where Go passes `a.go_modules`. "js"
// uses the TypeScript entry.
constexpr std::array kParsers = {
    Row{"typescript", &plain<&vesk_parser_typescript::parse_file>},
    Row{"js", &plain<&vesk_parser_typescript::parse_file>},
    Row{"vue", &plain<&vesk_parser_vue::parse_file>},
    Row{"angular", &plain<&vesk_parser_angular::parse_file>},
    Row{"react", &plain<&vesk_parser_react::parse_file>},
    Row{"python", &plain<&vesk_parser_python::parse_file>},
    Row{"go", &go},
    Row{"java", &plain<&vesk_parser_java::parse_file>},
    Row{"csharp", &plain<&vesk_parser_csharp::parse_file>},
    Row{"php", &plain<&vesk_parser_php::parse_file>},
    Row{"ruby", &plain<&vesk_parser_ruby::parse_file>},
    Row{"kotlin", &plain<&vesk_parser_kotlin::parse_file>},
    Row{"scala", &plain<&vesk_parser_scala::parse_file>},
    Row{"c_cpp", &c_cpp},
    Row{"rust", &plain<&vesk_parser_rust::parse_file>},
    Row{"swift", &plain<&vesk_parser_swift::parse_file>},
    Row{"dart", &plain<&vesk_parser_dart::parse_file>},
    Row{"elixir", &plain<&vesk_parser_elixir::parse_file>},
    Row{"terraform", &plain<&vesk_parser_terraform::parse_file>},
    Row{"solidity", &plain<&vesk_parser_solidity::parse_file>},
    Row{"clojure", &plain<&vesk_parser_clojure::parse_file>},
};

ParseResult dispatch(std::string_view language, const ParseArgs& args) {
  // The first matching row wins, so a second row for the same language would never be reached.
  for (const Row& row : kParsers)
    if (row.language == language) return row.entry(args);
  // No parser runs here: "Python" matches no row and gives "unsupported language: Python".
  return std::unexpected(fmt::format("unsupported language: {}", language));
}

std::string module_name(std::string_view path, std::string_view language) {
  // C and C++ names keep the extension, so src/a.h and src/a.cc stay apart as src::a.h and
  // src::a.cc; for other languages src/a.py becomes src::a.
  return language == "c_cpp" ? synthetic_module_qname(path) : path_to_qname(path);
}

}  // namespace

// Uses the caller's module name as given and does not check the language against the path's
// extension.
ParseResult parse_one_as(std::string_view source, std::string_view path, std::string_view language,
                         vesk_core::RepoId repo, const vesk_parser_go::GoModules& go_modules,
                         std::string_view module_qname) {
  return dispatch(language, ParseArgs{source, path, module_qname, repo, go_modules});
}

ParseResult parse_one_with_go_modules(std::string_view source, std::string_view path, std::string_view language,
                                      vesk_core::RepoId repo, const vesk_parser_go::GoModules& go_modules) {
  // This string owns the name that the parse arguments only view, so it has to live until the call
  // below returns.
  const std::string qname = module_name(path, language);
  return parse_one_as(source, path, language, repo, go_modules, qname);
}

ParseResult parse_one_with(std::string_view source, std::string_view path, std::string_view language,
                           vesk_core::RepoId repo, std::string_view root_module_path) {
  return parse_one_with_go_modules(source, path, language, repo,
                                   vesk_parser_go::GoModules::root_only(root_module_path));
}

ParseResult parse_one(std::string_view source, std::string_view path, std::string_view language,
                      vesk_core::RepoId repo) {
  return parse_one_with(source, path, language, repo, "");
}

}  // namespace vesk_engine::walk

#pragma once
// API operations documented by annotations beside handlers: NestJS swagger
// decorators, Java swagger annotations, Swashbuckle and API-explorer
// attributes, Go swag comments and Ruby rswag specs. Read from the text with
// small lexical tools (no syntax tree); keys for Java and C# come from the
// routes the language parser already hung on the handler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::openapi_annot {

// ---- lexing ----

// One annotation, attribute, decorator, swag line or rswag line; slices of the text read.
struct Annot {
  std::string_view name;     // last dot-separated part of the name
  std::string_view args;     // between the parentheses
  std::string_view generic;  // between the angle brackets
  std::string_view text;     // from its start to the end of its name or arguments
};

struct AnnotTok {
  enum class Kind : std::uint8_t { Str, Ident, Punct };
  Kind kind = Kind::Punct;
  std::string text;  // Str: processed content; Ident: the run; Punct: the byte
  int depth = 0;
  bool is_ident(std::string_view t) const { return kind == Kind::Ident && text == t; }
  bool is_punct(char c) const { return kind == Kind::Punct && text.size() == 1 && text[0] == c; }
};
using AnnotToks = std::vector<AnnotTok>;

struct Skip {
  bool skipped = false;
  std::size_t end = 0;
};
// Whether a string literal or comment starts at `pos`, and where it ends.
Skip skip_lexeme(std::string_view text, std::size_t pos);
std::vector<Annot> annotations(std::string_view text, bool csharp, bool nested);
AnnotToks tokens(std::string_view text);
// The string value of the first `name` member at `depth` (":" or "="), if a string literal.
std::optional<std::string> named_str(const AnnotToks& toks, std::string_view name, int depth);
struct SwagLine {
  std::string_view key, value, comment;
};
std::optional<SwagLine> swag_line(std::string_view line);
// Control characters become spaces.
std::string comment_text(std::string_view text);

// ---- status codes ----

std::optional<std::string> status_of(const AnnotTok& tok);
// The status a NestJS status decorator documents ("ApiNotFoundResponse" -> "404").
std::optional<std::string_view> nest_status_decorator(std::string_view name);

// ---- declarations ----

struct Decl {
  std::vector<std::string> responses;
  std::vector<std::pair<std::string, std::string>> response_types;
  std::optional<std::string> summary;
  std::optional<std::string> operation_id;
  bool hidden = false;
  void response(const std::optional<std::string>& status, const std::optional<std::string>& type);
};

void read_nest(const Annot& a, Decl& decl);
void java_annot(const Annot& a, std::string_view framework, Decl& decl);
void read_csharp(const Annot& a, Decl& decl);
void read_swag(const Annot& a, Decl& decl);
void read_rswag(const Annot& a, Decl& decl);

// ---- units ----

enum class Family : std::uint8_t { TypeScript, Java, CSharp, Go, Ruby };

struct Key {
  std::string method, path, raw_path;
  std::uint32_t line = 0;
};

struct Unit {
  std::vector<Annot> annots;
  std::optional<std::vector<Key>> routes;  // Go and Ruby only
  std::uint32_t line = 0;
};

struct Gate {
  Family family;
  bool oas3 = false, swagger2 = false;         // Java imports
  bool swashbuckle = false, mvc = false;       // C# imports
};

// The family of a file that can hold documented operations, or nothing.
std::optional<Gate> file_gate(std::string_view source, std::string_view language);
std::vector<Unit> find_units(std::string_view source, Family family);

// ---- scan and output ----

struct FrameworkTally {
  std::string framework;
  std::uint64_t ops = 0, unkeyed = 0;
};

struct ScanResult {
  contracts::ContractNodes nodes;
  std::vector<FrameworkTally> tallies;
};

ScanResult scan(std::string_view source, std::string_view path, std::string_view language,
                const vesk_code_domain::FileParse& parse, vesk_core::NodeId module, vesk_core::RepoId repo);
// scan, then one "[openapi-annot]" line per tally on standard error.
contracts::ContractNodes extract_annotated_ops(std::string_view source, std::string_view path,
                                               std::string_view language, const vesk_code_domain::FileParse& parse,
                                               vesk_core::NodeId module, vesk_core::RepoId repo);

}  // namespace vesk_code_extractors::openapi_annot

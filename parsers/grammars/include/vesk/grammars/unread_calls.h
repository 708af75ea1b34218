#pragma once
// The calls a file writes that its parser leaves out of its call sites: in a
// lambda or closure, a field or property initializer, a class body, a
// decorator, a JSX attribute, a JSX element rendering a component (`<Row />`),
// and wherever else a parser's walk does not go.
// Binding never sees them, so the graph has no edge for them; they are kept
// as the file's unread calls (FileParse::unread_calls), each with its
// enclosing node, callee name, receiver text and line, so that an answer
// saying "no caller" can name them as sites that may call its node.
//
// One reading serves every grammar, from a table of each grammar's call and
// member-access forms. It takes two steps, as a parser may free its tree
// before its parse result is complete: the calls the tree holds, read while
// it lives, then those the finished parse result records nowhere.
#include <cstdint>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vesk/code_domain/file_parse.h"

namespace vesk_grammars {

// One call the tree holds, as byte spans into the source.
struct SeenCall {
  std::uint32_t name_start = 0, name_end = 0;  // the callee name
  std::uint32_t recv_start = 0, recv_end = 0;  // the receiver as written; empty for a bare call
  std::uint32_t name_row = 0;                  // 0-based rows
  std::uint32_t first_row = 0, last_row = 0;   // of the whole call
};

// Every call the tree under `root`, read from `source`, holds, in source
// order, by the call forms of `language` (the walk's language word:
// "python", "typescript", "go", "java", "kotlin", "scala", "csharp", "php",
// "ruby", "dart", "swift", "rust", "c_cpp", "elixir"); none for another.
std::vector<SeenCall> seen_calls(TSNode root, std::string_view source, std::string_view language);

// The seen calls that `parse` records nowhere (no call site or in-file call
// edge of that name on the call's rows; a reference is no call) become its
// unread calls, each held by the innermost function, method or type whose
// lines enclose its name (the file's MODULE node when none does). `source` is the text the tree
// was read from.
void keep_unread_calls(std::vector<SeenCall> seen, std::string_view source, std::string_view language,
                       vesk_code_domain::FileParse& parse);

}  // namespace vesk_grammars

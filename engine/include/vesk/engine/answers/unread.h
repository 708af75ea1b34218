#pragma once
// The forms of each language the build does not read, one row per language:
// the words README's "What vesk does not do" says them in. An empty answer
// stated over a node (no callers, no tests, no implementors) names its
// language's row, so a reader knows what "none" covers.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk_engine::unread {

struct UnreadForms {
  std::string_view language;  // the walk's language word of the files it covers
  std::string_view label;     // as README names the language
  std::string_view forms;     // the forms, as one clause
};

// Every row, in README order.
std::span<const UnreadForms> table();

// The row of a file's language (the walk's language of its path), if any.
const UnreadForms* of_file(std::string_view path);

// "; vesk does not read these {label} forms: {forms}" for each distinct row
// of the files, in the files' order; empty when no file has a row.
std::string clause(std::span<const std::optional<std::string>> files);

}  // namespace vesk_engine::unread

#pragma once
// The forms of each language the build does not read, one row per language:
// README's "What vesk does not do" says each form in these very words. An
// empty answer stated over a node (no callers, no tests, no implementors)
// names the forms of its language that leave out an edge the answer depends
// on, so a reader knows what "none" covers.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk_engine::unread {

// One form: README's words for it, and the edge categories it leaves out.
struct UnreadForm {
  std::string_view words;
  std::span<const std::string_view> loses;
};

struct UnreadForms {
  std::string_view language;  // the walk's language word of the files it covers
  std::string_view label;     // as README names the language
  std::span<const UnreadForm> forms;
};

// Every row, in README order.
std::span<const UnreadForms> table();

// The row of a file's language (the walk's language of its path), if any.
const UnreadForms* of_file(std::string_view path);

// "; vesk does not read these {label} forms: {form}; {form}" for each
// distinct row of the files, in the files' order, naming the forms that
// leave out one of the mechanisms (edge-category names); empty when no file
// has such a form.
std::string clause(std::span<const std::optional<std::string>> files, std::span<const std::string> mechanisms);

}  // namespace vesk_engine::unread

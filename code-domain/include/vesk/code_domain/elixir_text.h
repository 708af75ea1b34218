#pragma once
// Elixir source with everything that is not code blanked, for the text scans
// of Elixir files (routes, service roles): a word inside a string, a heredoc
// such as `@doc """…"""`, a sigil or a comment is no keyword there.
#include <string>
#include <string_view>

namespace vesk_code_domain::elixir_text {

// The text with comments, strings (heredocs and interpolations included),
// sigils and character literals blanked: every byte of them but a line feed
// becomes a space, so offsets and lines stay those of the source.
std::string blank_non_code(std::string_view text);

}  // namespace vesk_code_domain::elixir_text

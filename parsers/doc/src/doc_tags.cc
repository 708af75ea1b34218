// Doc tags: "@word name text" entries of a doc comment.
#include "vesk/core/ascii.h"
#include "vesk/doc/doc.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_doc {
namespace {

namespace ws = vesk_code_domain::unicode_ws;

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

// The first whitespace-free word of `s` and the trimmed rest after it.
std::pair<std::string_view, std::string_view> first_word(std::string_view s) {
  const auto pieces = ws::split_ws(s);
  // A piece that does not begin at s.data() means `s` starts with whitespace, so there is no word:
  // "@ param x" is not read as a tag.
  if (pieces.empty() || pieces.front().data() != s.data()) return {std::string_view{}, ws::trim(s)};
  const std::string_view word = pieces.front();
  return {word, ws::trim(s.substr(word.size()))};
}

}  // namespace

// A letter first, then letters, digits, "-" or "_". "@scope/pkg" fails on the slash, so such a
// line stays ordinary text.
bool is_tag_name(std::string_view word) {
  if (word.empty() || !is_alpha(word.front())) return false;
  for (char c : word.substr(1))
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_') return false;
  return true;
}

DocTag finish_tag(std::string tag, std::string_view raw) {
  std::string collapsed;
  for (std::string_view piece : ws::split_ws(raw)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += piece;
  }
  DocTag out{std::move(tag), {}, std::nullopt};
  // For these tags "x the value" gives name "x" and text "the value"; a lone "x" gives the name
  // and an empty text.
  if (out.tag == "param" || out.tag == "return" || out.tag == "inheritdoc") {
    const std::size_t sp = collapsed.find(' ');
    if (sp != std::string::npos) {
      out.name = cap_doc(std::string_view(collapsed).substr(0, sp));
      out.text = cap_doc(std::string_view(collapsed).substr(sp + 1));
    } else if (!collapsed.empty()) {
      out.name = cap_doc(collapsed);
    }
  } else {
    out.text = cap_doc(collapsed);
  }
  return out;
}

// Lines without a valid tag continue the entry before them, or open one under the default tag.
// With default "doc", the lines "Adds.", "@param x first", "operand" give doc "Adds." and param
// "x" with text "first operand".
std::vector<DocTag> split_doc_tags(const std::vector<std::string>& lines, std::string_view default_tag) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& raw : lines) {
    const std::string_view line = ws::trim(raw);
    if (line.empty()) continue;
    if (line.starts_with('@')) {
      // The word runs from after "@" to the first whitespace character.
      const std::string_view after = line.substr(1);
      auto [word, rest] = first_word(after);
      std::string_view tested = word;
      if (tested.starts_with("custom:")) tested.remove_prefix(7);
      if (is_tag_name(tested)) {
        entries.emplace_back(std::string(word), std::string(rest));
        continue;
      }
    }
    if (entries.empty()) {
      entries.emplace_back(std::string(default_tag), std::string(line));
    } else {
      std::string& t = entries.back().second;
      if (!t.empty()) t += ' ';
      t += line;
    }
  }
  std::vector<DocTag> out;
  out.reserve(entries.size());
  // Finishing waits until each body is complete, so a name on the line after "@param" is still
  // found and the cap applies to the joined text.
  for (auto& [tag, body] : entries) out.push_back(finish_tag(std::move(tag), body));
  return out;
}

void DocTag::unbind_name() {
  if (!name) return;
  // The cap is applied again, as name and text were each capped alone and may exceed it together.
  text = text.empty() ? cap_doc(*name) : cap_doc(*name + " " + text);
  name.reset();
}

}  // namespace vesk_doc

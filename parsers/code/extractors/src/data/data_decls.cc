// Declared entities: ORM table names, model registrations, table parameters
// and settings classes, each found by a fixed needle with its name taken from
// a string literal. Declarations make nodes but no access sites.
#include <algorithm>
#include <array>

#include "vesk/code_extractors/data/data_entities.h"
#include "data_text.h"

namespace vesk_code_extractors::data_entities {

namespace {

using text::is_word;

// Stays on the line, unlike skip_space_and_breaks: an assigned value is looked for on its own
// line, whereas a call's first argument may stand on the next one.
std::size_t skip_sp(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i;
}
std::size_t skip_space_and_breaks(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// A usable quoted literal at i: no line break or backslash before the closing
// quote, not empty.
std::optional<std::string_view> usable_literal(std::string_view t, std::size_t i) {
  // The quote must be the very first byte, so a prefixed string such as f"..." or a variable name
  // gives nullopt, and the callers count it as a non-literal.
  if (i >= t.size() || (t[i] != '"' && t[i] != '\'' && t[i] != '`')) return std::nullopt;
  const char q = t[i];
  for (std::size_t j = i + 1; j < t.size(); ++j) {
    const char c = t[j];
    if (c == '\n' || c == '\r' || c == '\\') return std::nullopt;
    if (c == q) {
      // A closing quote right after the opening one means an empty name.
      if (j == i + 1) return std::nullopt;
      return t.substr(i + 1, j - i - 1);
    }
  }
  return std::nullopt;
}

// Matches do not overlap, since the search resumes after the needle. The needle must not be empty,
// or the search would stay at one position forever.
template <typename F>
void each_occurrence(std::string_view text, std::string_view needle, F&& f) {
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    f(at);
}

// The noise test is made here, ahead of the same test in emit, so that a refused name is counted.
// A repeated name raises `kept` again but makes no second node. emit still returns the id of an
// entity that an earlier pass found, so that one gets declared too.
void emit_declared(std::vector<std::string>& names, DataEntityFlavor flavor, EntitySink& sink, ScanStats& stats) {
  for (const std::string& name : names) {
    if (is_noise_entity_name(name)) {
      ++stats.rejected_shape;
      continue;
    }
    ++stats.kept;
    if (auto id = sink.emit(flavor, name)) sink.declare(*id);
  }
}

}  // namespace

// Handles a plain and an annotated assignment: __tablename__ = "users" and __tablename__: str =
// "users" both give users. Each needle that leads to no name lands in one of the two rejection
// counters.
void scan_orm_table_names(std::string_view text, EntitySink& sink, ScanStats& stats) {
  std::vector<std::string> names;
  for (std::string_view needle : {std::string_view("__tablename__"), std::string_view("db_table")}) {
    each_occurrence(text, needle, [&](std::size_t at) {
      ++stats.needles;
      std::size_t i = skip_sp(text, at + needle.size());
      std::size_t line_end = text.find('\n', i);
      // Limits the search for '=' behind an annotation to the same line. Without one there, i
      // stops at the line break and the test below rejects the needle.
      if (line_end == std::string_view::npos) line_end = text.size();
      if (i < text.size() && text[i] == ':') {
        while (i < line_end && text[i] != '=') ++i;
      }
      // A double '=' is a comparison and names no table.
      if (i >= text.size() || text[i] != '=' || (i + 1 < text.size() && text[i + 1] == '=')) {
        ++stats.rejected_nonliteral;
        return;
      }
      auto lit = usable_literal(text, skip_sp(text, i + 1));
      if (!lit) {
        ++stats.rejected_nonliteral;
        return;
      }
      // Only SQL names go through canonical_sql_name; the other scans in these helpers keep the
      // literal as written.
      auto canon = canonical_sql_name(*lit);
      if (!canon) {
        ++stats.rejected_shape;
        return;
      }
      names.push_back(std::move(*canon));
    });
  }
  emit_declared(names, DataEntityFlavor::Sql, sink, stats);
}

// The first argument is the name, so mongoose.model("User", schema) declares User. If that
// argument is a variable, the call is only counted as rejected.
void scan_model_registrations(std::string_view text, EntitySink& sink, ScanStats& stats) {
  std::vector<std::string> names;
  for (std::string_view needle : {std::string_view("mongoose.model("), std::string_view("models.model(")}) {
    each_occurrence(text, needle, [&](std::size_t at) {
      ++stats.needles;
      if (auto lit = usable_literal(text, skip_space_and_breaks(text, at + needle.size()))) names.emplace_back(*lit);
      else ++stats.rejected_nonliteral;
    });
  }
  emit_declared(names, DataEntityFlavor::Nosql, sink, stats);
}

void scan_table_parameters(std::string_view text, EntitySink& sink, ScanStats& stats) {
  std::vector<std::string> names;
  // The byte after TableName differs in the three needles, so one position cannot match two of
  // them and no parameter is counted twice.
  for (std::string_view needle : {std::string_view("TableName:"), std::string_view("TableName ="),
                                  std::string_view("TableName=")}) {
    each_occurrence(text, needle, [&](std::size_t at) {
      // Rejects longer identifiers such as myTableName or $TableName. This comes before the
      // counter, so they do not appear in the statistics at all.
      if (at > 0 && (is_word(text[at - 1]) || text[at - 1] == '$')) return;
      ++stats.needles;
      if (auto lit = usable_literal(text, skip_sp(text, at + needle.size()))) names.emplace_back(*lit);
      else ++stats.rejected_nonliteral;
    });
  }
  each_occurrence(text, "dynamodb.Table(", [&](std::size_t at) {
    ++stats.needles;
    // 15 is the length of "dynamodb.Table(", so the search for the literal starts just after the
    // parenthesis. It has to change along with the needle.
    if (auto lit = usable_literal(text, skip_space_and_breaks(text, at + 15))) names.emplace_back(*lit);
    else ++stats.rejected_nonliteral;
  });
  emit_declared(names, DataEntityFlavor::Nosql, sink, stats);
}

// For each settings class, looks a short way into the body for its `name` assignment. The body is
// told from what follows by indentation alone: "class Settings:" and then an indented name =
// "users" declares users.
void scan_settings_classes(std::string_view text, EntitySink& sink, ScanStats& stats) {
  static constexpr std::string_view needle = "class Settings:";
  std::vector<std::string> names;
  each_occurrence(text, needle, [&](std::size_t at) {
    ++stats.needles;
    // The search for the preceding line break starts at at - 1, which would wrap around for a
    // match at the start of the text, hence the separate zero case.
    const std::size_t line_start = at == 0 ? 0 : (text.rfind('\n', at - 1) == std::string_view::npos
                                                      ? 0
                                                      : text.rfind('\n', at - 1) + 1);
    std::size_t class_indent = 0;
    for (std::size_t k = line_start; k < at && (text[k] == ' ' || text[k] == '\t'); ++k) ++class_indent;
    const std::size_t start = at + needle.size();
    // At most 256 bytes after the colon are examined, pulled back if needed so that no UTF-8
    // character is cut in two.
    std::size_t stop = std::min(text.size(), start + 256);
    while (stop > start && stop < text.size() && (static_cast<unsigned char>(text[stop]) & 0xC0) == 0x80) --stop;
    const std::string_view window = text.substr(start, stop - start);
    std::size_t pos = 0;
    // The first line seen is what remains of the class line itself, usually empty. Using <= lets a
    // window that is empty or ends in a line break yield one last empty line, whose `last` flag
    // ends the loop.
    while (pos <= window.size()) {
      std::size_t lf = window.find('\n', pos);
      if (lf == std::string_view::npos) lf = window.size();
      std::string_view line = window.substr(pos, lf - pos);
      const bool last = lf == window.size();
      pos = lf + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t indent = 0;
      while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
      // Blank and comment lines are skipped before the indentation test, because an unindented
      // comment does not end a class body.
      if (indent == line.size() || line[indent] == '#') {
        if (last) break;
        continue;
      }
      // A line indented no deeper than the class statement lies outside the body, so the class has
      // no name to offer.
      if (indent <= class_indent) {
        ++stats.rejected_nonliteral;
        return;
      }
      const std::string_view rest = line.substr(indent);
      // The byte after the four letters must not continue the word; `names = ...` is therefore
      // another attribute.
      if (rest.starts_with("name") && rest.size() > 4 && !is_word(rest[4])) {
        std::size_t i = skip_sp(rest, 4);
        if (i < rest.size() && rest[i] == ':') {
          const std::size_t eq = rest.find('=', i);
          // An annotation without a value, as in `name: str`, settles nothing, and the following
          // lines are still searched.
          if (eq == std::string_view::npos) {
            if (last) break;
            continue;
          }
          i = eq;
        }
        std::optional<std::string_view> lit;
        if (i < rest.size() && rest[i] == '=' && !(i + 1 < rest.size() && rest[i + 1] == '='))
          lit = usable_literal(rest, skip_sp(rest, i + 1));
        if (lit) names.emplace_back(*lit);
        else ++stats.rejected_nonliteral;
        // The first assignment to `name` decides for the class, even if its value was not a usable
        // literal.
        return;
      }
      if (last) break;
    }
    // Reached only when the window ran out with no assignment found; the other exits count for
    // themselves and return.
    ++stats.rejected_nonliteral;
  });
  emit_declared(names, DataEntityFlavor::Nosql, sink, stats);
}

}  // namespace vesk_code_extractors::data_entities

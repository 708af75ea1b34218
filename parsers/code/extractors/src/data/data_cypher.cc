// Graph-query node labels: Cypher statements written as string literals, their
// node labels read with the verb of the clause that mentions them (MATCH
// reads, CREATE and MERGE write). Relationship types are not entities.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vesk/code_extractors/data/data_entities.h"
#include "data_text.h"
#include "vesk/core/diag.h"

namespace vesk_code_extractors::data_entities {

namespace {

using namespace text;

// The cheap first test: cypher_statements compares a group's first word with these before it joins
// and unescapes anything. Most of them are also English or SQL words, so a match here only earns
// the closer look in statement_accepts.
constexpr std::array<std::string_view, 8> OPENERS = {"USE",    "CALL",   "WITH",   "MERGE",
                                                     "MATCH",  "UNWIND", "CREATE", "OPTIONAL"};

bool is_opener(std::string_view w) {
  for (std::string_view o : OPENERS)
    if (eq_ci(w, o)) return true;
  return false;
}

bool is_pattern_keyword(std::string_view w) { return eq_ci(w, "MERGE") || eq_ci(w, "MATCH") || eq_ci(w, "CREATE"); }

// After a CREATE, MERGE or MATCH ending at `end`.
bool pattern_follows(std::string_view t, std::size_t end) {
  // White space after the keyword is required, so a longer token or a keyword at the very end of
  // the text is no clause.
  if (end >= t.size() || !is_ws(t[end])) return false;
  std::size_t i = skip_ws(t, end);
  if (i >= t.size()) return false;
  if (t[i] == '(') return true;
  // A named path cannot begin with a digit, and the digit is refused here before word_from reads
  // it as part of a word.
  if (t[i] >= '0' && t[i] <= '9') return false;
  std::size_t we = i;
  if (word_from(t, i, we).empty()) return false;
  const std::size_t k = skip_ws(t, we);
  // "MATCH p = (a)" passes because a single '=' follows the word p. "CREATE TABLE users" fails
  // because 'u' follows TABLE, which keeps SQL out, and "match x == y" fails on the second '='.
  return k < t.size() && t[k] == '=' && !(k + 1 < t.size() && t[k + 1] == '=');
}

bool statement_accepts(std::string_view t) {
  const std::size_t start = skip_blanks(t, 0, "//");
  std::size_t end = start;
  std::string_view w1 = word_from(t, start, end);
  if (w1.empty()) return false;
  // OPTIONAL counts only in front of MATCH. Reading the second word also moves `end`, so the
  // pattern test below starts after MATCH and not after OPTIONAL.
  if (eq_ci(w1, "OPTIONAL")) {
    const std::size_t i = skip_ws(t, end);
    w1 = word_from(t, i, end);
    if (!eq_ci(w1, "MATCH")) return false;
  }
  if (is_pattern_keyword(w1)) return pattern_follows(t, end);
  // These openers prove little by themselves, so a MERGE, MATCH or CREATE followed by white space
  // and '(' must come somewhere later. "WITH 1 AS x MATCH (n)" is accepted, while "with kind
  // regards" is not.
  if (eq_ci(w1, "USE") || eq_ci(w1, "CALL") || eq_ci(w1, "WITH") || eq_ci(w1, "UNWIND")) {
    if (end >= t.size()) return false;
    for (std::size_t i = end; i < t.size();) {
      if (!is_word(t[i])) {
        ++i;
        continue;
      }
      std::size_t we = i;
      const std::string_view w = word_from(t, i, we);
      if (is_pattern_keyword(w) && we < t.size() && is_ws(t[we])) {
        const std::size_t k = skip_ws(t, we);
        if (k < t.size() && t[k] == '(') return true;
      }
      // Jumping over the whole word means a keyword inside a longer one, such as "rematch", is
      // never tested.
      i = we;
    }
  }
  return false;
}

}  // namespace

std::vector<CypherStmt> cypher_statements(std::string_view source, const JoinedLiterals& jl) {
  std::vector<CypherStmt> out;
  for (const auto& [first, last] : jl.groups()) {
    bool opener = false;
    for (std::size_t i = first; i < last; ++i) {
      const Lit& l = jl.lits[i];
      const std::string_view body = source.substr(l.body_start, l.body_end - l.body_start);
      // Literals that hold nothing but blanks and "//" comments are passed over; the first one
      // with real content decides for the whole group.
      const std::size_t p = skip_blanks(body, 0, "//");
      if (p >= body.size()) continue;
      std::size_t end = p;
      opener = is_opener(word_from(body, p, end));
      break;
    }
    if (!opener) continue;
    GroupText g = join_group(source, jl.lits.data() + first, jl.joints.data() + first, last - first);
    // Label offsets are measured in this blanked text but mapped to the file through g.segments,
    // which describe g.text, so the blanking has to keep every byte's position.
    std::string text = blank_escapes(g.text);
    if (!statement_accepts(text)) continue;
    out.push_back(CypherStmt{std::move(text), std::move(g.segments), jl.lits[first].start, jl.lits[last - 1].end});
  }
  return out;
}

// Walks the statement once, carrying the verb of the latest clause keyword into each node pattern.
// "MATCH (a:User) CREATE (b:Post)" yields User with Read and Post with Write; a pattern before any
// keyword gets Unspecified.
std::vector<LabelSite> cypher_label_sites(std::string_view t) {
  std::vector<LabelSite> out;
  AccessVerb verb = AccessVerb::Unspecified;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (is_word(c)) {
      std::size_t end = i;
      const std::string_view w = word_from(t, i, end);
      // A parameter such as $match, a property such as n.create, or a label or map key next to a
      // colon is not a clause, so it must leave the verb alone.
      const bool marked = (i > 0 && (t[i - 1] == '$' || t[i - 1] == '.' || t[i - 1] == ':')) ||
                          (end < t.size() && t[end] == ':');
      if (!marked) {
        if (eq_ci(w, "MATCH")) verb = AccessVerb::Read;
        else if (eq_ci(w, "MERGE") || eq_ci(w, "CREATE")) verb = AccessVerb::Write;
      }
      i = end;
      continue;
    }
    if (c != '(') {
      ++i;
      continue;
    }
    // A node pattern.
    bool labels = true;
    ++i;
    while (i < t.size() && t[i] != ')') {
      const char d = t[i];
      if (d == ':') {
        // Once a property map has been passed, later colons in the same pattern no longer
        // introduce labels.
        if (!labels) {
          ++i;
          continue;
        }
        std::size_t run = i;
        while (run < t.size() && t[run] == ':') ++run;
        // Two or more colons in a row are skipped as one run; otherwise the last of them would be
        // read as a label's colon.
        if (run - i >= 2) {
          i = run;
          continue;
        }
        std::size_t end = i + 1;
        const std::string_view label = word_from(t, i + 1, end);
        if (!label.empty() && label.size() <= 127 && !(label[0] >= '0' && label[0] <= '9'))
          out.push_back(LabelSite{std::string(label), i + 1, verb});
        // Moves at least past the colon even when no word follows it, so the loop cannot stall.
        i = std::max(end, i + 1);
        continue;
      }
      if (d == '{') {
        // The scan starts on the opening brace, so depth is 1 before any '}' is seen and cannot
        // wrap below zero. With {a: {b: 1}} it ends at the second '}'. An unclosed map runs to the
        // end of the text, which ends the outer loops too.
        std::size_t depth = 0;
        for (; i < t.size(); ++i) {
          if (t[i] == '{') ++depth;
          else if (t[i] == '}' && --depth == 0) break;
        }
        if (i < t.size()) ++i;
        labels = false;
        continue;
      }
      ++i;
    }
    if (i < t.size()) ++i;
  }
  return out;
}

void scan_graph_labels(std::string_view source, const JoinedLiterals& jl, EntitySink& sink) {
  // All sites are collected before any reaches the sink, because the debug line needs the distinct
  // labels and the statement spans first.
  const std::vector<CypherStmt> stmts = cypher_statements(source, jl);
  std::vector<std::vector<LabelSite>> sites;
  sites.reserve(stmts.size());
  for (const CypherStmt& st : stmts) sites.push_back(cypher_label_sites(st.text));
  if (debug_enabled()) {
    std::vector<std::string> labels;
    for (const auto& per : sites)
      for (const LabelSite& s : per)
        if (std::find(labels.begin(), labels.end(), s.label) == labels.end()) labels.push_back(s.label);
    std::size_t outside = 0;
    for (std::string_view kw : {std::string_view("MATCH"), std::string_view("MERGE"), std::string_view("CREATE")}) {
      // The strict bound leaves one byte after the keyword, which is read below to check for a
      // blank.
      for (std::size_t k = 0; k + kw.size() < source.size(); ++k) {
        if (lower(source[k]) != lower(kw[0]) || !eq_ci(source.substr(k, kw.size()), kw)) continue;
        if (k > 0 && is_word(source[k - 1])) continue;
        const char a = source[k + kw.size()];
        if (a != ' ' && a != '\t' && a != '\n') continue;
        bool inside = false;
        for (const CypherStmt& st : stmts) inside = inside || (k >= st.span_start && k < st.span_end);
        if (!inside) ++outside;
      }
    }
    if (!stmts.empty() || outside != 0) {
      std::string joined;
      for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? "," : "") + labels[i];
      vesk_core::diag::diag_line(fmt::format("[data-entity] cypher statements={} labels={} rejected_outside_literal={}",
                                             stmts.size(), joined, outside));
    }
  }
  for (std::size_t s = 0; s < stmts.size(); ++s)
    for (const LabelSite& site : sites[s])
      sink.access(DataEntityFlavor::Graph, site.label, file_offset(stmts[s].segments, site.offset), site.verb);
}

}  // namespace vesk_code_extractors::data_entities

// Routes written in Scala routing DSLs, found by scanning the text: Akka and
// Pekko HTTP path directives (in a file naming their routing package) and
// http4s patterns. Every search position only
// moves forward, and the searches for the next stop character remember their
// last answer, so the scans stay linear on long lines.
#include <fmt/format.h>

#include <array>
#include <set>

#include "routes.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_scala {

namespace {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;

// The next position at or after `from` holding one of `stops`, remembering the
// last answer: a later query between the last start and its answer reuses it.
class NextOf {
 public:
  NextOf(std::string_view text, std::string_view stops) : text_(text), stops_(stops) {}
  std::size_t at_or_after(std::size_t from) {
    if (valid_ && from >= last_from_ && from <= last_) return last_;
    last_from_ = from;
    last_ = text_.find_first_of(stops_, from);
    valid_ = true;
    return last_;
  }

 private:
  std::string_view text_, stops_;
  std::size_t last_from_ = 0, last_ = 0;
  bool valid_ = false;
};

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;
using vesk_core::ascii::is_space;
bool path_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

}  // namespace

void emit_scala_route(std::string_view verb, std::string_view path, vesk_core::RepoId repo, RouteSink& sink) {
  const std::string clean = vesk_code_domain::snapshots::redact_untrusted(path).text;
  const std::string full = clean.starts_with('/') ? clean : "/" + clean;
  if (!sink.seen.emplace(std::string(verb), full).second) return;
  const std::string q = fmt::format("{} {}", verb, full);
  const vesk_core::NodeId id = vesk_core::NodeId::from_parts("code", repo, nk::ROUTE, q);
  sink.nodes.push_back(
      {id, repo, vesk_core::Confidence::Medium, {vesk_core::Cell{ck::ROUTE_METHOD, vesk_core::CellPayload::text(std::string(verb))}}});
  sink.nav.record(id, q, q, nk::ROUTE);
}

void scan_path_directives(std::string_view t, vesk_core::RepoId repo, RouteSink& sink) {
  // The path directive belongs to Akka's, Pekko's and Spray's routing DSL: a
  // file naming none of their server packages (in an import, at any depth)
  // calls some other path(...), and a longer name ending so
  // (classpath("conf/app.conf")) is another function.
  if (t.find("http.scaladsl.server") == std::string_view::npos && t.find("spray.routing") == std::string_view::npos)
    return;
  constexpr std::size_t MAX_LITERAL = 256;
  NextOf stop(t, "\n);{\"");
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = t.find("path(", pos);
    if (at == std::string_view::npos) return;
    pos = at + 5;
    if (at > 0 && (is_alpha(t[at - 1]) || is_digit(t[at - 1]) || t[at - 1] == '_' || t[at - 1] == '$')) continue;
    if (pos >= t.size()) continue;
    std::size_t lit;
    if (t[pos] == '"') {
      lit = pos + 1;
    } else {
      if (pos + 1 >= t.size()) continue;
      const std::size_t s = stop.at_or_after(pos + 1);
      if (s == std::string_view::npos || t[s] != '"') continue;
      lit = s + 1;
    }
    const std::size_t close = t.substr(lit, MAX_LITERAL + 1).find('"');
    if (close == std::string_view::npos || close == 0) continue;
    const std::string_view literal = t.substr(lit, close);
    bool ok = true;
    for (char c : literal) ok = ok && path_char(c);
    if (ok) emit_scala_route("ANY", literal, repo, sink);
  }
}

void scan_http4s(std::string_view t, vesk_core::RepoId repo, RouteSink& sink) {
  static constexpr std::array<std::string_view, 7> VERBS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  static constexpr std::array<std::string_view, 5> EXTRACTORS = {"IntVar", "LongVar", "UUIDVar", "IntPathVar",
                                                                 "LongPathVar"};
  for (std::string_view verb : VERBS) {
    const std::string needle = fmt::format("{} -> Root", verb);
    NextOf quote(t, "\"");
    NextOf paren(t, ")");
    std::size_t from = 0;
    while (true) {
      const std::size_t at = t.find(needle, from);
      if (at == std::string_view::npos) break;
      from = at + needle.size();
      std::string path;
      std::size_t i = from;
      while (true) {
        while (i < t.size() && is_space(t[i])) ++i;
        if (i >= t.size() || t[i] != '/') break;
        ++i;
        while (i < t.size() && is_space(t[i])) ++i;
        if (i >= t.size()) break;
        if (t[i] == '"') {
          const std::size_t close = quote.at_or_after(i + 1);
          if (close == std::string_view::npos) break;
          path += '/';
          path += t.substr(i + 1, close - i - 1);
          i = close + 1;
        } else if (is_alpha(t[i]) || t[i] == '_') {
          std::size_t j = i;
          while (j < t.size() && (is_alpha(t[j]) || is_digit(t[j]) || t[j] == '_')) ++j;
          const std::string_view ident = t.substr(i, j - i);
          if (std::find(EXTRACTORS.begin(), EXTRACTORS.end(), ident) != EXTRACTORS.end()) {
            path += "/:id";
            while (j < t.size() && is_space(t[j])) ++j;
            if (j < t.size() && t[j] == '(') {
              const std::size_t close = paren.at_or_after(j);
              if (close != std::string_view::npos) j = close + 1;
            }
            i = j;
          } else {
            path += "/:";
            path += ident;
            i = j;
          }
        } else {
          break;
        }
      }
      emit_scala_route(verb, path.empty() ? "/" : path, repo, sink);
    }
  }
}

}  // namespace vesk_parser_scala

// Validation of the overlay entries: every entry judged on its own, a bad one
// dropped with one warning, the rest kept exactly as written, in order.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "config_internal.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain::vesk_config {
namespace {

using Msg = std::optional<std::string>;

constexpr std::size_t kMaxIdChars = 128;
constexpr std::size_t kMaxNameChars = 118;
constexpr std::size_t kMaxNoteChars = 4096;
// Inclusive bound: check_wrapper accepts an index of 8 and refuses 9.
constexpr std::uint64_t kMaxArgIndex = 8;

// These four lists only feed the messages. The tests spell the accepted values out separately, in
// check_wrapper and check_constraint for instance, so a new value has to be added in both places.
constexpr std::string_view kKinds = "http | queue_producer | queue_consumer | data_entity";
constexpr std::string_view kMethods = "GET | POST | PUT | PATCH | DELETE | HEAD | OPTIONS";
constexpr std::string_view kFlavors = "sql | nosql | graph";
constexpr std::string_view kConstraintKinds = "forbid_edge | no_cycle | invariant | allow";

// Decodes the next UTF-8 character of valid text at `i` (advancing `i`).
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length and its low bits start the value; each following byte adds six
  // bits. For C2 A0, len is 2, cp starts as 2, and (2 << 6) | 0x20 gives 0xA0.
  std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text is read as one byte, so nothing past `s` is touched
  // and `i` still moves on, which the callers' loops need to finish.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character: "é" is
  // C3 A9 and counts as 1. The length limits are therefore in characters, not bytes.
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Covers 0x00 to 0x1F, DEL and the 0x80 to 0x9F block, so a tab or newline inside an id or name
// gets it refused.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_control(next_char(s, i))) return true;
  return false;
}

bool is_blank(std::string_view s) { return unicode_ws::trim(s).empty(); }

// Characters shown as \u{...} in quoted form: controls and the invisible
// format, separator and private-use characters.
bool non_printable(char32_t c) {
  return is_control(c) || c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xE0000 && c <= 0xE007F) || c >= 0xF0000 || (c >= 0xD800 && c <= 0xDFFF);
}

// Whether any "/"- or "\"-separated segment is "..", or the text holds a NUL:
// either way the path is not confined to the repository.
bool leaves_repo(std::string_view written, std::string_view rel) {
  if (written.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  // Runs one step past the last character so that the final segment is compared too: "a/.." yields
  // "a" and then "..". Whole segments are compared, so "a..b" and "..." pass.
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      if (rel.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool is_category_name(std::string_view s) {
  const auto& names = vesk_core::edge_category::NAMES;
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Tests the spelling only, not membership in a list: "c_sharp" passes, "C" and "3d" do not. The
// empty test must come first because s[0] and begin() + 1 need a character.
bool is_language_name(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

using path_text::ascii_upper;

// Returns the message for the first rule broken, or nullopt when the wrapper is fine. Rules shared
// by every kind come first, then each kind's own; the later branches rely on `kind` already being
// one of the four.
Msg check_wrapper(const WrapperDecl& w) {
  if (w.call.empty() || unicode_ws::contains_ws(w.call) || w.call.find_first_of("()") != std::string::npos)
    return fmt::format("call {} must be a bare callee name (no whitespace or parens)", quoted_form(w.call));
  const std::string_view kind = w.kind;
  if (kind != "http" && kind != "queue_producer" && kind != "queue_consumer" && kind != "data_entity")
    return fmt::format("kind {} is not one of {}", quoted_form(kind), kKinds);
  // Pairs each index with its key name so that one loop can test it and name it in the message;
  // the pointers avoid copies, and unset indexes are skipped.
  const std::pair<std::string_view, const std::optional<std::uint64_t>*> args[] = {
      {"method_arg", &w.method_arg}, {"path_arg", &w.path_arg}, {"topic_arg", &w.topic_arg}, {"name_arg", &w.name_arg}};
  for (const auto& [name, value] : args)
    if (*value && **value > kMaxArgIndex) return fmt::format("{} must be <= {}", name, kMaxArgIndex);
  for (const std::string& lang : w.languages)
    if (!is_language_name(lang)) return fmt::format("language {} is not an engine language name", quoted_form(lang));
  if (w.method) {
    // Compared in upper case, so "get" is accepted, but the wrapper is const here and keeps the
    // spelling it was written with.
    const std::string up = ascii_upper(*w.method);
    static constexpr std::string_view kVerbs[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
    if (std::find(std::begin(kVerbs), std::end(kVerbs), up) == std::end(kVerbs))
      return fmt::format("method {} is not one of {}", quoted_form(*w.method), kMethods);
  }
  if (kind == "data_entity") {
    if (w.receiver) return std::string("receiver = true requires kind http");
    if (w.method_arg || w.path_arg || w.topic_arg || w.method || w.broker)
      return std::string("kind data_entity takes no method / method_arg / path_arg / topic_arg / broker");
    if (!w.name_arg) return std::string("kind data_entity needs name_arg");
    if (!w.entity_flavor())
      return fmt::format("flavor {} is not one of {}", quoted_form(w.flavor.value_or("nosql")), kFlavors);
    return std::nullopt;
  }
  // data_entity has already returned, so either of these fields is misplaced from here on.
  if (w.name_arg || w.flavor)
    return fmt::format("kind {} takes no flavor / name_arg (those are kind data_entity's)", kind);
  // Both queue kinds need topic_arg. `broker` is not tested in this branch, so it stays optional
  // for them.
  if (kind == "queue_producer" || kind == "queue_consumer") {
    if (w.receiver) return std::string("receiver = true requires kind http");
    if (w.method_arg || w.path_arg || w.method) return fmt::format("kind {} takes no method / method_arg / path_arg", kind);
    if (!w.topic_arg) return fmt::format("kind {} needs topic_arg", kind);
    return std::nullopt;
  }
  // http
  if (w.topic_arg || w.broker) return std::string("kind http takes no topic_arg / broker");
  if (!w.receiver) {
    if (!w.path_arg) return std::string("kind http needs path_arg (or receiver = true)");
    // Equal has_value() results mean both or neither were given, so one comparison refuses the two
    // cases.
    if (w.method_arg.has_value() == w.method.has_value())
      return std::string("kind http needs exactly one of method / method_arg");
  } else if (w.method_arg || w.method) {
    return std::string("receiver = true takes no method / method_arg (the member verb is the method)");
  }
  return std::nullopt;
}

// Carries the names accepted so far from one stanza to the next, which is how duplicates and
// cross-references are found. The check methods record a name only once every other test has
// passed, so a dropped stanza never blocks a later one that uses the same name. It holds
// references to the caller's vectors and must not outlive them.
class Validator {
 public:
  Validator(const std::vector<std::uint64_t>& line_starts, std::vector<std::string>& warnings,
            std::vector<DroppedStanza>& dropped)
      : ls_(line_starts), warnings_(warnings), dropped_(dropped) {}

  // Section order matters: components must be done before layers and constraints, which look names
  // up in component_names_. A layer that names a dropped component is therefore dropped as well.
  // Warnings are appended in this order too, whatever their line numbers.
  VeskConfig run(VeskConfig in) {
    VeskConfig out;
    // Set to 1 outright; the version in `in` is not consulted.
    out.version = 1;
    walk_patterns(in.walk.skip, "skip", out.walk.skip);
    walk_patterns(in.walk.tests, "tests", out.walk.tests);
    keep(in.project, out.project, "project", [&](const ProjectDecl& p) { return check_project(p); });
    // Patterns and constants bypass keep(): a bad one yields a warning but no DroppedStanza
    // record.
    for (auto& q : in.entrypoints.qnames) {
      if (Msg m = check_qname(q.value)) warn(q.span, fmt::format("[entrypoints] {} (pattern dropped)", *m));
      else out.entrypoints.qnames.push_back(std::move(q));
    }
    for (auto& [key, value] : in.constants) {
      if (!is_constant_key(key))
        warn(value.span, fmt::format("[constants] key {} must match [A-Za-z_][A-Za-z0-9_.]* (dropped)", quoted_form(key)));
      else out.constants.emplace(key, std::move(value));
    }
    // A lone "/" is accepted. Testing for empty first means prefix[0] is a real character.
    keep(in.route_prefix, out.route_prefix, "route_prefix", [](const RoutePrefixDecl& r) -> Msg {
      if (r.prefix.empty() || r.prefix[0] != '/' || unicode_ws::contains_ws(r.prefix))
        return fmt::format("prefix {} must start with '/' and contain no whitespace", quoted_form(r.prefix));
      return std::nullopt;
    });
    keep(in.wrapper, out.wrapper, "wrapper", check_wrapper);
    keep(in.edge, out.edge, "edge", [](const EdgeDecl& e) -> Msg {
      if (is_blank(e.from) || is_blank(e.to)) return std::string("from and to must be non-empty qnames");
      if (!is_category_name(e.category))
        return fmt::format("category {} is not an edge category name", quoted_form(e.category));
      // Tested after is_category_name, so a misspelt category gets the general message and these
      // three get the specific one.
      if (e.category == "DEFINES" || e.category == "CONTAINS" || e.category == "CO_CHANGES")
        return fmt::format(
            "category {} is not declarable (DEFINES / CONTAINS are structural, CO_CHANGES is history-owned)",
            quoted_form(e.category));
      return std::nullopt;
    });
    keep(in.component, out.component, "component", [&](const ComponentDecl& c) { return check_component(c); });
    keep(in.layer, out.layer, "layer", [&](const LayerDecl& l) { return check_layer(l); });
    keep(in.constraint, out.constraint, "constraint", [&](const ConstraintDecl& c) { return check_constraint(c); });
    keep(in.decision, out.decision, "decision", [&](const DecisionDecl& d) -> Msg {
      if (Msg m = check_id(d.id)) return m;
      // A title or text made only of whitespace counts as missing; one of the two with real
      // content is enough.
      const bool has_title = d.title && !is_blank(*d.title);
      const bool has_text = d.text && !is_blank(*d.text);
      if (!has_title && !has_text) return std::string("needs `title` or `text`");
      // insert() both tests and records the id, so it has to stay the last check; earlier, a
      // decision refused for another reason would still use up its id.
      if (!decision_ids_.insert(d.id).second) return fmt::format("duplicate id {}", quoted_form(d.id));
      return std::nullopt;
    });
    keep(in.note, out.note, "note", [&](const NoteDecl& n) -> Msg {
      if (is_blank(n.anchor)) return std::string("anchor must be a non-empty qname");
      // Counted before the test so the message can report it. Blank text fails whatever its
      // length: three spaces are refused with "got 3".
      const std::size_t chars = char_count(n.text);
      if (chars > kMaxNoteChars || is_blank(n.text))
        return fmt::format("text must be 1..={} chars (got {})", kMaxNoteChars, chars);
      // The id is optional; notes without one skip the prefix, length and duplicate rules, so any
      // number of them can be kept.
      if (n.id) {
        if (n.id->starts_with("note#"))
          return fmt::format("id {} uses the reserved {} prefix", quoted_form(*n.id), quoted_form("note#"));
        if (Msg m = check_id(*n.id)) return m;
        if (!note_ids_.insert(*n.id).second) return fmt::format("duplicate id {}", quoted_form(*n.id));
      }
      return std::nullopt;
    });
    return out;
  }

 private:
  // Turns the byte offset where the span starts into a line number through the line start table.
  void warn(const TextSpan& span, std::string_view message) {
    warnings_.push_back(fmt::format("{}:{}: {}", OVERLAY_FILE, detail::line_for(ls_, span.start), message));
  }

  // Shared path for the stanza sections. `check` returns a message to drop the stanza or nullopt
  // to keep it. A drop is reported twice, as a warning line and as a DroppedStanza with the same
  // message; a kept value is moved only after its check, and order is preserved.
  template <class T, class Check>
  void keep(std::vector<Spanned<T>>& in, std::vector<Spanned<T>>& out, std::string_view section, Check&& check) {
    for (auto& s : in) {
      if (Msg m = check(s.value)) {
        warn(s.span, fmt::format("[[{}]] {} (stanza dropped)", section, *m));
        dropped_.push_back(DroppedStanza{section, declared_name(s.value), detail::line_for(ls_, s.span.start), *m});
      } else {
        out.push_back(std::move(s));
      }
    }
  }

  // The id or name a stanza declares, as written.
  static std::string declared_name(const ConstraintDecl& c) { return c.id; }
  static std::string declared_name(const DecisionDecl& d) { return d.id; }
  static std::string declared_name(const NoteDecl& n) { return n.id.value_or(""); }
  static std::string declared_name(const ComponentDecl& c) { return c.name; }
  static std::string declared_name(const LayerDecl& l) { return l.name; }
  // Fallback for stanzas without an id or name, such as edges and wrappers; the exact overloads
  // above win for their own types. A new stanza type with an id needs its own overload, or its
  // drop record carries an empty name.
  template <class T>
  static std::string declared_name(const T&) {
    return {};
  }

  // Patterns arrive as plain strings without a span, so these warnings name the file and key but
  // no line.
  void walk_patterns(std::vector<std::string>& in, std::string_view which, std::vector<std::string>& out) {
    for (auto& p : in) {
      if (Msg m = check_skip_pattern(p))
        warnings_.push_back(
            fmt::format("{}: [walk] {} {}: {} (pattern dropped)", OVERLAY_FILE, which, quoted_form(p), *m));
      else out.push_back(std::move(p));
    }
  }

  Msg check_project(const ProjectDecl& p) {
    // All later tests and the duplicate set use the cleaned path, so "./web/" and "web" count as
    // the same project. "/" and "./" clean to an empty path and are refused as the root.
    const std::string_view r = rel_path_of(p.path);
    if (r.empty() || r == ".") return fmt::format("path {} names the repo root", quoted_form(p.path));
    if (leaves_repo(p.path, r)) return fmt::format("path {} leaves the repo", quoted_form(p.path));
    if (p.label && is_blank(*p.label)) return std::string("label is empty");
    if (!project_paths_.emplace(r).second) return fmt::format("duplicate path {}", quoted_form(r));
    return std::nullopt;
  }

  static Msg check_qname(std::string_view q) {
    if (q.empty() || unicode_ws::contains_ws(q))
      return fmt::format("qname {} must be non-empty with no whitespace", quoted_form(q));
    // Strips one trailing "::*" and then allows no other star: "a::b::*" leaves "a::b" and passes,
    // while "::*" leaves nothing and "a::*::b" still holds a star, so both fail.
    std::string_view b = q;
    if (b.ends_with("::*")) b.remove_suffix(3);
    if (b.empty() || b.find('*') != std::string_view::npos)
      return fmt::format("qname {} must be exact or end in `<prefix>::*`", quoted_form(q));
    return std::nullopt;
  }

  Msg check_component(const ComponentDecl& c) {
    if (Msg m = check_model_name(c.name)) return m;
    if (component_names_.count(c.name)) return fmt::format("duplicate name {}", quoted_form(c.name));
    if (c.paths.empty()) return std::string("paths must name at least one path or project label");
    // The loop pairs rels[i] with paths[i], so it depends on rel_paths() returning one entry per
    // written path in the same order.
    const std::vector<std::string> rels = c.rel_paths();
    // Holds views into `rels`, which must stay unchanged while this set is in use. Keeping the
    // stanza's own paths apart from claims_ also gives a repeated path its own message.
    std::set<std::string_view> mine;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      const std::string& p = c.paths[i];
      const std::string& r = rels[i];
      if (is_blank(p)) return std::string("a path is empty (use \".\" for the repo root)");
      if (leaves_repo(p, r)) return fmt::format("path {} leaves the repo", quoted_form(p));
      // Claims match on the exact cleaned path, so "src" and "src/api" may belong to different
      // components.
      if (auto it = claims_.find(r); it != claims_.end())
        return fmt::format("path {} is already claimed by component {}", quoted_form(r), quoted_form(it->second));
      if (!mine.insert(r).second) return fmt::format("path {} is listed twice", quoted_form(r));
    }
    // Recorded only after the whole list has passed: if paths are "a" and "b" and "b" is taken,
    // the component is dropped and "a" stays free for another one.
    component_names_.insert(c.name);
    for (const std::string& r : rels) claims_.emplace(r, c.name);
    return std::nullopt;
  }

  Msg check_layer(const LayerDecl& l) {
    if (Msg m = check_model_name(l.name)) return m;
    if (layer_names_.count(l.name)) return fmt::format("duplicate name {}", quoted_form(l.name));
    if (l.components.empty()) return std::string("components must name at least one [[component]]");
    std::set<std::string_view> mine;
    for (const std::string& e : l.components) {
      // Matches only components that were kept, since a refused one never enters component_names_.
      if (!component_names_.count(e)) return fmt::format("component {} is not a declared [[component]]", quoted_form(e));
      if (auto it = membership_.find(e); it != membership_.end())
        return fmt::format("component {} is already in layer {}", quoted_form(e), quoted_form(it->second));
      if (!mine.insert(e).second) return fmt::format("component {} is listed twice", quoted_form(e));
    }
    layer_names_.insert(l.name);
    // Done after the loop so that a refused layer leaves its components free to join a later one.
    for (const std::string& e : l.components) membership_.emplace(e, l.name);
    return std::nullopt;
  }

  Msg check_constraint(const ConstraintDecl& c) {
    if (Msg m = check_id(c.id)) return m;
    for (std::string_view prefix : {std::string_view("component:"), std::string_view("layer:")})
      if (c.id.starts_with(prefix))
        return fmt::format("id {} uses the reserved {} prefix", quoted_form(c.id), quoted_form(prefix));
    const std::string_view k = c.kind;
    // Here `from` and `to` need only be non-blank; unlike those of allow, they are not looked up
    // among the components. The empty no_cycle branch below accepts that kind as it is and keeps
    // it from reaching the unknown-kind message.
    if (k == "forbid_edge") {
      if (!c.from || !c.to || is_blank(*c.from) || is_blank(*c.to))
        return std::string("kind forbid_edge needs `from` and `to`");
    } else if (k == "no_cycle") {
    } else if (k == "invariant") {
      if (!c.text || is_blank(*c.text)) return std::string("kind invariant needs `text`");
    } else if (k == "allow") {
      if (!c.from || !c.to) return std::string("kind allow needs `from` and `to` (component names)");
      for (const std::string* end : {&*c.from, &*c.to})
        if (!component_names_.count(*end))
          return fmt::format("kind allow names {}, which is not a declared [[component]]", quoted_form(*end));
      if (*c.from == *c.to)
        return fmt::format("kind allow from {} to itself: a component always uses itself", quoted_form(*c.from));
      if (c.scope) return std::string("kind allow takes no `scope` (from / to are component names)");
    } else if (k == "component" || k == "layer") {
      // These two words get a message pointing to their own section instead of the general list of
      // kinds.
      return fmt::format("kind {} is declared through [[{}]], not [[constraint]]", quoted_form(k), k);
    } else {
      return fmt::format("kind {} is not one of {}", quoted_form(k), kConstraintKinds);
    }
    // Applies to every kind that got this far, including those that need no categories.
    for (const std::string& cat : c.categories)
      if (!is_category_name(cat)) return fmt::format("category {} is not an edge category name", quoted_form(cat));
    if (!constraint_ids_.insert(c.id).second) return fmt::format("duplicate id {}", quoted_form(c.id));
    return std::nullopt;
  }

  const std::vector<std::uint64_t>& ls_;
  std::vector<std::string>& warnings_;
  std::vector<DroppedStanza>& dropped_;
  std::set<std::string, std::less<>> project_paths_;
  std::set<std::string, std::less<>> component_names_;
  // Cleaned path to the component that owns it, so the refusal can name the owner.
  std::map<std::string, std::string, std::less<>> claims_;
  std::set<std::string, std::less<>> layer_names_;
  // Component name to its layer; an entry here is what limits a component to a single layer.
  std::map<std::string, std::string, std::less<>> membership_;
  // Three separate sets, so a note and a decision may share an id.
  std::set<std::string, std::less<>> constraint_ids_, decision_ids_, note_ids_;
};

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (non_printable(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// Trims whitespace, then a leading "./", then slashes at both ends: " ./src/ " gives "src", "/"
// gives an empty view and "." stays ".". The result is a view into `path` and is valid only as
// long as that text is.
std::string_view rel_path_of(std::string_view path) {
  std::string_view r = unicode_ws::trim(path);
  if (r.starts_with("./")) r.remove_prefix(2);
  while (!r.empty() && r.front() == '/') r.remove_prefix(1);
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  return r;
}

// Counts characters, so 128 two-byte letters still fit.
std::optional<std::string> check_id(std::string_view id) {
  const std::size_t n = char_count(id);
  if (n < 1 || n > kMaxIdChars || has_control(id))
    return fmt::format("id {} must be 1..={} chars with no control chars", quoted_form(id), kMaxIdChars);
  return std::nullopt;
}

// Stricter than check_id: a name of nothing but whitespace is refused as well, which also covers
// the empty name.
std::optional<std::string> check_model_name(std::string_view name) {
  if (char_count(name) > kMaxNameChars || is_blank(name) || has_control(name))
    return fmt::format("name {} must be 1..={} chars with no control chars", quoted_form(name), kMaxNameChars);
  return std::nullopt;
}

std::optional<std::string> check_skip_pattern(std::string_view pattern) {
  if (is_blank(pattern)) return std::string("empty pattern");
  // The builder is used only to see whether the pattern parses and is then thrown away. Blank
  // lines are legal in gitignore syntax, hence the separate test before it.
  gitignore::Builder builder("/");
  if (auto r = builder.add_line(pattern); !r) return fmt::format("not a valid gitignore pattern: {}", r.error());
  return std::nullopt;
}

// "api.v2" and "_x" pass; "2fa" and ".a" fail on the first character. The empty test protects
// key[0] and begin() + 1.
bool is_constant_key(std::string_view key) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (key.empty() || !letter(key[0])) return false;
  return std::all_of(key.begin() + 1, key.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.'; });
}

namespace detail {

// Builds a fresh Validator per call, so no names carry over between calls, while `warnings` and
// `dropped` are appended to, not cleared. `line_starts` must describe the text the spans were
// taken from, or the reported lines will be wrong.
VeskConfig validate_entries(VeskConfig read, const std::vector<std::uint64_t>& line_starts,
                            std::vector<std::string>& warnings, std::vector<DroppedStanza>& dropped) {
  return Validator(line_starts, warnings, dropped).run(std::move(read));
}

}  // namespace detail
}  // namespace vesk_code_domain::vesk_config

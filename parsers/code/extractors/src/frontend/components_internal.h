#pragma once
// Line helpers and the declaration emitter the React, Vue and Angular readers share.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/frontend/components.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::components::detail {


namespace uws = vesk_code_domain::unicode_ws;
namespace nk = vesk_core::node_kind;

inline constexpr auto& ident_char = vesk_core::ascii::is_js_word;

// Lines split at line feeds, a carriage return before one dropped.
template <class F>
inline void each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

inline bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

struct Form {
  std::string_view prefix;
  std::vector<std::string_view> any_of;  // the whole line contains one of these (empty: no condition)
};

// The first bytes of the given forms' prefixes, or none when a prefix is
// empty (every line may then match).
inline std::optional<std::string> lead_bytes(std::initializer_list<const std::vector<Form>*> form_lists) {
  std::string out;
  for (const std::vector<Form>* forms : form_lists)
    for (const Form& f : *forms) {
      if (f.prefix.empty()) return std::nullopt;
      if (out.find(f.prefix.front()) == std::string::npos) out += f.prefix.front();
    }
  return out;
}

// Whether a line may start a form whose prefix starts with one of `leads`
// (lead_bytes of the forms asked). Every line of a file is asked, most of
// them indented: one look at the indentation for all the forms a reader asks
// about.
inline bool may_start_form(std::string_view line, const std::optional<std::string>& leads) {
  return !leads || uws::may_begin_with(line, [&](char c) { return leads->find(c) != std::string::npos; });
}

// The identifier `text` starts with (possibly empty), as take_ident reads it.
inline std::string_view ident_prefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && ident_char(text[n])) ++n;
  return text.substr(0, n);
}

// The name after the first form whose prefix the trimmed line starts with, when
// that form's condition holds and `fits` holds for the text after the prefix:
// a caller that keeps only some names says so there, so that a line whose
// name it would drop is not searched for the condition (every line of a file
// is asked). With `whole_ascii`, a name that a non-ASCII character cuts short
// is none.
template <class Fits>
inline std::optional<std::string_view> name_by_forms(std::string_view line, const std::vector<Form>& forms,
                                                     bool whole_ascii, Fits&& fits) {
  // A line no form's prefix may start is answered before the full trim.
  if (!uws::may_begin_with(line, [&](char c) {
        return std::any_of(forms.begin(), forms.end(),
                           [c](const Form& f) { return f.prefix.empty() || f.prefix.front() == c; });
      }))
    return std::nullopt;
  const std::string_view trimmed = uws::trim_start(line);
  for (const Form& f : forms) {
    if (!trimmed.starts_with(f.prefix)) continue;
    const std::string_view rest = trimmed.substr(f.prefix.size());
    if (!fits(rest)) return std::nullopt;
    if (!f.any_of.empty() &&
        std::none_of(f.any_of.begin(), f.any_of.end(), [&](std::string_view n) { return contains(line, n); }))
      return std::nullopt;
    const std::string_view name = ident_prefix(rest);
    if (name.empty()) return std::nullopt;
    if (whole_ascii && name.size() < rest.size() && static_cast<unsigned char>(rest[name.size()]) >= 0x80)
      return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// Which texts a declaration could only be found with a file holds, found in
// the scanners' shared pass: JSX ("</" or "/>"), a hook or composable ("function
// use" or "const use": the name follows a form's prefix directly) and a Vue
// script component ("defineComponent(", the condition of its forms).
struct FileMarks {
  bool jsx = false, hook = false, define_component = false;
};
FileMarks file_marks(std::string_view text);

inline bool is_hook_name(std::string_view n) { return n.size() >= 4 && n.starts_with("use") && nav_text::is_ascii_upper(n[3]); }

inline const std::vector<Form>& hook_forms() {
  static const std::vector<Form> forms = {
      {"export function ", {}}, {"function ", {}}, {"export const ", {"=>"}}, {"const ", {"=>"}}};
  return forms;
}

// The hook or composable a line declares, if any: the identifier after a hook
// form must start with "use" and a capital, which is what its first four
// bytes say (each an identifier byte).
inline std::optional<std::string_view> hook_name(std::string_view line) {
  return name_by_forms(line, hook_forms(), false, [](std::string_view rest) { return is_hook_name(rest); });
}

struct Emit {
  ComponentNodes out;
  std::string_view module_qname;
  vesk_core::NodeId module;
  vesk_core::RepoId repo;

  void add(std::string_view name, vesk_core::NodeKindId kind) {
    std::string qname(module_qname);
    qname += "::";
    qname += name;
    const auto id = vesk_core::NodeId::from_parts("code", repo, kind, qname);
    out.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, kind, module);
  }
};


}  // namespace vesk_code_extractors::components::detail

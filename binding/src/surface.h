#pragma once
// The word the binding prints after "surface=" in the marker lines it composes
// itself, and the surface option it hands to engine options records.
#include <string_view>

namespace vesk_py {

// Names the host binding as the caller; the same word in every binding line.
inline constexpr std::string_view SURFACE_LABEL = "binding";

// The value put into the `surface` field of engine options records.
inline constexpr std::string_view SURFACE_OPTION = "py";

// What every call against a revision says of the files its build of the
// revision left unread, in its documentation text.
#define VESK_BASE_PARSE_ERRORS_DOC                                                                               \
  "base_parse_errors lists the files the build of base did not parse as \"<path>: <reason>\", as a build's "     \
  "parse_errors does (a file past the 16 MiB source cap is listed by its size, never read from git)."

}  // namespace vesk_py

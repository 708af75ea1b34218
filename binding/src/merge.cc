// The binding module "merge": merge_gmaps merges stored graph directories into
// one PyGraph and optionally writes the merge as a layout of its own.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "args.h"
#include "interrupts.h"
#include "graph.h"
#include "registration.h"
#include "values.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/utf8.h"
#include "vesk/engine/persist/merge_layouts.h"

namespace vesk_py {

namespace {

namespace persist = vesk_engine::persist;
namespace stdfs = std::filesystem;

// The plain last component of `p` after dropping a trailing ".vesk/graph"; none
// when there is no such name.
std::optional<std::string> last_name(const stdfs::path& p) {
  // Empty components are skipped because a trailing slash produces one: "api/" yields "api" and
  // "", and the name should still be "api".
  std::vector<stdfs::path> parts;
  for (const auto& c : p)
    if (!c.empty()) parts.push_back(c);
  // "api/.vesk/graph" has three parts and is cut to "api". A bare ".vesk/graph" is cut to nothing,
  // which gives no name and sends `member_name` to the canonical path.
  if (parts.size() >= 2 && parts[parts.size() - 2] == ".vesk" && parts.back() == "graph") parts.resize(parts.size() - 2);
  if (parts.empty()) return std::nullopt;
  const stdfs::path& last = parts.back();
  // These components name a place only relative to something else, or the root itself, so they
  // cannot serve as a name.
  if (last == "." || last == ".." || last == "/" || last.has_root_name()) return std::nullopt;
  return vesk_code_domain::path_text::lossy(last);
}

// The member name of a graph directory: its last plain component (a trailing
// ".vesk/graph" dropped; the canonical path's when the path has none), each
// character outside [A-Za-z0-9._-] made "_", leading dots dropped.
std::string member_name(const std::string& dir) {
  std::optional<std::string> name = last_name(dir);
  if (!name) {
    // With the error code form, a directory that does not exist raises nothing here; the name then
    // stays unset and the result is an empty string.
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(dir, ec);
    if (!ec) name = last_name(canonical);
  }
  if (!name) return {};
  std::string out;
  for (std::size_t i = 0; i < name->size();) {
    unsigned char c = static_cast<unsigned char>((*name)[i]);
    // Steps by whole UTF-8 characters, so a character of several bytes becomes one "_" and not one
    // per byte: "é" has two bytes and gives a single "_", and "my app" gives "my_app".
    std::size_t n = vesk_core::utf8::seq_len(c);
    bool ok = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_');
    out += ok ? static_cast<char>(c) : '_';
    i += n;
  }
  // Dots are dropped after the replacement: ".config" becomes "config", and a name made of dots
  // alone becomes empty.
  std::size_t dots = 0;
  while (dots < out.size() && out[dots] == '.') ++dots;
  return out.substr(dots);
}

// Names the members, merges them under HostInterrupts, writes the merge when `out` is given and
// only then moves it into a PyGraph. If the write fails, ValueError is raised and no graph is
// returned, although the merge itself succeeded.
PyObject* merge_gmaps(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("merge_gmaps", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"dirs"}, {"out", false}};
    PyObject* in[2];
    if (!args::unpack("merge_gmaps", a, kw, params, in)) return nullptr;
    std::vector<std::string> dirs;
    std::optional<std::string> out;
    if (!args::to_path_list(in[0], "dirs", dirs)) return nullptr;
    if (!args::to_opt_path(in[1], "out", out)) return nullptr;
    std::vector<persist::MergeMember> members;
    members.reserve(dirs.size());
    // Keeps the caller's order. Names are not made unique here: "a/api" and "b/api" both give
    // "api", and the path goes along with each.
    for (const auto& d : dirs) members.push_back({persist::MergeMember::Kind::GraphDir, member_name(d), d});
    const HostInterrupts interrupts;
    auto merged = persist::merge_layouts(members);
    // Checked before `merged.error()` is used, so that an interrupted merge ends with the host's
    // exception and not with a ValueError.
    if (interrupts.interrupted()) return nullptr;
    if (!merged) {
      raise(PyExc_ValueError, fmt::format("merge_gmaps: {}", merged.error()));
      return nullptr;
    }
    // Has to come before the moves below: `persist_merge` reads the whole merge, whose graph and
    // labels are emptied into the GraphState afterwards.
    if (out) {
      auto written = persist::persist_merge(*merged, *out, "py");
      if (!written) {
        raise(PyExc_ValueError, fmt::format("merge_gmaps: {}", written.error()));
        return nullptr;
      }
    }
    auto& r = merged->result;
    auto state = std::make_unique<GraphState>(std::move(r.graph), std::move(r.parse_errors),
                                              std::move(r.repo_labels), std::move(r.repo_roots), true);
    // Taken from the merge itself, outside `result`, so it is still valid after the moves. A later
    // `save_to` of the merged graph dates its manifest by it.
    state->sources_read_at = merged->sources_read_at;
    return make_pygraph(std::move(state));
  });
}

// The cast through `void (*)()` fits the three-parameter function into the two-parameter slot;
// METH_KEYWORDS makes CPython call it with all three.
PyMethodDef merge_functions[] = {
    {"merge_gmaps", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(merge_gmaps)),
     METH_VARARGS | METH_KEYWORDS,
     "merge_gmaps(dirs, out=None)\n--\n\n"
     "Merges the stored graph directories dirs (a sequence of paths, in order) into one PyGraph: each member's "
     "pass changes are undone, the cross-repository resolvers and passes run again over the union and the "
     "repository labels are recomputed. Members are named after their directories (api/.vesk/graph is api). "
     "With out the merge is also written there as a layout recording its members. A member whose sources "
     "changed since it was saved is refused as load_from_gmap(dir, rebuild=False) refuses it. Returns a PyGraph. "
     "Raises ValueError \"merge_gmaps: ...\" when a member cannot be loaded or out cannot be written."},
};

int register_merge_functions(PyObject* module) { return add_functions(module, merge_functions); }

constexpr ModuleFns merge_module{"merge", register_merge_functions};
// Its construction at load time is what links `merge_gmaps` to the module's start-up; the function
// is local to this file and is not named elsewhere.
const ModuleRegistration merge_module_registration(merge_module);

}  // namespace

}  // namespace vesk_py

// The binding module "contract_breaks": whether the working tree's change
// against a git revision broke a contract or left a client without its provider.
#include <string>
#include <vector>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/engine/contracts/contract_breaks.h"

namespace vesk_py {
namespace {

PyObject* contract_breaks_vs_rev(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("contract_breaks_vs_rev", [&]() -> PyObject* {
    // Only repo_path is required. The conversions below index the slots by this order, and the
    // array holds exactly one slot for each entry.
    static constexpr args::Param params[] = {
        {"repo_path"}, {"base", false}, {"avro", false}, {"breaking_only", false}, {"with_repos", false}};
    PyObject* in[5];
    if (!args::unpack("contract_breaks_vs_rev", a, kw, params, in)) return nullptr;
    // An omitted base leaves "HEAD" in place, so the comparison is then against the last commit; a
    // given one is passed through to_rev first.
    std::string repo, base = "HEAD";
    vesk_engine::contracts::BreaksArgs opts;
    std::vector<std::string> clients;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (in[1] != nullptr && !args::to_rev(in[1], "base", base)) return nullptr;
    // Only the conversion to text happens here. Whether the text names a known mode is decided by
    // check_mode once all slots are converted, so an omitted avro has its default checked in the
    // same way.
    if (in[2] != nullptr && !args::to_str(in[2], "avro", opts.avro)) return nullptr;
    if (in[3] != nullptr && !args::to_bool(in[3], "breaking_only", opts.breaking_only)) return nullptr;
    // The documented default is None, so this slot is tested with absent instead of a bare
    // comparison with null. When it is absent, clients stays empty and is passed to the engine
    // like that.
    if (!args::absent(in[4]) && !args::to_path_list(in[4], "with_repos", clients)) return nullptr;
    // The mode is checked before git or a build runs.
    if (auto ok = vesk_engine::contracts::check_mode(opts.avro); !ok) {
      // The message of check_mode is raised unchanged as ValueError, the same exception type an
      // engine failure gets further down.
      raise(PyExc_ValueError, ok.error());
      return nullptr;
    }
    // The lambda borrows repo, base, clients and opts by reference, so it must not run after this
    // function has returned. All four are fully set by now and are not modified afterwards.
    auto answer =
        watched([&] { return vesk_engine::contracts::contract_breaks_vs_rev_with(repo, base, clients, opts); });
    // An empty outer result comes from watched and returns null directly. Otherwise
    // convert::answer looks at the engine's outcome, raising ValueError for a failure or
    // converting the record's JSON text.
    return answer ? convert::answer(*answer) : nullptr;
  });
}

// VESK_BASE_PARSE_ERRORS_DOC expands to a string literal that is joined to its neighbours at
// compile time, so the literal after it begins with a space to keep the sentences apart.
PyMethodDef contract_breaks_functions[] = {
    {"contract_breaks_vs_rev", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(contract_breaks_vs_rev)),
     METH_VARARGS | METH_KEYWORDS,
     "contract_breaks_vs_rev(repo_path, base=\"HEAD\", avro=\"backward\", breaking_only=False, with_repos=None)\n--\n\n"
     "Whether the working tree of repo_path, changed against the git revision base, broke a contract or left a client "
     "without its provider. Both sides are built (parse caches saved, no graph written); with with_repos the "
     "provider is built at both sides beside those client repositories. Returns {base, schemas, "
     "orphaned_clients, breaking, base_parse_errors, absence}: schemas rows {kind (message, enum, service, "
     "operation, channel), key, format, "
     "before, after, status (breaking, unknown, compatible), change (modified, moved, removed, added), tier, "
     "note, changes; left_out after a note \"truncated\": the entries the cut left out}; orphaned_clients rows {client_qname, file, line, category, target_qname, reason "
     "(target_removed, pairing_lost), tier}; breaking counts breaking rows and orphaned clients, whatever "
     "breaking_only keeps; absence says why nothing is listed. A protobuf field removed without reserving its "
     "number, or renamed (its JSON name changes), breaks; one removed with its number reserved does not. A "
     "protobuf enum value removed (unless its number and name are both reserved), renumbered or renamed, a "
     "reserved entry taken away, a service or rpc removed, or an rpc's request or response type or streaming "
     "changed breaks; an added value or rpc does not. avro is backward, forward or full. "
     VESK_BASE_PARSE_ERRORS_DOC " Raises ValueError "
     "for another avro mode, a path that is not a directory, a revision that does not resolve, or a failed "
     "git run or build."},
};

// The module object exists only when the extension is being set up, so the table is wrapped in a
// function that can be called with it then, and the static registration below stores that
// function.
int register_contract_breaks_functions(PyObject* module) { return add_functions(module, contract_breaks_functions); }
constexpr ModuleFns contract_breaks_module{"contract_breaks", register_contract_breaks_functions};
const ModuleRegistration contract_breaks_module_registration(contract_breaks_module);

}  // namespace
}  // namespace vesk_py

// The module's start-up: the one exported initialiser and the multi-phase
// module definition whose one slot is the execution step (run_startup).
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

#include "errors.h"
#include "python.h"
#include "registration.h"

namespace vesk_py {

namespace {

int exec_module(PyObject* module) {
  try {
    return run_startup(module);
  } catch (const std::exception& e) {
    raise_internal("vesk_py", e.what());
  } catch (...) {
    raise_internal("vesk_py", "unknown exception");
  }
  return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// The loaded object holding `data` (an address of its code): its read-only
// segments are advised; other objects are passed over.
int advise_segments_of(dl_phdr_info* info, std::size_t, void* data) {
  const auto inside = reinterpret_cast<std::uintptr_t>(data);
  bool own = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && !own; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t at = info->dlpi_addr + ph.p_vaddr;
    own = ph.p_type == PT_LOAD && inside >= at && inside - at < ph.p_memsz;
  }
  if (!own) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 || ph.p_memsz == 0) continue;
    const std::uintptr_t from = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    const std::uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
    // Advice only: a kernel without huge pages leaves the mapping as it is.
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  return 1;
}

// The module's code and constants lie in its file's read-only segments, which
// the link starts on 2 MiB boundaries of both the file and the address space
// (binding/CMakeLists.txt). Asked for huge pages before anything else of the
// module runs, those of their pages not yet cached come in from the file as
// 2 MiB blocks, and a block cached so is mapped by one fault in every process
// that maps the module afterwards: on a virtual machine that fills its page
// tables behind the guest's, each small page's first touch costs several
// microseconds, and a small rebuild first touches some 700 of the module's
// pages. Runs as the module's first constructor (declared once, with its
// attributes: a declaration before without them drops the priority); it lies
// with the start-up code at the end of the module's code, which no build runs.
[[gnu::constructor(101), gnu::cold]] void advise_own_segments() {
  dl_iterate_phdr(advise_segments_of, reinterpret_cast<void*>(&advise_own_segments));
}

// What help(vesk_py) shows first: how to make a graph, where the questions
// are, and the conventions every call shares.
constexpr char module_doc[] =
    "vesk: builds a graph of the code of one or more repositories and answers questions about it.\n"
    "\n"
    "Make a graph (each returns a PyGraph):\n"
    "    generate(repo_path)          one repository\n"
    "    generate_many(repo_paths)    several, with the links between them\n"
    "    load_from_gmap(dir)          a stored graph (rebuilt when its sources changed)\n"
    "    merge_gmaps(dirs)            stored graphs joined into one\n"
    "help(vesk_py.PyGraph) lists the questions a graph answers: find, blast_radius, tests_for, pack,\n"
    "service_map, serves, check, gaps and more. graph_delta, review_vs_rev, tests_for_rev and the other\n"
    "*_vs_rev calls compare the working tree of a git repository with a revision.\n"
    "\n"
    "Every argument is positional or keyword. A value of the wrong type raises TypeError naming the\n"
    "argument, a count past the top of its range OverflowError; a failed build, a bad value (a negative\n"
    "count or id too) or a revision that does not resolve raises ValueError; Ctrl-C raises\n"
    "KeyboardInterrupt. A question without an answer is no\n"
    "error: its rows are empty and its absence says why. An absence's tier is FACT only when nothing the\n"
    "build saw may belie it: no callers or no tests of a node is HEURISTIC when call sites the build\n"
    "could not bind name the node or a node its walk passed (or, for a method, calls bound to a method\n"
    "it overrides), listed in absence.possible {caller, repo, file, line, callee, receiver, bound_to,\n"
    "via, reason, text}, the likelier first (a caller using the node's type, a file importing its\n"
    "module), then the lines of the repository that write one of their names where the build read no\n"
    "use of it (reason \"mention\", the line in text), the first 10 (possible_rest counts the others);\n"
    "a graph whose sources are no longer on disk gives no FACT. A path argument takes a str or an os.PathLike; a path or revision holding a NUL raises\n"
    "ValueError before anything is read or written.\n"
    "\n"
    "Every build writes one-line diagnostics straight to file descriptor 2 (standard error), which\n"
    "contextlib.redirect_stderr does not catch: point the descriptor elsewhere (os.dup2) to keep them\n"
    "out of a program's output.\n"
    "\n"
    "__version__ is the engine's release, as version() gives it; build_stamp() tells builds apart.";

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vesk_py",
    module_doc,
    0,
    nullptr,  // every function is added by the execution step
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vesk_py

PyMODINIT_FUNC PyInit_vesk_py(void) { return PyModuleDef_Init(&vesk_py::module_def); }

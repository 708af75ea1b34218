// The binding module "pages": the page flows of the front ends.
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/diag.h"
#include "vesk/engine/services/pages.h"

namespace vesk_py {

namespace {

// The flow is computed afresh from the held graph on each call. METH_NOARGS means that the second
// parameter carries nothing, so it is left unnamed.
PyObject* page_flow(PyObject* self, PyObject*) {
  return guarded("PyGraph.page_flow", [&] {
    return with_graph(self, [](GraphState& s) {
      // The repository count goes only into the diagnostic line and does not appear in the
      // returned record.
      const std::size_t repos = distinct_repos(s.graph);
      const auto flow = vesk_engine::pages::page_flow(s.graph);
      // The line is written before the conversion, so it appears even if building the host object
      // then fails.
      vesk_core::diag::diag_line(flow.marker(SURFACE_LABEL, repos));
      return convert::to_py(flow.to_json());
    });
  });
}

PyMethodDef pages_methods[] = {
    {"page_flow", page_flow, METH_NOARGS,
     "page_flow($self)\n--\n\n"
     "The page graph of the front ends. Returns {pages, links, dead, unlinked}. pages: {path, route_qname, handler, "
     "handler_file, handler_line, redirect_to, catchall, inbound_links} per navigation route; links: {from_qname, "
     "from_file, from_line, to_path, confidence} per navigation link from code to a page; dead: {from_qname, "
     "from_file, from_line, link, absorbed_by} per navigation target that leads to no page and no server route "
     "(absorbed_by names the root catch-all page that would catch it); unlinked: the pages nothing links to. "
     "Raises no error of its own."},
};

constexpr MethodBlock pages_block{"pages", pages_methods};
// This static object links the block into the registration list when it is constructed, and it
// stores the block's address.
const MethodBlockRegistration pages_block_registration(pages_block);

}  // namespace

}  // namespace vesk_py

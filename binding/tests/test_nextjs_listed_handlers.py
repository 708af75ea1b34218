"""Next.js API route handlers exported under another name, built whole: a
method exported through a list (`export { handler as GET }`) or from another
module (`export { GET } from "./impl"`, `export { list as GET } from ...`)
is a route handled by what the code names there, and a wrapper handed an
imported function is handled by the imported declaration."""

import unittest

from built_services import OneTree
from stderr_capture import captured_stderr

APP = {
    "package.json": '{"name": "shop", "dependencies": {"next": "14.0.0", "next-auth": "4.0.0"}}\n',
    "lib/items.ts": """export async function listItems() { return []; }
export function withAuth(h: any) { return h; }
""",
    "lib/things.ts": """export async function list(req: Request) { return Response.json([]); }
export async function create(req: Request) { return Response.json({}); }
""",
    # a wrapper's variable exported under two methods
    "app/api/auth/route.ts": """import NextAuth from "next-auth";
const options = { providers: [] };
const handler = NextAuth(options);
export { handler as GET, handler as POST };
""",
    # a method re-exported from another module, as is and renamed
    "app/api/items/route.ts": """export { GET } from "./impl";
""",
    "app/api/items/impl.ts": """import { listItems } from "../../../lib/items";
export async function GET(req: Request) { return Response.json(await listItems()); }
""",
    "app/api/things/route.ts": """export { list as GET, create as POST } from "../../../lib/things";
""",
    # a local function, and a wrapper of an imported one, listed
    "app/api/local/route.ts": """async function list(req: Request) { return Response.json([]); }
// export { nothing as PUT };
export { list as GET };
""",
    "app/api/secure/route.ts": """import { listItems, withAuth } from "../../../lib/items";
const guarded = withAuth(listItems);
export { guarded as GET };
""",
    # default exports wrapping an imported function
    "pages/api/wrapped.ts": """import { listItems, withAuth } from "../../lib/items";
export default withAuth(listItems);
""",
    "pages/api/outside.ts": """import { withAuth } from "../../lib/items";
import { helper } from "some-package";
export default withAuth(helper);
""",
    "web/client.ts": """export async function loadThings() { return fetch("/api/things"); }
""",
}

# route -> its handlers (qualified names)
HANDLERS = {
    # what NextAuth makes of its options is no code of the repository
    "GET /api/auth": [],
    "POST /api/auth": [],
    "GET /api/items": ["app::api::items::impl::GET"],
    "GET /api/things": ["lib::things::list"],
    "POST /api/things": ["lib::things::create"],
    "GET /api/local": ["app::api::local::route::list"],
    "GET /api/secure": ["lib::items::listItems"],
    "ANY /api/wrapped": ["lib::items::listItems"],
    "ANY /api/outside": [],
}


class NextListedHandlers(OneTree):
    FILES = APP

    def test_each_route_is_handled_by_what_its_export_names(self):
        self.assert_routes_handled(HANDLERS)

    def test_a_change_to_a_re_exported_handler_reaches_the_client(self):
        with captured_stderr():
            back = self.built.graph.blast_radius(["lib::things::list"], direction="backward")
        rows = {r["qname"] for r in back["results"]}
        self.assertIn("GET /api/things", rows)
        self.assertIn("web::client::loadThings", rows)


if __name__ == "__main__":
    unittest.main()

"""Next.js API routes built whole: the default export of a pages/api file
and the method functions of an app/api route file are the route's handlers,
so serves, blast_radius and cross_stack_trace cross from a client's fetch
through the route into the code that answers it."""

import unittest

from built_services import OneTree
from stderr_capture import captured_stderr

APP = {
    "package.json": '{"name": "shop", "dependencies": {"next": "14.0.0"}}\n',
    "lib/items.ts": """export async function listItems() { return []; }
export function getThing() { return {}; }
export function withAuth(h: any) { return h; }
export default async function shared(req: any, res: any) { res.json({}); }
""",
    "pages/api/items/index.ts": """import type { NextApiRequest, NextApiResponse } from "next";
import { listItems } from "../../../lib/items";

// export default function notThis() {}
export default async function handler(req: NextApiRequest, res: NextApiResponse) {
  res.json(await listItems());
}
""",
    "pages/api/items/[id].ts": """const one = async (req: any, res: any) => { res.json({}); };
export default one;
""",
    "pages/api/anon/index.js": """export default async (req, res) => { res.json(load()); };
function load() { return 1; }
""",
    "pages/api/anon/plain.js": """export default function (req, res) { res.json(load()); }
function load() { return 1; }
""",
    "pages/api/secure.ts": """import { withAuth } from "../../lib/items";
async function secured(req: any, res: any) { res.json({}); }
export default withAuth(secured);
""",
    "pages/api/shared.ts": """import shared from "../../lib/items";
export default shared;
""",
    "pages/api/nothing.ts": """export const config = { api: { bodyParser: false } };
""",
    "src/app/api/things/[id]/route.ts": """import { getThing } from "../../../../../lib/items";
export async function GET(req: Request) { return Response.json(getThing()); }
export const POST = async (req: Request) => { return Response.json({}); };
""",
    "web/client.ts": """export async function loadItems() { return fetch("/api/items"); }
export async function loadThing(id: string) { return fetch(`/api/things/${id}`); }
""",
}

# route -> its handlers (qualified names)
HANDLERS = {
    "ANY /api/items": ["pages::api::items::index::handler"],
    "ANY /api/items/:id": ["pages::api::items::[id]::one"],
    "ANY /api/anon": ["pages::api::anon::index::default"],
    "ANY /api/anon/plain": ["pages::api::anon::plain::default"],
    "ANY /api/secure": ["pages::api::secure::secured"],
    "ANY /api/shared": ["lib::items::shared"],
    "GET /api/things/:id": ["src::app::api::things::[id]::route::GET"],
    "POST /api/things/:id": ["src::app::api::things::[id]::route::POST"],
}


class NextApiHandlers(OneTree):
    FILES = APP

    def test_each_api_route_is_handled_by_what_its_file_exports(self):
        self.assert_routes_handled(HANDLERS, keep=lambda q: q.startswith(("ANY", "GET", "POST")))
        with captured_stderr():
            served = self.built.graph.serves("/api/items")
        self.assertEqual([h["qname"] for r in served["results"] for h in r["handlers"]],
                         ["pages::api::items::index::handler"])

    def test_walks_cross_from_the_client_through_the_route_into_the_handler(self):
        with captured_stderr():
            back = self.built.graph.blast_radius(["lib::items::getThing"], direction="backward")
            trace = self.built.graph.cross_stack_trace("loadItems")
        rows = {r["qname"] for r in back["results"]}
        for qname in ("src::app::api::things::[id]::route::GET", "GET /api/things/:id", "web::client::loadThing"):
            self.assertIn(qname, rows)
        reached = [h["to_qname"] for h in trace["hops"]]
        self.assertIn("pages::api::items::index::handler", reached)
        self.assertIn("lib::items::listItems", reached)


if __name__ == "__main__":
    unittest.main()

"""An overlay [[wrapper]] whose method is an argument (`method_arg`), built
whole: a call that leaves that argument out sends the method the helper's
parameter defaults to (`async function apiCall(path, method = 'get')` makes
`apiCall('/items')` a GET), wherever the helper is defined; a call that
passes the method still sends that one, and a helper with no default leaves
such a call unread."""

import unittest

from test_ts_modules import Case

# Each row: the helper's name, its file (path, text), the calling code (one
# function `load` of a file of its own, in the helper's language) and the
# request the call must be.
ROWS = [
    ("apiCall", ("lib/api.js", "async function apiCall(path, method = 'get') {\n"
                               "  return fetch(path, { method });\n}\nmodule.exports = { apiCall };\n"),
     "const { apiCall } = require('../lib/api');\nfunction load() { return apiCall('/items'); }\n",
     "endpoint:GET:/items"),
    ("apiCall", None, "const { apiCall } = require('../lib/api');\n"
                      "function load() { return apiCall('/items', 'POST'); }\n", "endpoint:POST:/items"),
    ("typedCall", ("lib/typed.ts", "export async function typedCall(path: string, method: string = 'delete') {\n"
                                   "  return fetch(path, { method });\n}\n"),
     "import { typedCall } from '../lib/typed';\nexport function load() { return typedCall('/typed/1'); }\n",
     "endpoint:DELETE:/typed/1"),
    ("arrowCall", ("lib/arrow.ts", "export const arrowCall = async (path: string, method = \"put\") =>\n"
                                   "  fetch(path, { method });\n"),
     "import { arrowCall } from '../lib/arrow';\nexport function load() { return arrowCall('/arrow'); }\n",
     "endpoint:PUT:/arrow"),
    ("api_call", ("lib/client.py", "def api_call(path, method: str = \"PATCH\"):\n    return path, method\n"),
     "from lib.client import api_call\n\ndef load():\n    return api_call(\"/py/items\")\n",
     "endpoint:PATCH:/py/items"),
]

# A helper whose method has no default: a call that leaves it out is no request.
NO_DEFAULT = ("bareCall", ("lib/bare.js", "function bareCall(path, method) { return fetch(path, { method }); }\n"
                                         "module.exports = { bareCall };\n"),
              "const { bareCall } = require('../lib/bare');\nfunction load() { return bareCall('/bare'); }\n")


def files():
    out = {"package.json": '{"name": "front", "version": "1.0.0"}\n', ".vesk/overlay.toml": "version = 1\n"}
    names = []
    for i, (name, helper, code, _) in enumerate(ROWS + [NO_DEFAULT + (None,)]):
        if helper:
            out[helper[0]] = helper[1]
        ext = "py" if name == "api_call" else "ts" if code.startswith("import") else "js"
        out[f"pages/row{i}.{ext}"] = code
        if name not in names:
            names.append(name)
            out[".vesk/overlay.toml"] += (f'\n[[wrapper]]\ncall = "{name}"\nkind = "http"\n'
                                          f"method_arg = 1\npath_arg = 0\n")
    return out


class HelperDefaultMethods(Case):
    """The table of helpers: each row's call is the request the row names,
    from the row's function; the helper without a default sends none."""

    FILES = files()

    def test_every_row_is_its_request(self):
        for i, (name, _, _, endpoint) in enumerate(ROWS):
            with self.subTest(row=i, helper=name):
                self.assertIn(f"pages::row{i}::load", self.repo.callers(endpoint))

    def test_a_helper_without_a_default_sends_nothing(self):
        self.assertEqual([], [b for b in {b for _, b, _ in self.repo.edges} if "/bare" in b])


if __name__ == "__main__":
    unittest.main()

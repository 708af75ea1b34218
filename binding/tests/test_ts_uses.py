"""Uses TypeScript and JavaScript define, seen through whole builds: what the
values at the top of a module declare and call (a function wrapped in a
call is a function, the calls of objects, values and loops are the
module's), CommonJS chains that export a local function, and JSX elements,
which call the component they name.

Each table is one small repository built once; each row is one file whose
use must give its target the caller the row names."""

import unittest

from test_ts_modules import Case

# Each row: a name, the file's extension, its text (`h` is the helper the row
# calls, imported for it), the caller the call of `h` must have ("" for the
# file's module, else a name in the file) and, when the row's use is another
# call, its (target, caller) as names in the forms folder.
TOP_VALUES = [
    ("forwardRef component", "tsx",
     "import React from 'react';\n"
     "export const Button = React.forwardRef((props, ref) => { h(); return null; });", "Button"),
    ("memo of a named function", "tsx",
     "export const Card = memo(function Card(props) { h(); return null; });", "Card"),
    ("memo of forwardRef", "tsx", "export const Both = memo(forwardRef((p, r) => h()));", "Both"),
    ("a method of a value makes no function", "ts", "export const names = ['a'].map((n) => h());", ""),
    ("any call wrapping a function", "ts", "const save = debounce(() => h(), 100);\nsave();", "save"),
    ("default export wrapping a named function", "tsx",
     "export default observer(function Page() { h(); return null; });", "Page"),
    ("arrow in an exported object", "ts", "export const config = { run: () => h() };", ""),
    ("method in a nested object", "ts", "export const config = { nested: { go() { h(); } } };", ""),
    ("default export object", "ts", "export default { setup() { h(); } };", ""),
    ("options passed to a call", "ts", "export default defineComponent({ setup() { h(); } });", ""),
    ("exported call value", "ts", "export const value = h();", ""),
    ("top-level for loop", "ts", "for (const x of [1, 2]) { h(); }", ""),
    ("top-level if and try", "js", "if (ready) { try { h(); } catch (e) {} }", ""),
    ("object method inside a function", "ts", "export function make() { return { run() { h(); } }; }", "make"),
    ("CommonJS chain", "js", "var helper = exports.helper = function (x) { return h(x); };", "helper"),
    ("the chain's function called through exports", "js",
     "var helper = exports.helper = function () {};\nfunction run() { return exports.helper(1); }\nh();", "",
     ("forms::row15::helper", "forms::row15::run")),
    ("the chain's function required elsewhere", "js",
     "const lib = require('./row14');\nfunction use() { return lib.helper(2); }\nh();", "",
     ("forms::row14::helper", "forms::row16::use")),
    ("a wrapped component called from another module", "tsx",
     "import { Button } from './row0';\nexport function App() { return Button({}); }\nh();", "",
     ("forms::row0::Button", "forms::row17::App")),
]


def top_value_files():
    files = {"package.json": '{"name": "forms", "version": "1.0.0"}\n',
             "util.ts": "".join(f"export function h{i}(x?: number) {{ return x; }}\n"
                                for i in range(len(TOP_VALUES)))}
    for i, (_, ext, text, *_) in enumerate(TOP_VALUES):
        head = (f"const {{ h{i}: h }} = require('../util');\n" if ext == "js"
                else f"import {{ h{i} as h }} from '../util';\n")
        files[f"forms/row{i}.{ext}"] = head + text + "\n"
    return files


class TopLevelValues(Case):
    """The table of top-level values: each helper has the row's caller."""

    FILES = top_value_files()

    def test_every_row_gives_its_helper_its_caller(self):
        for i, (name, _, _, caller, *use) in enumerate(TOP_VALUES):
            with self.subTest(form=name):
                want = f"forms::row{i}" + (f"::{caller}" if caller else "")
                self.assertEqual(self.repo.callers(f"util::h{i}"), [want])
                if use:
                    target, by = use[0]
                    self.assertIn(by, self.repo.callers(target))

    def test_wrapped_components_are_functions_not_constants(self):
        for qname in ("forms::row0::Button", "forms::row1::Card", "forms::row2::Both", "forms::row4::save",
                      "forms::row5::Page", "forms::row14::helper"):
            with self.subTest(qname=qname):
                self.assertEqual(self.repo.kind(qname), ["FUNCTION"])
        self.assertEqual(self.repo.kind("forms::row6::config"), ["STATE_VAR"])

    def test_blast_radius_backward_reaches_the_wrapped_component_and_its_user(self):
        self.assertEqual(self.repo.backward("util::h0"), ["forms::row0::Button", "forms::row17::App"])


# Each row: a name, the file's extension, its text, the component it renders
# and the caller that must reach it (names below the uses folder unless the
# name holds "::" already).
JSX = [
    ("self-closing, imported", "tsx",
     "import { Card } from '../components/Card';\nexport function A() { return <Card title=\"x\" />; }",
     "components::Card::Card", "A"),
    ("member of a namespace import", "tsx",
     "import * as Ui from '../components/Card';\nexport const B = () => <Ui.Card/>;", "components::Card::Card", "B"),
    ("with children, through a barrel", "tsx",
     "import { Card } from '../components';\nexport function C() { return <div><Card>text</Card></div>; }",
     "components::Card::Card", "C"),
    ("default import in a .jsx file", "jsx",
     "import ConfirmationDialog from '../components/ConfirmationDialog';\n"
     "export default function Settings() { return <ConfirmationDialog open />; }",
     "components::ConfirmationDialog::ConfirmationDialog", "Settings"),
    ("declared in the file", "tsx", "function Row() { return null; }\nexport function Table() { return <Row/>; }",
     "Row", "Table"),
    ("a wrapped component", "tsx",
     "import { Button } from '../ui';\nexport const Toolbar = memo(() => <Button/>);", "ui::index::Button",
     "Toolbar"),
    ("a class component's render", "jsx",
     "import { Card } from '../components/Card';\nexport class Panel extends Component { render() { return <Card/>; } }",
     "components::Card::Card", "Panel::render"),
]


def jsx_files():
    files = {"package.json": '{"name": "jsx-app", "version": "1.0.0"}\n',
             "components/Card.tsx": "export function Card(props: { title?: string }) { return null; }\n",
             "components/ConfirmationDialog.jsx": "export default function ConfirmationDialog() { return null; }\n",
             "components/index.ts": "export * from './Card';\n",
             "ui/index.tsx": "export const Button = forwardRef((props, ref) => null);\n",
             "uses/settings.test.jsx": "import Settings from './row3';\ntest('settings', () => { render(<Settings />); });\n"}
    for i, (_, ext, text, *_) in enumerate(JSX):
        files[f"uses/row{i}.{ext}"] = text + "\n"
    return files


class JsxElements(Case):
    """The table of JSX forms: each rendered component has the row's caller."""

    FILES = jsx_files()

    def test_every_element_gives_its_component_the_caller(self):
        for i, (name, _, _, target, caller) in enumerate(JSX):
            with self.subTest(form=name):
                if "::" not in target:
                    target = f"uses::row{i}::{target}"
                self.assertIn(f"uses::row{i}::{caller}", self.repo.callers(target))

    def test_who_uses_the_dialog_answers(self):
        dialog = "components::ConfirmationDialog::ConfirmationDialog"
        self.assertEqual(self.repo.callers(dialog), ["uses::row3::Settings"])
        self.assertEqual(self.repo.backward(dialog), ["uses::row3::Settings", "uses::settings.test"])
        self.assertEqual([q for q, _, _ in self.repo.tests(dialog)], ["uses::settings.test"])


if __name__ == "__main__":
    unittest.main()

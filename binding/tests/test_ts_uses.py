"""Uses TypeScript and JavaScript define, seen through whole builds: what the
values at the top of a module declare and call (a function wrapped in a
call is a function, the calls of objects, values and loops are the
module's), CommonJS chains that export a local function, JSX elements,
which call the component they name, and the types the code writes:
`new Foo()` calls Foo's constructor, and a local or parameter the code types
(by `new` or an annotation) binds the calls on it to that class's methods;
`this.m()` binds through the class's bases.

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
    # A function declared in a body is no node: its calls are its function's.
    ("a function declared in a function", "tsx",
     "export function Chat() {\n  async function speak() { await h(); }\n  return null;\n}", "Chat"),
    ("a function declared in a method", "ts",
     "export class Panel { go() { function inner() { return h(); } return inner(); } }", "Panel::go"),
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


# Each row: a name, the file's extension, its text (the models it imports are
# in MODELS), the method or class the row's use reaches and its caller (names
# below the row's module; "" for the module itself).
TYPED = [
    ("new calls the declared constructor", "ts",
     "import { Foo } from '../models/foo';\nexport function make() { return new Foo(1); }",
     "models::foo::Foo::constructor", "make"),
    ("new of a class without one calls the class", "ts",
     "import { Plain } from '../models/plain';\nexport function make() { return new Plain(); }",
     "models::plain::Plain", "make"),
    ("a constant made by new", "ts",
     "import { Foo } from '../models/foo';\nexport function local() { const f = new Foo(1); f.bar(); }",
     "models::foo::Foo::bar", "local"),
    ("an annotated local", "ts",
     "import { Foo } from '../models/foo';\nexport function annotated() { const f: Foo = load(); f.bar(); }",
     "models::foo::Foo::bar", "annotated"),
    ("an annotated parameter", "ts",
     "import { Foo } from '../models/foo';\nexport function param(f: Foo) { f.bar(); }",
     "models::foo::Foo::bar", "param"),
    ("a chained call on new", "ts",
     "import { Foo } from '../models/foo';\nexport function chained() { new Foo(1).bar(); }",
     "models::foo::Foo::bar", "chained"),
    ("a method's parameter", "ts",
     "import { UsersRepository } from '../models/repo';\n"
     "export class Service { create(r: UsersRepository) { r.createUser(); } }",
     "models::repo::UsersRepository::createUser", "Service::create"),
    ("an arrow's parameter, through a barrel", "ts",
     "import { UsersRepository } from '../models';\n"
     "export const handler = (repo: UsersRepository | undefined) => repo.createUser();",
     "models::repo::UsersRepository::createUser", "handler"),
    ("a callback's parameter", "ts",
     "import { Foo } from '../models/foo';\nexport function each(list: Foo[]) { list.forEach((f: Foo) => f.bar()); }",
     "models::foo::Foo::bar", "each"),
    ("a required class in JavaScript", "js",
     "const { Foo } = require('../models/foo');\nfunction js() { const f = new Foo(1); f.bar(); }\nmodule.exports = js;",
     "models::foo::Foo::bar", "js"),
    ("a module's constant", "ts",
     "import { Foo } from '../models/foo';\nconst f = new Foo(1);\nf.bar();", "models::foo::Foo::bar", ""),
    ("a non-null assertion", "ts",
     "import { Foo } from '../models/foo';\nexport function asserted(f: Foo | undefined) { return f!.bar(); }",
     "models::foo::Foo::bar", "asserted"),
    ("a read-only field made by new", "ts",
     "import { Foo } from '../models/foo';\n"
     "export class K { private readonly foo = new Foo(1); go() { return this.foo.bar(); } }",
     "models::foo::Foo::bar", "K::go"),
    ("a field made by new, asserted", "ts",
     "import { Foo } from '../models/foo';\nexport class K2 { foo = new Foo(1); go() { this.foo!.bar(); } }",
     "models::foo::Foo::bar", "K2::go"),
    ("a field's stated type", "ts",
     "import { UsersRepository } from '../models/repo';\n"
     "export class K3 { private repo: UsersRepository; go() { this.repo.createUser(); } }",
     "models::repo::UsersRepository::createUser", "K3::go"),
    ("a constructor's parameter property", "ts",
     "import { UsersRepository } from '../models/repo';\n"
     "export class K4 { constructor(private readonly repo: UsersRepository) {} go() { this.repo?.createUser(); } }",
     "models::repo::UsersRepository::createUser", "K4::go"),
    ("a parameter typed by an interface", "ts",
     "import { IStore } from '../models/store';\nexport function viaInterface(s: IStore) { return s.load('k'); }",
     "models::store::IStore::load", "viaInterface"),
    ("a parameter property typed by an interface", "ts",
     "import { IStore } from '../models/store';\n"
     "export class K5 { constructor(private readonly store: IStore) {} go() { this.store!.load('k'); } }",
     "models::store::IStore::load", "K5::go"),
]

# Uses whose type the code does not write: each row's function calls bar but
# must not be bound to Foo's.
UNTYPED = [
    ("inferred from a return value", "import { makeFoo } from '../models/foo';\n"
                                     "export function inferred() { const f = makeFoo(); f.bar(); }"),
    ("a variable given another value", "import { Foo } from '../models/foo';\n"
                                       "export function reassigned(o) { let f = new Foo(1); f = o; f.bar(); }"),
    ("two types for one name", "import { Foo } from '../models/foo';\nimport { Plain } from '../models/plain';\n"
                               "export function twice(c) { if (c) { const f = new Foo(1); } else "
                               "{ const f = new Plain(); f.bar(); } }"),
    # A JavaScript field may be given any other value.
    ("a JavaScript field made by new", "const { Foo } = require('../models/foo');\n"
                                       "class J { foo = new Foo(1); go() { this.foo.bar(); } }\nmodule.exports = J;",
     "js"),
]

MODELS = {
    "models/foo.ts": "export class Foo { constructor(n: number) {} bar() {} }\n"
                     "export function makeFoo() { return new Foo(0); }\n",
    "models/plain.ts": "export class Plain { run() {} }\n",
    "models/repo.ts": "export class UsersRepository { createUser() {} }\n",
    "models/index.ts": "export * from './repo';\n",
    "models/store.ts": "export interface IStore {\n  load(key: string): string;\n  load(key: number): string;\n"
                       "  size: number;\n}\n"
                       "export class MemoryStore implements IStore { size = 0; load(key) { return ''; } }\n",
}


def typed_files():
    files = {"package.json": '{"name": "typed", "version": "1.0.0"}\n', **MODELS}
    for i, (_, ext, text, *_) in enumerate(TYPED):
        files[f"typed/row{i}.{ext}"] = text + "\n"
    for i, (_, text, *ext) in enumerate(UNTYPED):
        files[f"untyped/row{i}.{ext[0] if ext else 'ts'}"] = text + "\n"
    return files


class TypedReceivers(Case):
    """The tables of typed uses: each typed row reaches its target, no untyped
    row reaches Foo's bar."""

    FILES = typed_files()

    def test_every_typed_use_reaches_its_target(self):
        for i, (name, _, _, target, caller) in enumerate(TYPED):
            with self.subTest(form=name):
                self.assertIn(f"typed::row{i}" + (f"::{caller}" if caller else ""), self.repo.callers(target))

    def test_no_untyped_use_is_bound(self):
        bar = self.repo.callers("models::foo::Foo::bar")
        for i, (name, *_) in enumerate(UNTYPED):
            with self.subTest(form=name):
                self.assertEqual([c for c in bar if c.startswith(f"untyped::row{i}")], [])

    def test_the_constructor_and_the_method_know_their_callers(self):
        self.assertEqual(self.repo.callers("models::foo::Foo::constructor"),
                         ["models::foo::makeFoo", "typed::row0::make", "typed::row10", "typed::row2::local",
                          "typed::row5::chained", "typed::row9::js", "untyped::row1::reassigned",
                          "untyped::row2::twice"])
        self.assertEqual(self.repo.backward("models::repo::UsersRepository::createUser"),
                         ["typed::row14::K3::go", "typed::row15::K4::go", "typed::row6::Service::create",
                          "typed::row7::handler"])

    def test_an_interface_method_is_one_node_its_implementor_reaches(self):
        kids = sorted(n["qname"] for n in self.repo.nodes.values() if n["qname"].startswith("models::store::IStore::"))
        self.assertEqual(kids, ["models::store::IStore::load"])
        self.assertEqual(self.repo.backward("models::store::MemoryStore::load"),
                         ["models::store::IStore::load", "typed::row16::viaInterface", "typed::row17::K5::go"])


# Each row: a name, the file (its text; the bases are in BASES), the method a
# `this` call in it reaches and its caller (below the row's module).
INHERITED = [
    ("a base imported by name", "ts", "import { Base } from '../bases/base';\n"
                                      "export class A extends Base { run() { this.helper(); } }",
     "bases::base::Base::helper", "A::run"),
    ("a base's base through a barrel", "ts", "import { Mid } from '../bases';\n"
                                             "export class B extends Mid { run() { this.helper(); this.mid(); } }",
     "bases::base::Base::helper", "B::run"),
    ("the nearest definer first", "ts", "import { Mid } from '../bases';\n"
                                        "export class C extends Mid { run() { this.log(); } }",
     "bases::base::Mid::log", "C::run"),
    ("a default-exported generic base", "ts", "import Store from '../bases/store';\n"
                                              "export class D extends Store<User> { load() { this.fetchAll(); } }",
     "bases::store::Store::fetchAll", "D::load"),
    ("an arrow field's this", "ts", "import { Base } from '../bases/base';\n"
                                    "export class E extends Base { run = () => { this.helper(); }; }",
     "bases::base::Base::helper", "E::run"),
    ("a static method's this", "ts", "import { Base } from '../bases/base';\n"
                                     "export class F extends Base { static make() { return this.build(); } }",
     "bases::base::Base::build", "F::make"),
    ("a required base in JavaScript", "js", "const { Base } = require('../bases/base');\n"
                                            "class G extends Base { run() { this.helper(); } }\nmodule.exports = G;",
     "bases::base::Base::helper", "G::run"),
    ("a namespace's member as the base", "ts", "import * as b from '../bases/base';\n"
                                               "export class H extends b.Base { run() { this.helper(); } }",
     "bases::base::Base::helper", "H::run"),
]

BASES = {
    "bases/base.ts": "export class Base { helper() {} log() {} static build() {} }\n"
                     "export class Mid extends Base { mid() {} log() {} }\n",
    "bases/index.ts": "export * from './base';\n",
    "bases/store.ts": "export default abstract class Store<T> { fetchAll() {} }\n",
}


class InheritedThisCalls(Case):
    """The table of this-calls reaching a method a base declares."""

    FILES = {"package.json": '{"name": "bases", "version": "1.0.0"}\n', **BASES,
             **{f"uses/row{i}.{ext}": text + "\n" for i, (_, ext, text, *_) in enumerate(INHERITED)}}

    def test_every_this_call_reaches_the_nearest_base_that_declares_it(self):
        for i, (name, _, _, target, caller) in enumerate(INHERITED):
            with self.subTest(form=name):
                self.assertIn(f"uses::row{i}::{caller}", self.repo.callers(target))
        self.assertNotIn("uses::row2::C::run", self.repo.callers("bases::base::Base::log"))



# Receivers typed through the fields of typed values, and the classes a class
# implements. Each row: a name, the file's text (the models it imports are in
# CONTRACTS), the method the row's call reaches and its caller (below the
# row's module). A field's type is read in the file that declares the field.
FIELD_CHAINS = [
    ("a field of an annotated local", "import { ClientApi } from '../api/client';\n"
                                      "export function talk() { const api: ClientApi = getApi(); api.llm.chat('x'); }",
     "api::llm::LLMApi::chat", "talk"),
    ("a field of a local made by new", "import { ClientApi } from '../api/client';\n"
                                       "export function sync() { const api = new ClientApi(); api.backend.send(); }",
     "api::backend::Backend::send", "sync"),
    ("a field of a parameter, optionally", "import { ClientApi } from '../api/client';\n"
                                           "export const ask = (api: ClientApi) => api.llm?.models();",
     "api::llm::LLMApi::models", "ask"),
    ("a field of a typed field", "import { ClientApi } from '../api/client';\n"
                                 "export class Page { private client: ClientApi; go() { this.client.backend.send(); } }",
     "api::backend::Backend::send", "Page::go"),
    ("a field of a parameter property", "import { ClientApi } from '../api/client';\n"
                                        "export class Panel { constructor(private readonly c: ClientApi) {}\n"
                                        "  go() { this.c.llm!.chat('x'); } }",
     "api::llm::LLMApi::chat", "Panel::go"),
    ("two fields deep, each typed in its own file", "import { ClientApi } from '../api/client';\n"
                                                    "export function deep(api: ClientApi) { api.holder.backend.send(); }",
     "api::backend::Backend::send", "deep"),
    ("useRef's current", "import { useRef } from 'react';\nimport { Editor } from '../api/editor';\n"
                         "export function Form() { const r = useRef<Editor>(null); r.current.focus(); return null; }",
     "api::editor::Editor::focus", "Form"),
    ("React.useRef's current, optionally", "import React from 'react';\nimport { Editor } from '../api/editor';\n"
                                           "export function Box() { const r = React.useRef<Editor | null>(null);\n"
                                           "  r.current?.focus(); return null; }",
     "api::editor::Editor::focus", "Box"),
]

# Chains whose types the code does not write or the file does not see: each
# row's function calls `send` or `focus` and must bind to neither.
UNTYPED_CHAINS = [
    ("a field of an untyped parameter", "export function loose(api) { api.backend.send(); }"),
    ("a type the file does not import", "export function unseen(api: ClientApi) { api.backend.send(); }"),
    ("a field the class does not type", "import { ClientApi } from '../api/client';\n"
                                        "export function other(api: ClientApi) { api.spare.send(); }"),
    ("useRef without a type", "import { useRef } from 'react';\n"
                              "export function NoType() { const r = useRef(null); r.current.focus(); return null; }"),
    ("a useRef that is not React's", "import { useRef } from '../lib/refs';\nimport { Editor } from '../api/editor';\n"
                                     "export function Mine() { const r = useRef<Editor>(null); r.current.focus(); }"),
]

CONTRACTS = {
    "api/llm.ts": "export abstract class LLMApi {\n  abstract chat(o: string): void;\n  models() { return []; }\n}\n",
    "api/backend.ts": "export class Backend { send() {} }\n",
    "api/holder.ts": "import { Backend } from './backend';\nexport class Holder { backend: Backend; }\n",
    "api/client.ts": "import { LLMApi } from './llm';\nimport { Backend } from './backend';\n"
                     "import { Holder } from './holder';\n"
                     "export class ClientApi {\n  public llm: LLMApi;\n  backend: Backend;\n  holder: Holder;\n"
                     "  spare = makeSpare();\n}\n",
    "api/editor.ts": "export class Editor { focus() {} }\n",
    # A Backend of another file, which ClientApi's field does not name.
    "other/backend.ts": "export class Backend { send() {} }\n",
    "lib/refs.ts": "export function useRef<T>(v: T) { return { current: v }; }\n",
    "providers/openai.ts": "import { LLMApi } from '../api/llm';\n"
                           "export class OpenAiApi implements LLMApi { chat(o: string) {} models() { return []; }\n"
                           "  extra() {} }\n",
    "providers/fake.ts": "import { Backend } from '../api/backend';\n"
                         "export class FakeBackend implements Backend { send() {} }\n",
}


def chain_files():
    files = {"package.json": '{"name": "chains", "dependencies": {"react": "18"}}\n', **CONTRACTS}
    for i, (_, text, *_) in enumerate(FIELD_CHAINS):
        files[f"typed/row{i}.tsx"] = text + "\n"
    for i, (_, text) in enumerate(UNTYPED_CHAINS):
        # Each untyped row sees the other file's Backend too, so a bare name
        # across files would find one.
        files[f"untyped/row{i}.tsx"] = "import { Backend as B2 } from '../other/backend';\n" + text + "\n"
    return files


class FieldChainsAndClassContracts(Case):
    """The tables of field chains, and a class implementing a class: each
    typed row reaches its method, no untyped one does, and a call on the
    contract's type reaches the implementor backwards."""

    FILES = chain_files()

    def test_every_chain_reaches_its_method(self):
        for i, (name, _, target, caller) in enumerate(FIELD_CHAINS):
            with self.subTest(form=name):
                self.assertIn(f"typed::row{i}::{caller}", self.repo.callers(target))

    def test_no_untyped_chain_is_bound(self):
        bound = [c for t in ("api::backend::Backend::send", "other::backend::Backend::send",
                             "api::editor::Editor::focus") for c in self.repo.callers(t)]
        for i, (name, _) in enumerate(UNTYPED_CHAINS):
            with self.subTest(form=name):
                self.assertEqual([c for c in bound if c.startswith(f"untyped::row{i}")], [])
        self.assertEqual(self.repo.callers("other::backend::Backend::send"), [])

    def test_implementing_a_class_links_the_methods_of_one_name(self):
        implements = sorted((a, b) for a, b, c in self.repo.edges if c == "IMPLEMENTS" and "::" in a.split("::", 2)[-1])
        self.assertEqual(implements, [("providers::fake::FakeBackend::send", "api::backend::Backend::send"),
                                      ("providers::openai::OpenAiApi::chat", "api::llm::LLMApi::chat"),
                                      ("providers::openai::OpenAiApi::models", "api::llm::LLMApi::models")])

    def test_blast_radius_backward_from_an_implementor_reaches_the_contract_s_callers(self):
        self.assertEqual(self.repo.backward("providers::openai::OpenAiApi::chat"),
                         ["api::llm::LLMApi::chat", "typed::row0::talk", "typed::row4::Panel::go"])
        self.assertIn("typed::row3::Page::go", self.repo.backward("providers::fake::FakeBackend::send"))


# Route handlers written inline. Each row: a name, the file (its text; `h` is
# the helper the row calls, from lib.js; ROUTER makes `router` and `restrict`
# in the rows that use them, and the app mounts each row's router under
# /api), the route and the handler that handles it: a FUNCTION named by the
# route below the caller that hands it.
ROUTER = ("const express = require('express');\nconst router = express.Router();\n"
          "function restrict(req, res, next) { next(); }\nmodule.exports = router;\n")
INLINE_HANDLERS = [
    ("an async arrow", "js", ROUTER + "router.get('/order/:id', async (req, res) => { res.json(h(req.params.id)); });",
     "GET /api/order/:id", "GET /order/:id"),
    ("a function expression", "js", ROUTER + "router.post('/order', function (req, res) { h(); });",
     "POST /api/order", "POST /order"),
    ("after middleware", "js", ROUTER + "router.delete('/order/:id', restrict, async (req, res) => h());",
     "DELETE /api/order/:id", "DELETE /order/:id"),
    ("the handler on the next line", "js", ROUTER + "router.put('/cart', restrict,\n  (req, res) => {\n    h();\n  });",
     "PUT /api/cart", "PUT /cart"),
    ("in a function handed the app", "js", "module.exports = function (app) { app.get('/x', (req, res) => h()); };",
     "GET /x", "default::GET /x"),
    ("Koa's router", "js", "const Router = require('koa-router');\nconst r = new Router();\n"
                           "r.get('/koa', async (ctx) => { h(); });", "GET /koa", "GET /koa"),
    ("typed parameters", "ts", "import express, { Request, Response } from 'express';\n"
                               "export const api = express.Router();\n"
                               "api.patch('/ts/:id', async (req: Request, res: Response) => h());",
     "PATCH /ts/:id", "PATCH /ts/:id"),
    ("the same route twice", "js", ROUTER + "router.get('/twice', (req, res) => 1);\n"
                                            "router.get('/twice', (req, res) => h());", "GET /api/twice", "GET /twice @7"),
    ("a router mounted under two prefixes", "js", ROUTER + "router.get('/both', (req, res) => h());",
     ("GET /api/both", "GET /v2/both"), "GET /both"),
]

# Calls that hand a function literal but declare no route: each row's helper
# keeps the caller that hands the literal ("" for the row's module).
NO_ROUTE_HANDLERS = [
    ("a request through jQuery", "function load() { $.get('/api/items', function (data) { h(); }); }", "load"),
    ("a request through superagent", "const request = require('superagent');\n"
                                     "request.get('/api/x', function (err, res) { h(); });", ""),
    ("a parameter no file hands a router",
     "module.exports = function (x) { x.get('/never', (req, res) => h()); };", "default"),
]


def inline_handler_files():
    rows = INLINE_HANDLERS + [(name, "js", text) for name, text, _ in NO_ROUTE_HANDLERS]
    files = {"package.json": '{"name": "shop", "dependencies": {"express": "4", "koa-router": "12"},'
                             ' "devDependencies": {"supertest": "6"}}\n',
             "lib.js": "".join(f"exports.h{i} = function () {{}};\n" for i in range(len(rows))),
             "src/app.js": "const express = require('express');\nconst app = express();\n"
                           + "".join(f"app.use('/api', require('./row{i}'));\n" for i in (0, 1, 2, 3, 7, 8))
                           + "app.use('/v2', require('./row8'));\n"
                           + "require('./row4')(app);\nmodule.exports = app;\n",
             "test/order.test.js": "const request = require('supertest');\nconst app = require('../src/app');\n"
                                   "it('gets', () => request(app).get('/api/order/7'));\n"}
    for i, (_, ext, text, *_) in enumerate(rows):
        head = f"import {{ h{i} as h }} from '../lib';\n" if ext == "ts" else f"const {{ h{i}: h }} = require('../lib');\n"
        files[f"src/row{i}.{ext}"] = head + text + "\n"
    return files


class InlineRouteHandlers(Case):
    """The table of inline handlers: each route is handled by a function of its
    own, named by the route, the caller of the helper; a call declaring no
    route leaves the literal's calls to its caller."""

    FILES = inline_handler_files()

    def handlers(self, route):
        return sorted(b for a, b, c in self.repo.edges if a == route and c == "HANDLED_BY")

    def test_every_route_is_handled_by_its_literal_which_calls_the_helper(self):
        for i, (name, _, _, route, handler) in enumerate(INLINE_HANDLERS):
            with self.subTest(form=name):
                qname = f"src::row{i}::{handler}"
                for one in route if isinstance(route, tuple) else (route,):
                    self.assertIn(qname, self.handlers(one))
                self.assertEqual(self.repo.kind(qname), ["FUNCTION"])
                self.assertEqual(self.repo.callers(f"lib::h{i}"), [qname])

    def test_a_literal_declaring_no_route_is_its_callers(self):
        for j, (name, _, caller) in enumerate(NO_ROUTE_HANDLERS):
            i = len(INLINE_HANDLERS) + j
            with self.subTest(form=name):
                self.assertEqual(self.repo.callers(f"lib::h{i}"), [f"src::row{i}" + (f"::{caller}" if caller else "")])
                self.assertEqual([q for q in (n["qname"] for n in self.repo.nodes.values())
                                  if q.startswith(f"src::row{i}::") and " " in q], [])

    def test_a_test_requesting_the_route_reaches_what_its_handler_calls(self):
        self.assertEqual([q for q, _, tier in self.repo.tests("lib::h0") if tier == "derived"], ["test::order.test"])


if __name__ == "__main__":
    unittest.main()

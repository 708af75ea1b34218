"""Declaration shapes the grammars misread, through whole builds: one small
repository per language, built once, and a table of what each file must
yield. Kotlin: annotations before a declaration, a class delegating to an
object; C and C++: an export macro before a class's name (beside other macro
calls) and a macro call as a function's head, one test per test macro; C#:
usings of namespaces from outside the repository; Ruby: attribute writes and
anonymous arguments; Go: new of an expression; Python: overload stubs beside
their implementation, type parameter defaults. Where the code is valid,
parse_errors() is empty; where a declaration cannot be read, its file is
listed there."""

import json
import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet
from test_build import write_repo

KINDS = {str(k): v for k, v in vesk_py.kind_names()}
CATEGORIES = {str(k): v for k, v in vesk_py.category_names()}


class Built:
    """One repository written to a temporary directory and built: its nodes as
    (kind, qname) pairs, its edges as (category, from qname, to qname) and its
    parse errors."""

    def __init__(self, files):
        with tempfile.TemporaryDirectory() as tmp:
            root = write_repo(pathlib.Path(tmp) / "repo", files)
            self.graph, _ = quiet(lambda: vesk_py.generate(root))
        nodes = json.loads(quiet(self.graph.nodes_json)[0])
        qname = {n["id"]: n["qname"] for n in nodes}
        self.ids = {(KINDS[str(n["kind"])], n["qname"]): n["id"] for n in nodes}
        self.nodes = set(self.ids)
        self.edges = {(CATEGORIES[str(e["category"])], qname[e["from"]], qname[e["to"]])
                      for e in json.loads(self.graph.edges_json())}
        self.errors = sorted(self.graph.parse_errors)

    def calls(self):
        return {(f, t) for c, f, t in self.edges if c == "CALLS"}

    def imports_of(self, importer):
        return {t for c, f, t in self.edges if c == "IMPORTS" and f == importer}

    def doc(self, kind, qname):
        cells = dict(self.graph.node_cells(self.ids[(kind, qname)]))
        return cells.get(dict((v, k) for k, v in vesk_py.cell_type_names())["DOC"])


class Shapes:
    """The checks every language's table shares: FILES built once, and each
    file's expected nodes, NODES as [(path, {(kind, qname)})]."""

    FILES = NODES = None

    @classmethod
    def setUpClass(cls):
        cls.built = Built(cls.FILES)

    def test_every_declaration_of_each_shape_is_a_node(self):
        for path, nodes in self.NODES:
            with self.subTest(path=path):
                self.assertEqual(nodes - self.built.nodes, set())


KOTLIN = {
    # Two annotations, a visibility modifier and an empty parameter list: read
    # as an annotated expression when a declaration follows.
    "app/Schedule.kt": """package com.acme.app

@OptIn(ExperimentalMaterialApi::class)
@Composable
private fun ScheduleScreen() {
    loadSessions()
}

@Suppress("unused") @JvmName("agenda")
internal fun AgendaView() = loadSessions()

fun loadSessions() {}
""",
    "app/Api.kt": """package com.acme.api

@RestController
@RequestMapping("/api")
class SessionController {
    @GetMapping("/sessions")
    fun sessions() = listOf<String>()
}

@Serializable
@SerialName("session")
data class Session(val id: String)

fun ping() {}
""",
    "app/Shapes.kt": """package com.acme.shapes

@A @B interface Repo {
    fun all(): List<String>
}

@A @B object Registry {
    fun lookup() = 1
}

@Keep enum class Level { HIGH }

@A @B private val client by lazy { make() }

@A @B const val LIMIT = 10

fun make() = 1
""",
    "app/Documented.kt": """package com.acme.docs

/** Lists the talks of a day. */
@A @B private fun talks() {}

fun day() {}
""",
    # Code that is no Kotlin (a statement at the top level) and a misread
    # declaration with no room before it for the re-read's wrapper: listed.
    "app/Script.kt": 'package com.acme.script\n\nfun start() {}\nprintln("started")\nfun stop() {}\n',
    "app/NoRoom.kt": "@A @B private fun first() {}\nfun second() {}\n",
    # A class delegating an interface to an object (`Ctx by c`): the `{`
    # after the delegate opens the class's body, whatever the supertype list
    # holds around it; two members may share a line.
    "app/Home.kt": """package com.acme.ui

class HomeComponent(c: Ctx) : Screen, Ctx by c { fun onClick() { refresh() } fun refresh() {} }
""",
    "app/Types.kt": """package com.acme.ui

interface Ctx {
    fun ctx()
}

interface Screen

open class Base<T>

interface Store<S>

fun launch() = 1
""",
    # One delegating class per file, as components are written: followed by
    # another declaration, the grammar may read the body as the body.
    "app/Detail.kt": """package com.acme.ui

class DetailComponent(
    componentContext: Ctx,
) : Screen, Ctx by componentContext {
    private val scope = launch()

    fun onBack() {
        close()
    }

    fun close() {}
}
""",
    "app/First.kt": """package com.acme.ui

class FirstComponent(c: Ctx) : Ctx by c, Screen {
    fun first() { second() }
    fun second() {}
}
""",
    "app/StoreComponent.kt": """package com.acme.ui

class StoreComponent(s: Store<Int>) : Base<Int>(), Store<Int> by s {
    fun state() = render()
    fun render() = 1
}
""",
    "app/Made.kt": """package com.acme.ui

class MadeComponent : Screen, Ctx by DefaultCtx() {
    fun made() {
        helper()
    }

    fun helper() {}
}
""",
    "app/Outer.kt": """package com.acme.ui

class OuterComponent(c: Ctx) : Ctx by c {
    class InnerComponent(c: Ctx) : Ctx by c {
        fun inner() { outer() }
        fun outer() {}
    }
}
""",
    # Bodies ending on their closing brace's line, two in a row.
    "app/Keys.kt": """package com.acme.keys

class Settings {
    companion object { fun defaults() = Settings() }
    object Keys { const val THEME = "theme" }
}

fun load() = Settings.defaults()
""",
    "app/SessionRegistry.kt": """package com.acme.ui

object SessionRegistry : Screen, Ctx by DefaultCtx() {
    fun find() = load()
    fun load() = 1
}
""",
}

KOTLIN_NODES = [
    ("app/Schedule.kt", {("FUNCTION", "app::Schedule::ScheduleScreen"), ("FUNCTION", "app::Schedule::AgendaView"),
                         ("FUNCTION", "app::Schedule::loadSessions")}),
    ("app/Api.kt", {("CLASS", "app::SessionController"), ("METHOD", "app::SessionController::sessions"),
                    ("ROUTE", "GET /api/sessions"), ("CLASS", "app::Session"), ("FUNCTION", "app::Api::ping")}),
    ("app/Shapes.kt", {("INTERFACE", "app::Repo"), ("METHOD", "app::Repo::all"), ("CLASS", "app::Registry"),
                       ("METHOD", "app::Registry::lookup"), ("ENUM", "app::Level"),
                       ("STATE_VAR", "app::Shapes::client"), ("STATE_VAR", "app::Shapes::LIMIT"),
                       ("FUNCTION", "app::Shapes::make")}),
    ("app/Documented.kt", {("FUNCTION", "app::Documented::talks"), ("FUNCTION", "app::Documented::day")}),
    ("app/Script.kt", {("FUNCTION", "app::Script::start"), ("FUNCTION", "app::Script::stop")}),
    ("app/NoRoom.kt", {("FUNCTION", "app::NoRoom::second")}),
    ("app/Home.kt", {("CLASS", "app::HomeComponent"), ("METHOD", "app::HomeComponent::onClick"),
                     ("METHOD", "app::HomeComponent::refresh")}),
    ("app/Detail.kt", {("CLASS", "app::DetailComponent"), ("METHOD", "app::DetailComponent::onBack"),
                       ("METHOD", "app::DetailComponent::close"), ("ATTRIBUTE", "app::DetailComponent::scope")}),
    ("app/First.kt", {("CLASS", "app::FirstComponent"), ("METHOD", "app::FirstComponent::first")}),
    ("app/StoreComponent.kt", {("CLASS", "app::StoreComponent"), ("METHOD", "app::StoreComponent::state")}),
    ("app/Made.kt", {("CLASS", "app::MadeComponent"), ("METHOD", "app::MadeComponent::made")}),
    ("app/Outer.kt", {("CLASS", "app::OuterComponent::InnerComponent"),
                      ("METHOD", "app::OuterComponent::InnerComponent::inner")}),
    ("app/SessionRegistry.kt", {("CLASS", "app::SessionRegistry"), ("METHOD", "app::SessionRegistry::find")}),
    ("app/Keys.kt", {("CLASS", "app::Settings"), ("METHOD", "app::Settings::defaults"),
                     ("CLASS", "app::Settings::Keys"), ("FUNCTION", "app::Keys::load")}),
]

# (caller, callee) of each delegating class: each method is the caller of its
# own calls.
KOTLIN_DELEGATION_CALLS = [
    ("app::HomeComponent::onClick", "app::HomeComponent::refresh"),
    ("app::DetailComponent::onBack", "app::DetailComponent::close"),
    ("app::FirstComponent::first", "app::FirstComponent::second"),
    ("app::StoreComponent::state", "app::StoreComponent::render"),
    ("app::MadeComponent::made", "app::MadeComponent::helper"),
    ("app::OuterComponent::InnerComponent::inner", "app::OuterComponent::InnerComponent::outer"),
    ("app::SessionRegistry::find", "app::SessionRegistry::load"),
]

# (category, type, supertype): a delegated interface is implemented, as a
# plain one is; a constructor call is inherited from.
KOTLIN_DELEGATION_SUPERTYPES = [
    ("IMPLEMENTS", "app::HomeComponent", "app::Ctx"),
    ("IMPLEMENTS", "app::HomeComponent", "app::Screen"),
    ("IMPLEMENTS", "app::FirstComponent", "app::Ctx"),
    ("INHERITS_FROM", "app::StoreComponent", "app::Base"),
    ("IMPLEMENTS", "app::StoreComponent", "app::Store"),
    ("IMPLEMENTS", "app::SessionRegistry", "app::Ctx"),
]


class KotlinShapes(Shapes, unittest.TestCase):
    FILES, NODES = KOTLIN, KOTLIN_NODES

    def test_the_misread_functions_call_and_keep_their_doc(self):
        self.assertLessEqual({("app::Schedule::ScheduleScreen", "app::Schedule::loadSessions"),
                              ("app::Schedule::AgendaView", "app::Schedule::loadSessions")}, self.built.calls())
        self.assertEqual(self.built.doc("FUNCTION", "app::Documented::talks"), "Lists the talks of a day.")

    def test_only_the_files_not_read_whole_are_listed(self):
        self.assertEqual(self.built.errors, ["app/NoRoom.kt: syntax error at line 1",
                                             "app/Script.kt: syntax error at line 4"])

    def test_a_delegating_class_keeps_its_methods_calls_and_supertypes(self):
        calls = self.built.calls()
        for caller, callee in KOTLIN_DELEGATION_CALLS:
            with self.subTest(caller=caller):
                self.assertIn((caller, callee), calls)
        for edge in KOTLIN_DELEGATION_SUPERTYPES:
            with self.subTest(edge=edge):
                self.assertIn(edge, self.built.edges)
        # No method of a delegating class is read as a function of its file.
        self.assertEqual({q for k, q in self.built.nodes if k == "FUNCTION"} & {
            f"app::{m}::{f}" for m in ("Home", "Detail", "First", "StoreComponent", "Made", "Outer", "SessionRegistry")
            for f in ("onClick", "refresh", "onBack", "close", "first", "state", "made", "inner", "find")}, set())


CPP = {
    # An export macro between `class` or `struct` and the type's name.
    "include/kv/db.h": """#pragma once
#include "kv/export.h"

namespace kv {

struct KV_EXPORT Options {
  bool create_if_missing = false;
  void Reset() { create_if_missing = false; }
};

class KV_EXPORT DB {
 public:
  virtual ~DB();
  int Get(const Options& options, int key);
};

class KV_EXPORT Iterator final : public Cleanable {
 public:
  bool Valid() const { return valid_; }

 private:
  bool valid_ = false;
};

}  // namespace kv
""",
    # Two bases (read as a variable declaration that ends in errors), and an
    # exported class inside an exported class (read as the outer "function"'s
    # body until the outer one is mended).
    "include/kv/batch.h": """#pragma once
#include "kv/export.h"

namespace kv {

class KV_EXPORT WriteBatch : public Cleanable, private Sink {
 public:
  void Clear() { count_ = 0; }

 private:
  int count_ = 0;
};

class KV_EXPORT Snapshot {
 public:
  class KV_EXPORT Handle {
   public:
    int Sequence() const { return 1; }
  };
};

}  // namespace kv
""",
    # Exported classes holding exported classes in a file the grammar reads
    # with errors: the reads that mend the inner ones keep what mended the
    # outer ones.
    "include/kv/cache.h": """#pragma once
#include "kv/export.h"

namespace kv {

class KV_EXPORT Cache : public Base {
 public:
  virtual ~Cache();
  class KV_EXPORT Handle {
   public:
    int Value() const { return 1; }
  };
};

struct KV_EXPORT Table {
  virtual ~Table();
  class KV_EXPORT Builder {
   public:
    int Add() { return 1; }
  };
};

}  // namespace kv
""",
    # An exported class whose misreading holds the next one, read in turn as
    # a block of declarations (its inline method a function inside it).
    "include/kv/env.h": """#pragma once
#include "kv/export.h"

namespace kv {

class KV_EXPORT Env {
 public:
  int Flags() { return 0; }
};

struct KV_EXPORT EnvOptions final {
  int Fill() { return 1; }
};

}  // namespace kv
""",
    # Several exported classes with bases in a row: the grammar's recovery
    # leaves a loose `class KV_EXPORT` in one error region.
    "include/kv/stats.h": """#pragma once
#include "kv/export.h"

namespace kv {

class KV_EXPORT Counter : public Base {
 public:
  void Reset() {}
};

class KV_EXPORT Gauge : public Base {
 public:
  int Value() const { return 1; }
};

class KV_EXPORT Stats {
 public:
  int Count() const { return 2; }
};

}  // namespace kv
""",
    "src/db.cc": """#include "kv/db.h"

namespace kv {

static int Lookup(int key) { return key; }

int DB::Get(const Options& options, int key) { return Lookup(key); }

}  // namespace kv
""",
    # A macro call as a function's head: one argument (read as a function of
    # the macro's type), two arguments or none (read as a statement without
    # its `;` before a block).
    "test/test-tcp.c": """#include "task.h"

static int run_loop(void) { return 0; }

TEST_IMPL(tcp_open) {
  int r = run_loop();
  return r;
}

static ISC_FUNC(tcp_setup) {
  run_loop();
}

TEST(tcp, close) {
  run_loop();
}

BENCHMARK() {
  run_loop();
}
""",
    # A function's name in parentheses, and a function returning a function
    # pointer: named by the declarator inside.
    "src/names.c": """int (max)(int a, int b) { return a > b ? a : b; }

void (*handler_of(int sig))(int) {
  max(sig, 0);
  return 0;
}
""",
    # A body no declaration of C++ can name (a conversion operator outside a
    # class): listed, though the grammar marks nothing.
    "src/convert.cc": "operator int() { return 1; }\n",
    # Exported classes in headers holding other macro calls: one before a
    # member (an error inside a class body, a plain statement inside the
    # function body the misread class was), and one around the namespace.
    "include/json/value.h": """#pragma once
#include "json/config.h"

namespace Json {

class JSON_API Exception : public std::exception {
public:
  Exception(String msg);
  char const* what() const noexcept override { return msg_.c_str(); }
protected:
  String msg_;
};

class JSON_API Value {
public:
  DEPRECATED("use the other overload")
  void setComment(const char* c) {}
  bool isAllocated() const { return allocated_ != 0; }
private:
  int allocated_;
};

}  // namespace Json
""",
    "include/json/features.h": """#pragma once
#include "json/config.h"

JSON_DISABLE_WARNINGS_PUSH(4251 \\
/* class A needs to have dll-interface to be used by clients of class B */)

namespace Json {

class JSON_API Features {
 public:
  static Features all() { return strict(); }
  static Features strict() { return Features(); }
  bool allowComments_{true};
};

class JSON_API StreamWriter {
 public:
  virtual ~StreamWriter();
  JSON_DEPRECATED("Use the builder")
  virtual int write(int root) = 0;
  int flush() { return 0; }
};

}  // namespace Json

JSON_DISABLE_WARNINGS_POP()
""",
    # A class with no export macro and macro calls before its members.
    "src/a.h": """class Value {
public:
  DEPRECATED("x")
  void a() { b(); }
  DEPRECATED(1) void b() {}
};
""",
    # Test macros: one node per test, named by its name arguments.
    "test/value_test.cpp": """#include "json/value.h"

static int checkIs(int v) { return v; }

TEST(ValueTest, size) { checkIs(1); }
TEST(ValueTest, type) { checkIs(2); }
TEST_F(ReaderTest, parse) {
  checkIs(3);
}
JSONTEST_FIXTURE_LOCAL(ValueTest, checkSize) { checkIs(4); }
TYPED_TEST(TypedTest, Works) { checkIs(5); }
""",
    "tests/catch_test.cpp": """#include <catch2/catch_test_macros.hpp>
static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }

TEST_CASE("adds numbers", "[math]") { REQUIRE(add(1, 2) == 3); }
TEST_CASE("subtracts") {
  REQUIRE(sub(2, 1) == 1);
}
TEST_CASE_METHOD(Fixture, "adds in a fixture") { add(3, 4); }
SCENARIO("subtracting twice") {
  GIVEN("two numbers") { sub(sub(5, 1), 1); }
}
""",
    "tests/boost_test.cpp": """#define BOOST_TEST_MODULE math
#include <boost/test/unit_test.hpp>
static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }

BOOST_AUTO_TEST_SUITE(math)

BOOST_AUTO_TEST_CASE(add_case) { BOOST_CHECK(add(1, 2) == 3); }

BOOST_FIXTURE_TEST_CASE(sub_case, Fixture) { BOOST_CHECK(sub(2, 1) == 1); }

BOOST_AUTO_TEST_SUITE_END()
""",
    "tests/doctest_test.cpp": """#include <doctest/doctest.h>
static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }

TEST_SUITE("s") {
  TEST_CASE("dsub") { CHECK(sub(2, 1) == 1); }
  TEST_CASE("dadd") { CHECK(add(1, 1) == 2); }
}
TEST_CASE("dadd") { CHECK(add(2, 2) == 4); }
TEST_CASE("dadd") { CHECK(add(3, 3) == 6); }
""",
    "test/unity_test.c": """#include "unity.h"

static int add(int a, int b) { return a + b; }

TEST_GROUP(mygroup);

TEST_SETUP(mygroup) { add(0, 0); }

TEST(mygroup, test1) { add(1, 1); }

TEST(mygroup, test2) { add(2, 2); }
""",
}

CPP_NODES = [
    ("include/kv/db.h", {("STRUCT", "kv::Options"), ("METHOD", "kv::Options::Reset"), ("CLASS", "kv::DB"),
                         ("CLASS", "kv::Iterator"), ("METHOD", "kv::Iterator::Valid")}),
    ("include/kv/batch.h", {("CLASS", "kv::WriteBatch"), ("METHOD", "kv::WriteBatch::Clear"),
                            ("CLASS", "kv::Snapshot"), ("CLASS", "kv::Snapshot::Handle"),
                            ("METHOD", "kv::Snapshot::Handle::Sequence")}),
    ("include/kv/cache.h", {("CLASS", "kv::Cache"), ("CLASS", "kv::Cache::Handle"),
                            ("METHOD", "kv::Cache::Handle::Value"), ("STRUCT", "kv::Table"),
                            ("CLASS", "kv::Table::Builder"), ("METHOD", "kv::Table::Builder::Add")}),
    ("include/kv/env.h", {("CLASS", "kv::Env"), ("METHOD", "kv::Env::Flags"), ("STRUCT", "kv::EnvOptions"),
                          ("METHOD", "kv::EnvOptions::Fill")}),
    ("include/kv/stats.h", {("CLASS", "kv::Counter"), ("METHOD", "kv::Counter::Reset"), ("CLASS", "kv::Gauge"),
                            ("METHOD", "kv::Gauge::Value"), ("CLASS", "kv::Stats"), ("METHOD", "kv::Stats::Count")}),
    ("src/db.cc", {("METHOD", "kv::DB::Get"), ("FUNCTION", "src::db.cc::kv::Lookup")}),
    ("test/test-tcp.c", {("FUNCTION", "test::test-tcp.c::tcp_open"), ("FUNCTION", "test::test-tcp.c::tcp_setup"),
                         ("FUNCTION", "test::test-tcp.c::tcp.close"), ("FUNCTION", "test::test-tcp.c::BENCHMARK")}),
    ("src/names.c", {("FUNCTION", "src::names.c::max"), ("FUNCTION", "src::names.c::handler_of")}),
    ("include/json/value.h", {("CLASS", "Json::Exception"), ("METHOD", "Json::Exception::what"),
                              ("CLASS", "Json::Value"), ("METHOD", "Json::Value::setComment"),
                              ("METHOD", "Json::Value::isAllocated")}),
    ("include/json/features.h", {("CLASS", "Json::Features"), ("METHOD", "Json::Features::all"),
                                 ("METHOD", "Json::Features::strict"), ("CLASS", "Json::StreamWriter"),
                                 ("METHOD", "Json::StreamWriter::flush")}),
    ("src/a.h", {("CLASS", "src::Value"), ("METHOD", "src::Value::a"), ("METHOD", "src::Value::b")}),
    ("test/value_test.cpp", {("FUNCTION", "test::value_test.cpp::ValueTest.size"),
                             ("FUNCTION", "test::value_test.cpp::ValueTest.type"),
                             ("FUNCTION", "test::value_test.cpp::ReaderTest.parse"),
                             ("FUNCTION", "test::value_test.cpp::ValueTest.checkSize"),
                             ("FUNCTION", "test::value_test.cpp::TypedTest.Works")}),
    ("tests/catch_test.cpp", {("FUNCTION", "tests::catch_test.cpp::adds numbers"),
                              ("FUNCTION", "tests::catch_test.cpp::subtracts"),
                              ("FUNCTION", "tests::catch_test.cpp::adds in a fixture"),
                              ("FUNCTION", "tests::catch_test.cpp::subtracting twice")}),
    ("tests/boost_test.cpp", {("FUNCTION", "tests::boost_test.cpp::math.add_case"),
                              ("FUNCTION", "tests::boost_test.cpp::math.sub_case")}),
    ("tests/doctest_test.cpp", {("FUNCTION", "tests::doctest_test.cpp::s.dsub"),
                                ("FUNCTION", "tests::doctest_test.cpp::s.dadd"),
                                ("FUNCTION", "tests::doctest_test.cpp::dadd"),
                                ("FUNCTION", "tests::doctest_test.cpp::dadd (line 10)")}),
    ("test/unity_test.c", {("FUNCTION", "test::unity_test.c::mygroup"),
                           ("FUNCTION", "test::unity_test.c::mygroup.test1"),
                           ("FUNCTION", "test::unity_test.c::mygroup.test2")}),
]

# (test, the function it calls): each test is the caller of its own calls.
CPP_TEST_CALLS = [
    ("test::value_test.cpp::ValueTest.size", "test::value_test.cpp::checkIs"),
    ("test::value_test.cpp::ValueTest.type", "test::value_test.cpp::checkIs"),
    ("test::value_test.cpp::ReaderTest.parse", "test::value_test.cpp::checkIs"),
    ("test::value_test.cpp::ValueTest.checkSize", "test::value_test.cpp::checkIs"),
    ("test::value_test.cpp::TypedTest.Works", "test::value_test.cpp::checkIs"),
    ("test::unity_test.c::mygroup", "test::unity_test.c::add"),
    ("test::unity_test.c::mygroup.test1", "test::unity_test.c::add"),
    ("test::unity_test.c::mygroup.test2", "test::unity_test.c::add"),
    ("test::test-tcp.c::tcp.close", "test::test-tcp.c::run_loop"),
    ("tests::catch_test.cpp::adds numbers", "tests::catch_test.cpp::add"),
    ("tests::catch_test.cpp::subtracts", "tests::catch_test.cpp::sub"),
    ("tests::catch_test.cpp::adds in a fixture", "tests::catch_test.cpp::add"),
    ("tests::catch_test.cpp::subtracting twice", "tests::catch_test.cpp::sub"),
    ("tests::boost_test.cpp::math.add_case", "tests::boost_test.cpp::add"),
    ("tests::boost_test.cpp::math.sub_case", "tests::boost_test.cpp::sub"),
    ("tests::doctest_test.cpp::s.dsub", "tests::doctest_test.cpp::sub"),
    ("tests::doctest_test.cpp::s.dadd", "tests::doctest_test.cpp::add"),
    ("tests::doctest_test.cpp::dadd", "tests::doctest_test.cpp::add"),
    ("tests::doctest_test.cpp::dadd (line 10)", "tests::doctest_test.cpp::add"),
]


class CppShapes(Shapes, unittest.TestCase):
    FILES, NODES = CPP, CPP_NODES

    def test_an_exported_type_is_no_function_and_calls_nothing_of_itself(self):
        for name in ("Options", "DB", "Iterator", "WriteBatch", "Snapshot", "Handle", "Cache", "Table", "Builder",
                     "Exception", "exception", "Features", "StreamWriter"):
            with self.subTest(name=name):
                self.assertEqual({q for k, q in self.built.nodes
                                  if k in ("FUNCTION", "METHOD") and q.endswith("::" + name)}, set())
        self.assertEqual({(f, t) for f, t in self.built.calls() if f == t}, set())
        self.assertIn(("kv::DB::Get", "src::db.cc::kv::Lookup"), self.built.calls())

    def test_a_macro_headed_body_is_the_caller_of_its_calls(self):
        for caller in ("tcp_open", "tcp_setup", "tcp.close", "BENCHMARK"):
            with self.subTest(caller=caller):
                self.assertIn((f"test::test-tcp.c::{caller}", "test::test-tcp.c::run_loop"), self.built.calls())

    def test_only_the_files_not_read_whole_are_listed(self):
        # The macro calls the grammar cannot read without the preprocessor;
        # one before a class member is blanked and leaves nothing unread.
        # A section macro inside a test's body (`GIVEN("…") { … }`) is still
        # an error there, though its calls are read.
        self.assertEqual(self.built.errors, ["include/json/features.h: syntax error at line 5",
                                             "src/convert.cc: syntax error at line 1",
                                             "tests/catch_test.cpp: syntax error at line 11"])
        self.assertIn(("src::Value::a", "src::Value::b"), self.built.calls())
        self.assertEqual({q for k, q in self.built.nodes if q in ("src::a.h::a", "src::a.h::b")}, set())

    def test_each_test_of_a_test_macro_is_one_node_and_the_caller_of_its_calls(self):
        calls = self.built.calls()
        for test, callee in CPP_TEST_CALLS:
            with self.subTest(test=test):
                self.assertIn((test, callee), calls)
        # No node is named by the macro, nor merges the tests of a file.
        self.assertEqual({q for k, q in self.built.nodes if k == "FUNCTION" and q.rsplit("::", 1)[-1] in
                          ("TEST", "TEST_F", "TYPED_TEST", "JSONTEST_FIXTURE_LOCAL", "ValueTest", "TypedTest",
                           "TEST_CASE", "TEST_CASE_METHOD", "SCENARIO", "BOOST_AUTO_TEST_CASE",
                           "BOOST_FIXTURE_TEST_CASE", "TEST_SUITE", "Fixture", "math")},
                         set())
        answer, _ = quiet(lambda: self.built.graph.tests_for(["test::value_test.cpp::checkIs"]))
        self.assertEqual({t["name"] for t in answer["tests"]},
                         {"ValueTest.size", "ValueTest.type", "ReaderTest.parse", "ValueTest.checkSize",
                          "TypedTest.Works"})
        for callee, names in (("tests::catch_test.cpp::sub", {"subtracts", "subtracting twice"}),
                              ("tests::boost_test.cpp::add", {"math.add_case"}),
                              ("tests::doctest_test.cpp::add", {"s.dadd", "dadd", "dadd (line 10)"})):
            with self.subTest(callee=callee):
                answer, _ = quiet(lambda: self.built.graph.tests_for([callee]))
                self.assertEqual({t["name"] for t in answer["tests"]}, names)


CSHARP = {
    "Shared/Authorization/Roles.cs": """namespace BlazorShared.Authorization
{
    public static class Roles { public const string Admin = "Admin"; }
}
""",
    "Shared/Models/Item.cs": "namespace BlazorShared.Models;\n\npublic record Item(int Id);\n",
    "Shared/Forms/Field.cs": "namespace BlazorShared.Forms;\n\npublic class Field { }\n",
    "Web/Pages/Index.cs": """using Microsoft.AspNetCore.Authorization;
using BlazorShared.Authorization;
using static BlazorShared.Authorization.Roles;

namespace BlazorShared.Web
{
    using Models;
    using Microsoft.AspNetCore.Components.Forms;

    public class IndexModel { }
}
""",
    "Program.cs": "using Microsoft.AspNetCore.Authorization;\nusing System;\n\nvar app = 1;\n",
}

CSHARP_NODES = [
    ("Shared/Authorization/Roles.cs", {("PACKAGE", "BlazorShared::Authorization"),
                                       ("CLASS", "BlazorShared::Authorization::Roles")}),
    ("Shared/Models/Item.cs", {("CLASS", "BlazorShared::Models::Item")}),
    ("Web/Pages/Index.cs", {("CLASS", "BlazorShared::Web::IndexModel")}),
]

# (importer, every module or declaration its usings bind to)
CSHARP_IMPORTS = [
    ("Web::Pages::Index", {"BlazorShared::Authorization", "BlazorShared::Authorization::Roles",
                           "BlazorShared::Models"}),
    ("Program", set()),
]


class CsharpShapes(Shapes, unittest.TestCase):
    FILES, NODES = CSHARP, CSHARP_NODES

    def test_a_using_binds_only_to_a_namespace_the_repository_declares(self):
        for importer, targets in CSHARP_IMPORTS:
            with self.subTest(importer=importer):
                self.assertEqual(self.built.imports_of(importer), targets)
        self.assertEqual(self.built.errors, [])


RUBY = {
    "app/models/user.rb": """class User < ApplicationRecord
  def email
    self.email = read_attribute(:email).to_s.downcase
  end

  def name=(value)
    @name = value.strip
  end

  def rename(value)
    self.name = value
  end

  def visits
    @visits || 0
  end

  def bump
    self.visits += 1
  end
end
""",
}

RUBY["app/helpers/messages_helper.rb"] = """module MessagesHelper
  def each(&) = items.each(&)

  def relay(*, **) = forward(*, **)

  def message_area_tag(room, &)
    tag.div id: "message-area", data: {
      controller: "messages"
    }, &
  end

  def messages_tag(room, &)
    options = area_options(room)
    tag.div id: "messages", class: "messages", **options, &
  end

  def wrap(*)
    forward *
  end

  def pass(**)
    forward name: 1, **
  end

  def items = []

  def forward(*args, **opts) = args

  def area_options(room) = { id: room }
end
"""

RUBY_NODES = [
    ("app/models/user.rb", {("CLASS", "app::models::user::User"), ("METHOD", "app::models::user::User::name="),
                            ("METHOD", "app::models::user::User::visits")}),
    ("app/helpers/messages_helper.rb",
     {("METHOD", f"app::helpers::messages_helper::MessagesHelper::{m}")
      for m in ("each", "relay", "message_area_tag", "messages_tag", "wrap", "pass", "items", "forward",
                "area_options")}),
]

# (caller, callee, whether the CALLS edge is there)
RUBY_CALLS = [
    ("email", "email", False),  # an attribute write, not a call of the method holding it
    ("rename", "name=", True),  # the write calls the writer
    ("bump", "visits", True),  # an operator assignment reads first
]

# (caller, callee) in a module whose methods pass their anonymous arguments on
RUBY_ANONYMOUS_CALLS = [("relay", "forward"), ("messages_tag", "area_options"), ("wrap", "forward"),
                        ("pass", "forward")]


class RubyShapes(Shapes, unittest.TestCase):
    FILES, NODES = RUBY, RUBY_NODES

    def test_attribute_writes_call_the_writer(self):
        calls = self.built.calls()
        for caller, callee, present in RUBY_CALLS:
            with self.subTest(caller=caller, callee=callee):
                edge = (f"app::models::user::User::{caller}", f"app::models::user::User::{callee}")
                self.assertEqual(edge in calls, present)
        self.assertEqual(self.built.errors, [])

    def test_anonymous_arguments_keep_the_methods_and_their_calls(self):
        calls = self.built.calls()
        for caller, callee in RUBY_ANONYMOUS_CALLS:
            with self.subTest(caller=caller):
                helper = "app::helpers::messages_helper::MessagesHelper::"
                self.assertIn((helper + caller, helper + callee), calls)


GO = {
    "go.mod": "module example.com/shop\n\ngo 1.26\n",
    # new of an expression (Go 1.26) beside new of a type.
    "config.go": """package shop

type Config struct{ n int }

func Defaults() *Config { return new(Config) }

func Limit() *int {
	return new(compute(1))
}

func Named() *Config { return new(Config{n: compute(2)}) }

func Count() *int { return new(len("abc")) }

func Scaled(x int) *int { return new(x * compute(3)) }

func compute(x int) int { return x }
""",
}

GO_NODES = [
    ("config.go", {("STRUCT", "config::Config"), ("FUNCTION", "config::Defaults"), ("FUNCTION", "config::Limit"),
                   ("FUNCTION", "config::Named"), ("FUNCTION", "config::Count"), ("FUNCTION", "config::Scaled"),
                   ("FUNCTION", "config::compute")}),
]


class GoShapes(Shapes, unittest.TestCase):
    FILES, NODES = GO, GO_NODES

    def test_new_of_an_expression_is_read_with_its_calls(self):
        calls = self.built.calls()
        for caller in ("Limit", "Named", "Scaled"):
            with self.subTest(caller=caller):
                self.assertIn((f"config::{caller}", "config::compute"), calls)
        self.assertEqual(self.built.errors, [])


PYTHON = {
    "pkg/__init__.py": "",
    # Overload stubs before the implementation, by each spelling of the
    # decorator; the implementation is the function.
    "pkg/shapes.py": """from typing import overload
from typing_extensions import overload as over
import typing
import typing_extensions as te


@overload
def area(x: int) -> int: ...
@overload
def area(x: Circle) -> float: ...
def area(x):
    return compute(x)


@over
def scale(x: int) -> int: ...
def scale(x):
    return compute(x)


class Store:
    @typing.overload
    def get(self, key: int) -> int: ...
    @te.overload
    def get(self, key: str) -> str: ...
    def get(self, key):
        return self.load(key)

    def load(self, key):
        return key


def compute(x):
    return x


class Circle:
    pass
""",
    # Only stubs (a protocol, a stub file): the first stands for the function.
    "pkg/proto.py": """from typing import Protocol, overload


class Reader(Protocol):
    @overload
    def read(self, n: int) -> bytes: ...
    @overload
    def read(self) -> bytes: ...
""",
    # A decorator of another module named overload is no typing overload.
    "pkg/own.py": """from .registry import overload


@overload
def handler(x):
    return x
def handler(x):
    return x
""",
    "pkg/registry.py": "def overload(f):\n    return f\n",
    # Type parameter defaults (Python 3.13), which the grammar cannot read.
    "pkg/generic.py": """class Box[T = int]:
    def get(self) -> T:
        return fetch()


class Pair[K: str = str, *Ts = *tuple[int], **P = [int]]:
    pass


def first[T = int](xs: list[T]) -> T:
    return fetch()


type Alias[T = int] = list[T]


def fetch():
    return 1
""",
}

PYTHON_NODES = [
    ("pkg/shapes.py", {("FUNCTION", "pkg::shapes::area"), ("FUNCTION", "pkg::shapes::scale"),
                       ("METHOD", "pkg::shapes::Store::get")}),
    ("pkg/proto.py", {("METHOD", "pkg::proto::Reader::read")}),
    ("pkg/own.py", {("FUNCTION", "pkg::own::handler")}),
    ("pkg/generic.py", {("CLASS", "pkg::generic::Box"), ("METHOD", "pkg::generic::Box::get"),
                        ("CLASS", "pkg::generic::Pair"), ("FUNCTION", "pkg::generic::first")}),
]

# (qname, its 1-based first line, a callee of its body)
PYTHON_OVERLOADED = [
    ("pkg::shapes::area", 11, "pkg::shapes::compute"),
    ("pkg::shapes::scale", 17, "pkg::shapes::compute"),
    ("pkg::shapes::Store::get", 26, "pkg::shapes::Store::load"),
    ("pkg::proto::Reader::read", 6, None),
    # defined twice without a typing overload: the first stands, as for any name
    ("pkg::own::handler", 5, None),
]


class PythonShapes(Shapes, unittest.TestCase):
    FILES, NODES = PYTHON, PYTHON_NODES

    def test_an_overloaded_function_is_its_implementation(self):
        nodes = json.loads(quiet(self.built.graph.nodes_json)[0])
        calls = self.built.calls()
        for qname, line, callee in PYTHON_OVERLOADED:
            with self.subTest(qname=qname):
                self.assertEqual([n["start_line"] for n in nodes if n["qname"] == qname], [line])
                if callee:
                    self.assertIn((qname, callee), calls)
        # What a stub's signature names is the function's use.
        self.assertIn(("USES", "pkg::shapes::area", "pkg::shapes::Circle"), self.built.edges)

    def test_type_parameter_defaults_read_without_error(self):
        calls = self.built.calls()
        for caller in ("pkg::generic::Box::get", "pkg::generic::first"):
            with self.subTest(caller=caller):
                self.assertIn((caller, "pkg::generic::fetch"), calls)
        self.assertEqual(self.built.errors, [])


if __name__ == "__main__":
    unittest.main()

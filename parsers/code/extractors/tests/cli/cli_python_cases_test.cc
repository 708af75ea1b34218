// Python command declarations: click and typer, argparse, setup.py console
// scripts, and the argument readers they share.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_internal.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace pycase = vesk_code_extractors::cli;
// Used by the tests that go through the entry; direct scanner calls need no ids.
constexpr vesk_core::NodeId PYCASE_MODULE{17};
constexpr vesk_core::RepoId PYCASE_REPO{2};

// Keeps Bare and Attribute apart in the output, so a dotted handler cannot pass for a plain one.
std::string pycase_handler(const vesk_code_domain::CallQualifier& q) {
  namespace cq = vesk_code_domain::call_qualifier;
  if (const auto* b = std::get_if<cq::Bare>(&q)) return "Bare(" + b->name + ")";
  if (const auto* a = std::get_if<cq::Attribute>(&q)) return "Attribute(" + a->base + "," + a->name + ")";
  return "other";
}

// "name/label" plus " <- handler@line" per declaration, joined by "; ".
std::string pycase_decls(const std::vector<pycase::CliDecl>& decls) {
  std::string s;
  for (const auto& d : decls) {
    if (!s.empty()) s += "; ";
    s += d.name + "/" + std::string(pycase::framework_label(d.framework));
    if (d.handler) s += " <- " + pycase_handler(*d.handler) + "@" + std::to_string(d.line);
  }
  return s;
}

// The declarations of the Python framework step, as the entry collects them.
std::string pycase_scan(std::string_view text) {
  using namespace pycase;
  std::vector<CliDecl> decls;
  // One map serves the definitions, typer and click, and argparse, so positions in strings and
  // comments are judged the same way by each.
  const CodeMap map = CodeMap::script(text, ScriptStyle::Python);
  // The two imports are tested separately because naming rules differ between the libraries, and a
  // text that imports both needs a decision for each receiver.
  const bool typer = py_imports(text, "typer"), click = py_imports(text, "click");
  auto tc = scan_typer_click(text, map, typer, click, py_module_defs(text, map));
  decls.insert(decls.end(), tc.begin(), tc.end());
  // Argparse is scanned after an import of it, so a comment that merely mentions the word is not
  // enough.
  if (py_imports(text, "argparse")) {
    auto ap = scan_argparse(text, map);
    decls.insert(decls.end(), ap.begin(), ap.end());
  }
  // Console scripts need no import check, and they come last, which fixes the order of the output.
  auto cs = scan_setup_py_console_scripts(text);
  decls.insert(decls.end(), cs.begin(), cs.end());
  return pycase_decls(decls);
}

// Builds n decorator lines that declare no command, used to probe how far the search for the
// function goes.
std::string pycase_decorators(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "@d" + std::to_string(i) + "(x)\n";
  return s;
}

TEST(CliPythonCases, ClickAndTyper) {
  const std::string typer_app = "import typer\napp = typer.Typer()\n";
  struct Case {
    std::string text;
    std::string decls;
  };
  // A name taken from the function turns underscores into hyphens, so sync_all becomes sync-all. A
  // result equal to the function name, as with hello, is dropped unless it is given as a
  // positional string. Click also strips the _cmd ending, while typer keeps it. The bare
  // @cli.command form without parentheses counts for click but not for typer. With 32 decorators
  // in between the handler is lost, but an explicit name such as x still gives a command.
  const Case cases[] = {
      {typer_app + "@app.command()\ndef sync_all():\n    pass\n", "sync-all/typer <- Bare(sync_all)@2"},
      {typer_app + "@app.command()\ndef hello(): pass\n", ""},
      {typer_app + "@app.command(\"hello\")\ndef hello(): pass\n", "hello/typer <- Bare(hello)@2"},
      {typer_app + "@app.command(name=\"hello\")\ndef hello(): pass\n", ""},
      {typer_app + "@app.command(name=\"up\", help=\"name\")\nasync def run_up(): pass\n", "up/typer <- Bare(run_up)@2"},
      {"import click\n@cli.command\n@click.option('--x')\ndef init_cmd(): pass\n", "init/click <- Bare(init_cmd)@1"},
      {"import typer\n@cli.command\ndef init_cmd(): pass\n", ""},
      {"import click\n@cli.command()\n  def sync_all_cmd(): pass\n", "sync-all/click <- Bare(sync_all_cmd)@1"},
      {typer_app + "@app.command()\ndef sync_all_cmd(): pass\n", "sync-all-cmd/typer <- Bare(sync_all_cmd)@2"},
      // Both imported: typer only where the receiver is made with typer.Typer(.
      {"import typer\nimport click\n@cli.command()\ndef a_b(): pass\n", "a-b/click <- Bare(a_b)@2"},
      {"import typer, click\ncli = typer.Typer()\n@cli.command()\ndef a_b(): pass\n", "a-b/typer <- Bare(a_b)@2"},
      {"import typer, click\ncli=typer.Typer()\n@cli.command()\ndef a_b(): pass\n", "a-b/click <- Bare(a_b)@2"},
      // In a docstring, or after code on the line: nothing.
      {typer_app + "\"\"\"\n@app.command()\ndef doc_x(): pass\n\"\"\"\nx = 1; @app.command()\n", ""},
      // Thirty-one stepped-over decorators still find the function; thirty-two do not.
      {typer_app + "@app.command()\n" + pycase_decorators(31) + "def far_away(): pass\n",
       "far-away/typer <- Bare(far_away)@2"},
      {typer_app + "@app.command()\n" + pycase_decorators(32) + "def far_away(): pass\n", ""},
      {typer_app + "@app.command(\"x\")\n" + pycase_decorators(32) + "def far_away(): pass\n", "x/typer"},
      // Call form and sub-applications.
      {typer_app + "app.command(\"x\")(handlers.run)\napp.command()(lambda: None)\n",
       "x/typer <- Attribute(handlers,run)@2"},
      {typer_app + "app.add_typer(users_app, name=\"users\")\n", "users/typer"},
  };
  for (const auto& c : cases) EXPECT_EQ(pycase_scan(c.text), c.decls) << c.text;
}

TEST(CliPythonCases, ArgparseAndConsoleScripts) {
  struct Case {
    std::string text;
    std::string decls;
  };
  const Case cases[] = {
      {"import argparse\nparser = argparse.ArgumentParser(prog=\"tool\")\nargparse.ArgumentParser()\n", "tool/argparse"},
      {"import argparse\np = sub.add_parser(\"run\")\np.set_defaults(func=do_run)\n",
       "run/argparse <- Bare(do_run)@2"},
      {"import argparse\nsub.add_parser(\"run\").set_defaults(func=cmds.do_run)\n",
       "run/argparse <- Attribute(cmds,do_run)@1"},
      {"import argparse\np = sub.add_parser(\"run\")\np.set_defaults(func=lambda a: 0)\n", "run/argparse"},
      {"import argparse\np.set_defaults(func=early)\np = sub.add_parser(\"a\")\np = sub.add_parser(name=\"b\")\n"
       "p.set_defaults(handler=f)\n",
       "a/argparse; b/argparse <- Bare(f)@4"},
      {"from argparse import ArgumentParser\nArgumentParser(prog='x')\n", "x/argparse"},
      {"# argparse\nArgumentParser(prog='x')\n", ""},
      {"setup(entry_points={\"console_scripts\": [\"tool=pkg.cli:main\", 'other = pkg:run', \"-bad=x\"]})\n",
       "tool/manifest; other/manifest"},
      {"setup(entry_points=\"\"\"[console_scripts]\ntool = pkg:main\n[gui_scripts]\nx = pkg:gui\"\"\")\n", "tool/manifest"},
      {"setup(console_scripts = 'a = m:f\\nb == x')\n", "a/manifest"},
  };
  for (const auto& c : cases) EXPECT_EQ(pycase_scan(c.text), c.decls) << c.text;
}

TEST(CliPythonCases, ThroughTheEntry) {
  // The same kind of source now runs through the dispatch and assembly, which must keep the
  // handler and its line.
  const auto out = pycase::extract_cli_command_nodes(
      "import argparse\nsub = parser.add_subparsers()\np = sub.add_parser(\"run\")\np.set_defaults(func=do_run)\n",
      "python", PYCASE_MODULE, PYCASE_REPO);
  // Asserted before indexing, because reading element 0 of an empty vector would be undefined. The
  // add_subparsers call creates no node.
  ASSERT_EQ(out.nodes.size(), 1u);
  ASSERT_EQ(out.handler_refs.size(), 1u);
  // The line is that of set_defaults, the fourth line, not of add_parser one line above.
  EXPECT_EQ(out.handler_refs[0].line, 3u);
  EXPECT_EQ(pycase::decl_marker("python", out, "cli.py"), "[cli-decl] python=argparse:1 handler_refs=1 path=cli.py");
  // Three scripts give two bins, because the second a merges with the first.
  const auto setup = pycase::extract_cli_command_nodes(
      "setup(entry_points={'console_scripts': ['a=m:f', 'b=m:g', 'a=m:h']})", "python", PYCASE_MODULE, PYCASE_REPO);
  EXPECT_EQ(pycase::decl_marker("python", setup, "setup.py"),
            "[cli-decl] manifest bins=2 (pyproject=0 setup=2 npm=0 cargo=0) path=setup.py");
}

TEST(CliPythonCases, ArgumentReaders) {
  using pycase::CodeMap;
  // The raw string holds three argument lists in one text, so the readers are tested with offsets
  // into a larger source, as in real use.
  const std::string args = R"(("deploy", help="x") ("de" + "ploy") (help="name", name = "x"))";
  const CodeMap map = CodeMap::script(args, pycase::ScriptStyle::Python);
  // The range 1 to 19 starts after the opening parenthesis and ends before the closing one, which
  // is at offset 19.
  EXPECT_EQ(pycase::first_positional_str(args, 1, 19), "deploy");
  // A concatenation is not a plain literal. Returning "de" here would invent a command name from
  // half of it.
  EXPECT_FALSE(pycase::first_positional_str(args, 22, 36));
  // The word name also appears as the value of help, so the reader must match it as a key outside
  // strings. Spaces around the equals sign are allowed.
  EXPECT_EQ(pycase::kwarg_str(args, map, 39, args.size() - 1, "name", '='), "x");
  struct Assign {
    std::string text;
    std::optional<std::string_view> var;
  };
  // The reader looks back from the given position, where a call would begin, for a plain
  // assignment. self.sub gives its last part, sub. Compound assignments and comparisons also end
  // in an equals sign and must be refused, as must a name that starts with a digit.
  const Assign assigns[] = {{"sub = ", "sub"}, {"self.sub = ", "sub"}, {"x += ", std::nullopt},
                            {"a == ", std::nullopt}, {"a <= ", std::nullopt}, {"1x = ", std::nullopt}};
  for (const auto& a : assigns) EXPECT_EQ(pycase::assigned_variable(a.text, a.text.size()), a.var) << a.text;
  // Reading stops at offset 5, before the trailing dot, because no name follows it directly. The
  // result pairs that end offset with the last part, c.
  EXPECT_EQ(pycase::read_dotted("a.b.c. x", 0), (std::pair<std::size_t, std::string_view>{5, "c"}));
}

}  // namespace

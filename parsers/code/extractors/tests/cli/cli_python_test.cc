/*
 * Feeds small Python sources to the CLI extractors and compares the commands they report, written
 * as compact strings, with the expected ones. clipy_decls drives the typer and click scan directly
 * and shows framework, line and handler, while clipy_all goes through extract_cli_command_nodes
 * and shows node names followed by handler references. Both render handlers with clipy_qualifier,
 * so changing its format changes expected strings in several tests. Line numbers in those strings
 * count from zero. Other tests call the argument readers by character offset and limit the time
 * spent on one very long input.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "fixtures/cpu_clock.h"
#include "cli/cli_internal.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace clipy = vesk_code_extractors::cli;
const vesk_core::RepoId CLIPY_REPO{49};
const vesk_core::NodeId CLIPY_MODULE =
    vesk_core::NodeId::from_parts("code", CLIPY_REPO, vesk_core::node_kind::MODULE, "py_mod");

// A qualifier of another kind comes out as "?", so it shows up as a mismatch in the compared
// string.
std::string clipy_qualifier(const vesk_code_domain::CallQualifier& q) {
  namespace cq = vesk_code_domain::call_qualifier;
  if (const auto* b = std::get_if<cq::Bare>(&q)) return "Bare(" + b->name + ")";
  if (const auto* a = std::get_if<cq::Attribute>(&q)) return "Attribute(" + a->base + "," + a->name + ")";
  return "?";
}

// "name:framework[@line handler]" per declaration.
std::string clipy_decls(std::string_view text) {
  const auto map = clipy::CodeMap::script(text, clipy::ScriptStyle::Python);
  const auto decls = clipy::scan_typer_click(text, map, clipy::py_imports(text, "typer"),
                                             clipy::py_imports(text, "click"), clipy::py_module_defs(text, map));
  std::string s;
  for (const auto& d : decls) {
    s += fmt::format("{}{}:{}", s.empty() ? "" : "; ", d.name, clipy::framework_label(d.framework));
    // A declaration without a handler prints no line either: add_typer(users_app, name="users")
    // gives just "users:typer".
    if (d.handler) s += fmt::format("@{} {}", d.line, clipy_qualifier(*d.handler));
  }
  return s;
}

TEST(CliPython, ClickAndTyperDeclarations) {
  // Derived names turn underscores into dashes and lose a "_cmd" ending, so sync_all gives
  // "sync-all" and init_cmd inside a class gives "init", while init_cmd_ keeps its tail as
  // "init-cmd-". In the first row the decorator is on the fourth line, hence "@3". With both
  // libraries imported, the spaced "cli = typer.Typer()" selects typer and the unspaced form is
  // expected as click. Decorators inside a docstring or after a semicolon count for nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"import typer\napp = typer.Typer()\n\n@app.command()\n    def sync_all():\n    pass\n",
       "sync-all:typer@3 Bare(sync_all)"},
      {"import typer\napp = typer.Typer()\n@app.command()\ndef hello():\n  pass\n", ""},
      {"import typer\napp = typer.Typer()\n@app.command(\"hello\")\ndef hello():\n  pass\n", "hello:typer@2 Bare(hello)"},
      {"import typer\napp = typer.Typer()\n@app.command(name=\"hello\")\ndef hello():\n  pass\n", ""},
      {"import click\n@cli.command\n@click.option('--x')\nasync def init_cmd_():\n  pass\nclass K:\n  @cli.command\n  def init_cmd(): pass\n",
       "init-cmd-:click@1 Bare(init_cmd_); init:click@6 Bare(init_cmd)"},
      {"import typer\n@cli.command\ndef init_cmd(): pass\n", ""},
      {"import typer, click\ncli = typer.Typer()\nclass K:\n  @cli.command()\n  def a(): pass\n", "a:typer@3 Bare(a)"},
      {"import typer, click\ncli=typer.Typer()\nclass K:\n  @cli.command()\n  def a(): pass\n", "a:click@3 Bare(a)"},
      {"import typer\n\"\"\"\n@app.command()\ndef doc(): pass\n\"\"\"\nx = 1; @app.command()\n", ""},
      {"import typer\nfrom app import handlers\napp.command(\"x\")(handlers.run)\napp.command()(lambda: None)\n"
       "app.add_typer(users_app, name=\"users\")\n",
       "x:typer@2 Attribute(handlers,run); users:typer"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(clipy_decls(text), want) << text;

  // Probes how far the scan looks for the def: 31 extra decorators put it 32 lines below the
  // command decorator, which is still found, and one more decorator puts it out of reach.
  std::string deep = "import typer\nclass K:\n  @app.command()\n";
  for (int i = 0; i < 31; ++i) deep += "  @d\n";
  EXPECT_EQ(clipy_decls(deep + "  def run_it(): pass\n"), "run-it:typer@2 Bare(run_it)");
  EXPECT_EQ(clipy_decls(deep + "  @d\n  def run_it(): pass\n"), "");
}

TEST(CliPython, ArgumentReaders) {
  const std::string assign = "sub = subparsers.add_parser(\"x\")";
  // The offset is where the right-hand side starts, and the reader works back from there over the
  // "=" to the name.
  EXPECT_EQ(clipy::assigned_variable(assign, assign.find("subparsers")).value_or("-"), "sub");
  // Augmented assignment and comparisons also contain "=", but they bind no new variable and must
  // give nothing.
  for (const std::string t : {"x += f()", "a == b", "a <= b"})
    EXPECT_FALSE(clipy::assigned_variable(t, t.size() - 1)) << t;
  // Offset 11 is the "x"; of a dotted target only the last part, "sub", is returned.
  EXPECT_EQ(clipy::assigned_variable("self.sub = x", 11).value_or("-"), "sub");
  const std::string args = "(\"deploy\", help=\"x\")";
  // The bounds run from just after the opening parenthesis to the index of the closing one.
  EXPECT_EQ(clipy::first_positional_str(args, 1, args.size() - 1).value_or("-"), "deploy");
  const std::string concat = "(\"de\" + \"ploy\")";
  // A concatenation is refused outright, since returning its first piece would report "de" as the
  // command.
  EXPECT_FALSE(clipy::first_positional_str(concat, 1, concat.size() - 1));
  // The word name occurs first inside a string value, so a plain text search would stop at the
  // wrong place; spaces around "=" are allowed as well.
  const std::string kw = "(help=\"name\", name = \"x\")";
  const auto map = clipy::CodeMap::script(kw, clipy::ScriptStyle::Python);
  EXPECT_EQ(clipy::kwarg_str(kw, map, 1, kw.size() - 1, "name", '=').value_or("-"), "x");
}

TEST(CliPython, EndToEndMarker) {
  const std::string text = "import typer\napp = typer.Typer()\n@app.command()\ndef sync_all():\n  pass\n";
  auto out = clipy::extract_cli_command_nodes(text, "python", CLIPY_MODULE, CLIPY_REPO);
  EXPECT_EQ(clipy::decl_marker("python", out, "cli.py").value_or("-"),
            "[cli-decl] python=typer:1 handler_refs=1 path=cli.py");
  ASSERT_EQ(out.handler_refs.size(), 1u);
  EXPECT_EQ(out.handler_refs[0].line, 2u);

  // Builds one attribute chain of about 3.2 million characters with 400,000 possible matches,
  // where rescanning the chain from each dot would take quadratic time.
  std::string hostile = "import typer\nx = a";
  for (int i = 0; i < 400000; ++i) hostile += ".command";
  const auto start = vesk_testing::thread_cpu_clock::now();
  // The result is dropped because only the time spent matters here.
  clipy::extract_cli_command_nodes(hostile, "python", CLIPY_MODULE, CLIPY_REPO);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace

namespace {

std::string clipy_all(std::string_view text) {
  auto out = clipy::extract_cli_command_nodes(text, "python", CLIPY_MODULE, CLIPY_REPO);
  std::string s;
  // at() throws when a node has no entry in the name table, so a missing name fails the test.
  for (const auto& n : out.nodes) s += (s.empty() ? "" : ",") + out.nav.names.at(n.id);
  for (const auto& r : out.handler_refs) s += fmt::format(" [{}@{}]", clipy_qualifier(r.qualifier), r.line);
  return s;
}

TEST(CliPython, ArgparseAndConsoleScripts) {
  // Handler references carry the line of set_defaults, not of add_parser: in the second row that
  // is "@3". A lambda leaves the command without a reference, and a set_defaults before its
  // variable is bound to a parser is ignored. In the ini-style text the entries end at the next
  // section header, so the gui script is left out.
  const std::pair<const char*, const char*> cases[] = {
      {"import argparse\nparser = argparse.ArgumentParser(prog=\"tool\")\nargparse.ArgumentParser()\n", "tool"},
      {"import argparse\nsub = parser.add_subparsers()\np = sub.add_parser(\"run\")\np.set_defaults(func=do_run)\n",
       "run [Bare(do_run)@3]"},
      {"import argparse\nsub.add_parser(\"run\").set_defaults(func=commands.run)\n",
       "run [Attribute(commands,run)@1]"},
      {"import argparse\np = sub.add_parser(\"run\")\np.set_defaults(func=lambda a: 0)\n", "run"},
      {"import argparse\np.set_defaults(func=early)\np = sub.add_parser(\"a\")\np = sub.add_parser(\"b\")\n"
       "p.set_defaults(func=f)\n",
       "a,b [Bare(f)@4]"},
      {"from argparse import ArgumentParser\nArgumentParser(prog='x')\n", "x"},
      {"# argparse\nArgumentParser(prog='x')\n", ""},
      {"setup(entry_points={\"console_scripts\": [\"tool=pkg.cli:main\", \"other = pkg:run\"]})\n", "tool,other"},
      {"setup(entry_points=\"\"\"[console_scripts]\ntool = pkg:main\n[gui_scripts]\nx = pkg:gui\"\"\")\n", "tool"},
      {"setup(console_scripts=['-tool = pkg:main', 'a == x', 'ok=m:f'])\n", "ok"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(clipy_all(text), want) << text;

  // Console scripts are reported in the manifest form of the marker, under setup=1, although the
  // language passed in is still "python".
  auto setup = clipy::extract_cli_command_nodes(
      "setup(entry_points={\"console_scripts\": [\"tool=pkg.cli:main\"]})\n", "python", CLIPY_MODULE, CLIPY_REPO);
  EXPECT_EQ(clipy::decl_marker("python", setup, "setup.py").value_or("-"),
            "[cli-decl] manifest bins=1 (pyproject=0 setup=1 npm=0 cargo=0) path=setup.py");
}

}  // namespace

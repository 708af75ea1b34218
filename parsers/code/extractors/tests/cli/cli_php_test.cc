/*
 * Checks the scanner for PHP console commands, from attributes, class properties and setName
 * calls. A helper flattens the returned declarations into name, framework, line and class, and a
 * table compares them with the expected text. The second test feeds a long run of classes without
 * closing braces and bounds the CPU time spent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "fixtures/cpu_clock.h"
#include "cli/cli_internal.h"

namespace {

namespace cliphp = vesk_code_extractors::cli;

// The line and class are printed just when a handler is set, so a command declared on a function
// ends after its framework.
std::string cliphp_decls(std::string_view text) {
  std::string s;
  for (const auto& d : cliphp::scan_symfony_laravel(text)) {
    s += fmt::format("{}{}:{}", s.empty() ? "" : "; ", d.name, cliphp::framework_label(d.framework));
    if (d.handler)
      s += fmt::format("@{} {}", d.line, std::get<vesk_code_domain::call_qualifier::Bare>(*d.handler).name);
  }
  return s;
}

TEST(CliPhp, ConsoleCommandForms) {
  // $signature is cut at its first space, which turns 'mail:send {user} {--queue}' into mail:send.
  // Foo::class must not be taken for a class declaration, and an attribute in a comment declares
  // nothing. After the refused 'has space' the next property still counts.
  const std::pair<const char*, const char*> cases[] = {
      {"<?php\n#[AsCommand(name: 'app:create-user|create-user')]\nfinal class CreateUserCommand extends Command {}\n",
       "app:create-user:symfony@1 CreateUserCommand; create-user:symfony@1 CreateUserCommand"},
      {"<?php\n#[\\Symfony\\Component\\Console\\Attribute\\AsCommand('app:x', 'desc')]\n#[Other]\nabstract class X {}\n",
       "app:x:symfony@1 X"},
      {"<?php\n#[AsCommand(description: 'd', name: 'app:y')]\nfunction f() {}\n", "app:y:symfony"},
      {"<?php\nclass SendMail extends Command {\n  protected $signature = 'mail:send {user} {--queue}';\n"
       "  public function handle() { $name = 'local'; }\n}\n",
       "mail:send:laravel@2 SendMail"},
      {"<?php\nclass Mail extends Controller {\n  protected $signature = 'mail:send {user}';\n}\n", ""},
      {"<?php\nclass Z extends \\Symfony\\Component\\Console\\Command\\Command {\n  protected static $defaultName = 'app:z';\n"
       "  function c() { $defaultName == 'x'; $this->setName('app:' . $suffix); $this->setName('app:w'); }\n}\n",
       "app:z:symfony@2 Z; app:w:symfony@3 Z"},
      {"<?php\n$x = Foo::class;\n// #[AsCommand('in:comment')]\nclass Bad extends Command {\n"
       "  protected $name = 'has space';\n  protected $name = 'ok:name';\n}\n",
       "ok:name:laravel@5 Bad"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(cliphp_decls(text), want) << text;
}

TEST(CliPhp, UnclosedClassesStayLinear) {
  std::string text = "<?php\n";
  // With no closing brace, each class lies inside the ones before it, up to 60000 levels deep. The
  // names repeat after seven, which does not reduce the count because the scanner does not merge.
  for (int i = 0; i < 60000; ++i) text += fmt::format("class A{} extends Command {{\n  var $name = 'n{}';\n", i, i % 7);
  const auto start = vesk_testing::thread_cpu_clock::now();
  const auto decls = cliphp::scan_symfony_laravel(text);
  EXPECT_EQ(decls.size(), 60000u);  // each property belongs to its innermost class only
  // Rescanning the enclosing classes for each new one would take quadratic time, which is what
  // this limit is meant to expose.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace

// PHP console commands: Symfony attributes, properties and setName, and
// Laravel signatures, bound to the class that declares them.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_internal.h"

namespace {

namespace phpcase = vesk_code_extractors::cli;

// Prints the framework beside the name, because the same class can declare commands in Symfony or
// Laravel style. std::get throws if a handler is not Bare, so another kind of qualifier fails the
// test.
std::string phpcase_decls(std::string_view text) {
  namespace cq = vesk_code_domain::call_qualifier;
  std::string s;
  // The scanner's output is shown unmerged and in its own order.
  for (const auto& d : phpcase::scan_symfony_laravel(text)) {
    if (!s.empty()) s += "; ";
    s += d.name + "/" + std::string(phpcase::framework_label(d.framework));
    if (d.handler) s += " <- " + std::get<cq::Bare>(*d.handler).name + "@" + std::to_string(d.line);
  }
  return s;
}

TEST(CliPhpCases, CommandForms) {
  struct Case {
    std::string text;
    std::string decls;
  };
  const Case cases[] = {
      {"<?php\n#[AsCommand(name: 'app:create-user|create-user')]\nfinal class CreateUserCommand extends Command {}\n",
       "app:create-user/symfony <- CreateUserCommand@1; create-user/symfony <- CreateUserCommand@1"},
      {"<?php\n#[AsCommand('app:x', 'desc')]\n#[Other]\n// note\nclass X extends Command {}\n", "app:x/symfony <- X@1"},
      {"<?php\n#[\\Symfony\\Component\\Console\\Attribute\\AsCommand(description: 'd', name: 'app:y')]\nclass Y {}\n",
       "app:y/symfony <- Y@1"},
      {"<?php\n#[AsCommand(name: 'app:z')]\nfunction f() {}\n", "app:z/symfony"},
      {"<?php\nclass Mail extends \\Illuminate\\Console\\Command {\n  protected $signature = 'mail:send {user} {--queue}';\n}\n",
       "mail:send/laravel <- Mail@2"},
      {"<?php\nclass Mail extends Controller {\n  protected $signature = 'mail:send {user}';\n}\n", ""},
      {"<?php\nclass Z extends ConsoleCommand {\n  protected static $defaultName = 'app:z|z';\n"
       "  function f() { $defaultName = 'local'; $x = $defaultName == 'x'; }\n}\n",
       "app:z/symfony <- Z@2; z/symfony <- Z@2"},
      {"<?php\nclass W extends Command {\n  function configure() {\n    $this->setName('app:' . $suffix);\n"
       "    $this->setName('app:w');\n    $this->setName(\"app:v\", 1);\n  }\n}\n",
       "app:w/symfony <- W@4; app:v/symfony <- W@5"},
      {"<?php\nclass N extends Command {\n  protected $name = 'has space';\n  public $name = 'ok:name';\n"
       "  // protected $name = 'in:comment';\n}\n",
       "ok:name/laravel <- N@3"},
      {"<?php\n$x = Foo::class;\nclass Far" + std::string(2100, ' ') + "extends Command {\n protected $name = 'far';\n}\n",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phpcase_decls(c.text), c.decls) << c.text;
}

}  // namespace

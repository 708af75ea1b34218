/*
 * Checks which declarations the React, Vue and Angular extractors turn into nodes under a module.
 * The extractors take the text, a name prefix and the module's id, and Vue takes the file path as
 * well. They return nodes together with navigation tables keyed by node id. comp_nodes flattens
 * such a result into strings for the case tables and on the way checks the parent and id of every
 * node, so each table also tests the wiring.
 */
#include "vesk/code_extractors/frontend/angular.h"
#include "vesk/code_extractors/frontend/react.h"
#include "vesk/code_extractors/frontend/vue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/core/vocabulary.h"

namespace {

namespace cx = vesk_code_extractors;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId COMP_REPO{44};
// Uses COMP_REPO, so it has to stay below it: globals of one file are initialized in order of
// definition. Its name "src::App" differs from the prefix "m" the tests pass, as parent id and
// prefix are separate arguments.
const NodeId COMP_MODULE = NodeId::from_parts("code", COMP_REPO, vesk_core::node_kind::MODULE, "src::App");

// "KIND qname" per node, in order.
std::vector<std::string> comp_nodes(const cx::components::ComponentNodes& out) {
  std::vector<std::string> s;
  for (const auto& n : out.nodes) {
    const auto kind = out.nav.kinds.at(n.id);
    EXPECT_EQ(out.nav.parents.at(n.id), COMP_MODULE);
    // An id is a function of repository, kind and qualified name, so it can be built again from
    // the navigation tables and compared.
    EXPECT_EQ(n.id, NodeId::from_parts("code", COMP_REPO, kind, out.nav.qnames.at(n.id)));
    // Kind values count from 1 and NAMES from 0, so value 1 reads NAMES[0]. A value of 0 must not
    // get here.
    s.push_back(std::string(vesk_core::node_kind::NAMES[kind.value - 1]) + " " + out.nav.qnames.at(n.id));
  }
  return s;
}

TEST(ReactDeclarations, LinesTable) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  };
  // A capital first letter makes a component, "use" plus a capital makes a hook; "user" and "used"
  // are neither. A const must hold an arrow function on the same line, so Late, whose arrow is on
  // the next line, is missed. Names are read as ASCII: a hook keeps its head useX, while a
  // component whose name goes on with é gives nothing.
  const Case cases[] = {
      {"export default function App() {", {"COMPONENT m::App"}},
      {"export default async function App() {", {}},
      {"export const Card: React.FC = (props) => null", {"COMPONENT m::Card"}},
      {"  const Card: FC<Props> = props => null", {"COMPONENT m::Card"}},
      {"const Wrapper = styled.div", {}},
      {"const theme = () => ({})", {}},
      {"function Café() {", {}},
      {"function useAuth() {", {"HOOK m::useAuth"}},
      {"function user() {", {}},
      {"const useful = 1", {}},
      {"const used = () => 1", {}},
      {"const useThing = 1", {}},
      {"export const useThing = (x) => x", {"HOOK m::useThing"}},
      {"function useX\xC3\xA9() {", {"HOOK m::useX"}},
      {"export const Ca\xC3\xA9 = () => <b />", {}},
      {"export default function useThing() {", {}},
      {"const Late =\n  () => null", {}},
      {"class Old extends React.Component {", {}},
      // White space before the form: ASCII, Unicode (no-break, ideographic) or mixed.
      {"\t\tfunction Tabbed() {", {"COMPONENT m::Tabbed"}},
      {"\xC2\xA0" "function Spaced() {", {"COMPONENT m::Spaced"}},
      {" \xE3\x80\x80 const useWide = () => 1", {"HOOK m::useWide"}},
      {"\r\v\fexport function Ctl() {", {"COMPONENT m::Ctl"}},
      {"  xfunction NotAForm() {", {}},
      {"\xC2\xA0xfunction NotAForm() {", {}},
  };
  for (const auto& c : cases) {
    // The added comment puts markup into the text. Without any, capitalized functions are not
    // taken as components, as the App case after the loop shows.
    const std::string text = std::string(c.line) + "\n// <div />\n";
    EXPECT_EQ(comp_nodes(cx::react::extract_react_nodes(text, "m", COMP_MODULE, COMP_REPO)), c.want) << c.line;
  }
  EXPECT_EQ(comp_nodes(cx::react::extract_react_nodes("function App() {}\nfunction useX() {}\n", "m", COMP_MODULE,
                                                       COMP_REPO)),
            (std::vector<std::string>{"HOOK m::useX"}));
  // B is declared twice but gives one node, and the nodes are sorted by name. An empty prefix
  // still leaves the "::" in front.
  EXPECT_EQ(comp_nodes(cx::react::extract_react_nodes("function B() {}\nconst B = () => <b />\nfunction A() {}\n", "",
                                                       COMP_MODULE, COMP_REPO)),
            (std::vector<std::string>{"COMPONENT ::A", "COMPONENT ::B"}));
}

TEST(VueDeclarations, FileScriptAndComposables) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  };
  // defineComponent decides here, not the case of the name, so "modal" counts too. The default
  // export has no name to use and gives nothing.
  const Case cases[] = {
      {"export const Modal = defineComponent({", {"COMPONENT m::Modal"}},
      {"const modal = defineComponent({", {"COMPONENT m::modal"}},
      {"export default defineComponent({", {}},
      {"export function useCounter() {", {"COMPOSABLE m::useCounter"}},
      {"function useless() {", {}},
      {"const used = () => 1", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comp_nodes(cx::vue::extract_vue_nodes(c.line, "src/x.ts", "m", COMP_MODULE, COMP_REPO)), c.want) << c.line;
  // A .vue file is itself a component named after its file, even when its text is empty.
  // Backslashes separate folders as slashes do.
  EXPECT_EQ(comp_nodes(cx::vue::extract_vue_nodes("", "src\\components\\UserCard.vue", "m", COMP_MODULE, COMP_REPO)),
            (std::vector<std::string>{"COMPONENT m::UserCard"}));
  // The file's own component comes first and absorbs the const of the same name. The order is not
  // sorted, unlike React's: UserCard stands before A.
  EXPECT_EQ(comp_nodes(cx::vue::extract_vue_nodes("const UserCard = defineComponent({})\nconst A = defineComponent({})",
                                                  "src/UserCard.vue", "m", COMP_MODULE, COMP_REPO)),
            (std::vector<std::string>{"COMPONENT m::UserCard", "COMPONENT m::A"}));
  // Nothing is left of ".vue" once the extension is cut, so there is no name. The second path only
  // starts like the extension.
  EXPECT_TRUE(cx::vue::extract_vue_nodes("", "src/.vue", "m", COMP_MODULE, COMP_REPO).nodes.empty());
  EXPECT_TRUE(cx::vue::extract_vue_nodes("", "src/x.vuex", "m", COMP_MODULE, COMP_REPO).nodes.empty());

  // One function is a hook and a composable, two nodes of different ids.
  const auto hook = cx::react::extract_react_nodes("function useAuth() {}", "m", COMP_MODULE, COMP_REPO);
  const auto comp = cx::vue::extract_vue_nodes("function useAuth() {}", "src/a.ts", "m", COMP_MODULE, COMP_REPO);
  ASSERT_EQ(hook.nodes.size(), 1u);
  ASSERT_EQ(comp.nodes.size(), 1u);
  // Repository and qualified name are equal in both, so it is the kind inside the id that keeps
  // them apart.
  EXPECT_NE(hook.nodes[0].id, comp.nodes[0].id);
}

TEST(AngularDeclarations, DecoratorsAndGuards) {
  // The template has a parenthesis inside quotes inside backticks, so finding the end of the
  // argument list means skipping strings whole. Blank lines and comments may stand between
  // decorator and class, but another statement may not, so Later gets no pipe. The last decorator
  // never closes its list and is ignored.
  const char* text =
      "@Component({\n"
      "  selector: 'app-root',\n"
      "  template: `<a (click)=\"go(')')\">{{ x }}</a>`,\n"
      "  styles: ['a { color: red }'],\n"
      "})\n"
      "export class AppComponent implements OnInit {}\n"
      "@Component({ selector: 'b' })\n"
      "@Injectable()\n"
      "export class Both {}\n"
      "@Directive({})\n"
      "\n"
      "// a comment\n"
      "export class Dir {}\n"
      "@Pipe({ name: 'p' }) export class P {}\n"
      "@Injectable() class Unclosed\n"
      "@Pipe({ name: 'q' })\n"
      "  readonly x = 1\n"
      "export class Later {}\n"
      "export class AuthGuard {}\n"
      "@Injectable({ providedIn: 'root' })\n"
      "export class AdminGuard {}\n"
      "@Component(( \n";
  // Sorted by name. Both has two decorators and gives two nodes. AuthGuard is a guard by its name
  // alone, while AdminGuard is a service and not also a guard because its decorator comes first.
  EXPECT_EQ(comp_nodes(cx::angular::extract_angular_nodes(text, "m", COMP_MODULE, COMP_REPO)),
            (std::vector<std::string>{"SERVICE m::AdminGuard", "COMPONENT m::AppComponent", "GUARD m::AuthGuard",
                                      "COMPONENT m::Both", "SERVICE m::Both", "DIRECTIVE m::Dir", "PIPE m::P",
                                      "SERVICE m::Unclosed"}));
  struct Line {
    const char* line;
    std::optional<std::string> want;
  };
  // Exactly one space is accepted between the words, and the name ends at the first byte outside
  // ASCII, so Café reads as "Caf".
  const Line lines[] = {
      {"export class AppComponent implements OnInit {", "AppComponent"},
      {"export default class Shell {", "Shell"},
      {"export abstract class BaseStore<T> {", "BaseStore"},
      {"class Local {", "Local"},
      {"export  class Spaced {", std::nullopt},
      {"export interface Options {", std::nullopt},
      {"export class Café {", "Caf"},
  };
  for (const auto& l : lines) EXPECT_EQ(cx::angular::extract_class_name(l.line), l.want) << l.line;
}

TEST(AngularDeclarations, DecoratorsAmongDocTags) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // A decorator needs its exact capitalized name and an argument list. "@Component is how" in a
  // doc comment has no list, so Doc gives nothing.
  const Case cases[] = {
      {"/**\n * @param x the input\n * @returns y\n */\n@Pipe({ name: 'p' })\nexport class P {}\n", {"PIPE m::P"}},
      {"/** @Component is how it is declared */\nexport class Doc {}\n", {}},
      {"@Directive({})\nclass D {}\n@Injectable()\nclass S {}\n", {"DIRECTIVE m::D", "SERVICE m::S"}},
      {"@component({})\nclass Lower {}\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comp_nodes(cx::angular::extract_angular_nodes(c.text, "m", COMP_MODULE, COMP_REPO)), c.want) << c.text;
}

TEST(AngularDeclarations, GuardsWhereverTheirNameStands) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // The class name must end in Guard; Guard alone is enough, Guarded and GuardRail are not. The
  // class needs no brace, and a repeated name gives one node.
  const Case cases[] = {
      {"class Guard {}", {"GUARD m::Guard"}},
      {"const a = 1;\r\n  export class RoleGuard<T> implements CanActivate {}\r\n", {"GUARD m::RoleGuard"}},
      {"let x;\nexport abstract class LastGuard", {"GUARD m::LastGuard"}},
      {"// the AuthGuard runs first\nclass Guarded {}\nclass GuardRail {}\n", {}},
      {"export class AuthGuard {}\nexport class AuthGuard {}\n", {"GUARD m::AuthGuard"}},
      {"export class Plain {}\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comp_nodes(cx::angular::extract_angular_nodes(c.text, "m", COMP_MODULE, COMP_REPO)), c.want) << c.text;
}

}  // namespace

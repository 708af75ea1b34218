// Type shapes, signatures and type references over real syntax trees.
#include <gtest/gtest.h>

#include <memory>

#include "internal.h"
#include "vesk/grammars/grammars.h"

namespace vg = vesk_parser_go;

namespace {

// Parses small Go snippets with tree-sitter and compares the texts and names the parser helpers
// read from them with expected values. A snippet is wrapped into a source file, parsed by the
// constructor, and searched by node kind; a field of the node found then goes to the helper
// together with the source text. Nodes hold only positions and a pointer into the tree, so the
// fixture must outlive their use.
struct Tree {
  std::string source;
  // The deleter is a plain function pointer, so it has to be passed in here; a default-constructed
  // one would be null.
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser{ts_parser_new(), ts_parser_delete};
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree{nullptr, ts_tree_delete};
  explicit Tree(std::string text) : source(std::move(text)) {
    // The language must be set before parsing: without one, tree-sitter returns a null tree.
    ts_parser_set_language(parser.get(), tree_sitter_go());
    tree.reset(ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size())));
  }
  // The first node of that kind, in document order.
  TSNode find(std::string_view kind) const {
    std::vector<TSNode> stack{ts_tree_root_node(tree.get())};
    while (!stack.empty()) {
      TSNode n = stack.back();
      stack.pop_back();
      if (kind == ts_node_type(n)) return n;
      // Children go on the stack last to first, so the leftmost is popped next and its subtree is
      // finished before its siblings. Only named children are followed, so punctuation and keyword
      // tokens are not found.
      const auto children = vg::named_children(n);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    // A null node stands for a kind that does not occur.
    return TSNode{};
  }
};

std::string shape_of(const std::string& type) {
  Tree t("package p\ntype X " + type + "\n");
  return vg::type_shape(vg::field(t.find("type_spec"), "type"), t.source);
}

}  // namespace

TEST(GoShapes, RenderAsCanonicalTexts) {
  // Package qualifiers, parameter names, struct tags and comments drop out, while struct field
  // names stay. Grouped parameters are repeated per name, so "a, b int" gives "int,int", but
  // grouped fields stay together as "A,B(int)". Interface members come out in one order however
  // they were written: both Closer and Read cases give the same text.
  const std::pair<const char*, const char*> cases[] = {
      {"map[string]*pkg.User", "map[string]*User"},
      {"[]func(int) (string, error)", "[]func(int)(string,error)"},
      {"func(a, b int, opts ...Option) error", "func(int,int,...Option)error"},
      {"func() (n int, err error)", "func()(int,error)"},
      {"<-chan Event", "<-chan(Event)"},
      {"chan<- int", "chan<-(int)"},
      {"chan struct{}", "chan(struct{})"},
      {"[N * 2]byte", "[N*2]byte"},
      {"[pkg.Size]byte", "[Size]byte"},
      {"(*T)", "*T"},
      {"pkg.List[K, V]", "List[K,V]"},
      {"map[pkg.K]pkg.List[pkg.V]", "map[K]List[V]"},
      {"struct { A, B int; *Base; c map[string][]byte }", "struct{A,B(int);Base;c(map[string][]byte)}"},
      {"struct{}", "struct{}"},
      {"struct { A int `json:\"a\"` // note\n }", "struct{A(int)}"},
      {"interface { Read(p []byte) (n int, err error); io.Closer }", "interface{Closer;Read([]byte)(int,error)}"},
      {"interface { io.Closer; Read(p []byte) (n int, err error) }", "interface{Closer;Read([]byte)(int,error)}"},
      {"interface{}", "any"},
      {"any", "any"},
      {"interface{ ~int | ~string }", "interface{~int|~string}"},
      {"interface{ Close() (err error); Open() error; Stat() (a, b int) }",
       "interface{Close()error;Open()error;Stat()(int,int)}"},
      {"func(func(func() int) int) int", "func(func(func()int)int)int"},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(shape_of(type), want) << type;
}

TEST(GoShapes, SignaturesAndResultTypes) {
  struct Case {
    const char* decl;
    // Parameter types and then result types, each list in its own parentheses, so a method with
    // neither gives "()()".
    std::optional<std::string> sig;
    // The single class returned, with its qualifier kept: "(*pkg.User, error)" gives "pkg.User"
    // here but "*User" in the signature. A slice, or builtin types alone, give none.
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"func (s *S) F(ctx context.Context, id int64) (*User, error)", "(Context,int64)(*User,error)", "User"},
      {"func (s *S) F(name string) error", "(string)(error)", std::nullopt},
      {"func (s *S) F()", "()()", std::nullopt},
      {"func (s *S) F(args ...string)", "(...string)()", std::nullopt},
      {"func (s *S) F() (*pkg.User, error)", "()(*User,error)", "pkg.User"},
      {"func (s *S) F() []User", "()([]User)", std::nullopt},
      {"func (s *S) F() (n int, err error)", "()(int,error)", std::nullopt},
      {"func (s *S) F(x int, ) (*User)", "(int)(*User)", "User"},
  };
  for (const Case& c : cases) {
    Tree t(std::string("package p\n") + c.decl + " {}\n");
    TSNode m = t.find("method_declaration");
    EXPECT_EQ(vg::go_signature(vg::field(m, "parameters"), vg::field(m, "result"), t.source), c.sig) << c.decl;
    EXPECT_EQ(vg::result_type(vg::field(m, "result"), t.source, {}), c.result) << c.decl;
  }
  // The stray "%%" breaks the parameter list, and the signature must then be absent as a whole,
  // not cut down to the parameters that did parse.
  Tree broken("package p\nfunc (s *S) F(a int, %%) *User {}\n");
  TSNode m = broken.find("method_declaration");
  EXPECT_EQ(vg::go_signature(vg::field(m, "parameters"), vg::field(m, "result"), broken.source), std::nullopt);
}

TEST(GoShapes, ReceiversAndReferences) {
  // Pointer, package and type arguments are stripped from the receiver's type, so "c
  // cache.Store[K]" gives "c" and "Store"; an unnamed receiver still has its type.
  const std::tuple<const char*, std::optional<std::string>, std::optional<std::string>> receivers[] = {
      {"func (s *Server) F() {}", "s", "Server"},
      {"func (*Server) F() {}", std::nullopt, "Server"},
      {"func (c cache.Store[K]) F() {}", "c", "Store"},
      {"func (l *List[T]) F() {}", "l", "List"},
  };
  for (const auto& [decl, name, type] : receivers) {
    Tree t(std::string("package p\n") + decl + "\n");
    const auto r = vg::parse_receiver(vg::field(t.find("method_declaration"), "receiver"), t.source);
    EXPECT_EQ(r.name, name) << decl;
    EXPECT_EQ(r.type, type) << decl;
  }
  // Unlike a receiver's type, a reference keeps its package. Pointers and parentheses are peeled
  // off at any nesting shown, so "(*(User))" gives "User", while builtins, slices and maps refer
  // to nothing.
  const std::pair<const char*, std::optional<std::string>> refs[] = {
      {"*pkg.User", "pkg.User"}, {"User", "User"},    {"string", std::nullopt},          {"[]User", std::nullopt},
      {"(*(User))", "User"},     {"Box[int]", "Box"}, {"map[string]User", std::nullopt},
  };
  for (const auto& [type, want] : refs) {
    Tree t(std::string("package p\ntype X ") + type + "\n");
    EXPECT_EQ(vg::go_type_ref(vg::field(t.find("type_spec"), "type"), t.source), want) << type;
  }
  // "A, B any" declares two names under one constraint; both must be listed, in source order.
  Tree tp("package p\nfunc F[K comparable, V any, A, B any]() {}\n");
  EXPECT_EQ(vg::type_param_names(vg::field(tp.find("function_declaration"), "type_parameters"), tp.source),
            (std::vector<std::string>{"K", "V", "A", "B"}));
}

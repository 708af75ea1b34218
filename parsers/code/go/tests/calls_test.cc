// Call sites, local types and function literals.
#include "go_test_util.h"

using namespace go_test;

TEST(GoCalls, QualifiersFollowTheReceiverAndTheCallShape) {
  const Result r = parse(R"(package api
func (s *Service) Save(x int) {
	s.repo.Find()
	s.save()
	fmt.Println(x)
	newClient().Do(req)
	items[0].Close()
	(s.repo).Get()
	func() { s.audit() }()
	go func() { g() }()
	len(x)
}
func Plain(s *Service) { s.save() }
)");
  const NodeId save = id_of(nk::METHOD, "svc::api::Service::Save");
  EXPECT_EQ(r.call_texts(save),
            (std::vector<std::string>{"Complex(self.repo,Find)", "Self(save)", "Attr(fmt,Println)",
                                      "Complex(newClient(),Do)", "Bare(newClient)", "Complex(items[0],Close)",
                                      "Complex(self.repo,Get)", "Bare(len)", "Self(audit)", "Bare(g)"}));
  std::vector<std::uint32_t> lines;
  for (const auto& c : r.fp.calls)
    if (c.from == save) lines.push_back(c.line);
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{2, 3, 4, 5, 5, 6, 7, 10, 8, 9}));
  EXPECT_EQ(r.call_texts(id_of(nk::FUNCTION, "svc::api::Plain")), std::vector<std::string>{"Attr(s,save)"});
  EXPECT_NE(r.err.find("[go-calls] func-literal bodies=2 calls=2 route-literal bodies skipped=0 in svc/api/a.go"),
            std::string::npos);
}

TEST(GoCalls, NestedLiteralsAreWalkedBreadthFirst) {
  const Result r = parse(R"(package api
func F() {
	run(func() { a(); run(func() { deep() }) })
	run(func() { b() })
}
)");
  EXPECT_EQ(r.call_texts(id_of(nk::FUNCTION, "svc::api::F")),
            (std::vector<std::string>{"Bare(run)", "Bare(run)", "Bare(a)", "Bare(run)", "Bare(b)", "Bare(deep)"}));
}

TEST(GoCalls, LocalTypes) {
  const Result r = parse(R"(package api
func (s *Server) H(ctx context.Context, _ int, opts ...Option, cfg *pkg.Config) {
	r := mux.NewRouter()
	a := &Handler{}
	if true { a := other(); _ = a }
	x, y := 1, 2
	p, q := f()
	var n T
	var c *pkg.Client
	var z = new(pkg.Z)
	v := w.(*Conn)
	for k, val := range m {}
	for k2 = range m {}
	switch t := v.(type) {}
	st := s.store
	deep := s.a.b
	bl := make([]int, 0)
	fn := func(in *Input) {}
}
)");
  const NodeId h = id_of(nk::METHOD, "svc::api::Server::H");
  const std::pair<const char*, const char*> want[] = {
      {"ctx", "context.Context"},
      {"_", "<none>"},
      {"opts", ""},
      {"cfg", "pkg.Config"},
      {"r", "mux.NewRouter()"},
      // the inner block's a is another variable, recorded under its own key
      {"a", "Handler"},
      {"a#1", "other()"},
      {"x", ""},
      {"y", ""},
      {"p", "f()"},
      {"q", ""},
      {"n", "T"},
      {"c", "pkg.Client"},
      {"z", "pkg.Z"},
      {"v", "Conn"},
      {"k", ""},
      {"val", ""},
      {"k2", "<none>"},
      {"t", ""},
      {"st", "self.store"},
      {"deep", ""},
      {"bl", ""},
      {"in", "Input"},
      {"fn", ""},
  };
  for (const auto& [name, type] : want) EXPECT_EQ(r.local_type(h, name), type) << name;
}

// `new` of an expression (Go 1.26) is read, with the calls inside it, where
// the grammar reads `new`'s argument as a type only; `new` of a type reads as
// before, and the file has no error.
TEST(GoCalls, NewOfAnExpressionIsReadWithItsCalls) {
  struct Case {
    const char* function;
    std::vector<std::string> calls;
  };
  const Result r = parse(R"(package api
func Limit() *int {
	return new(compute(1))
}
func Named() *Config { return new(Config{n: compute(2)}) }
func Scaled(x int) *int { return new(x * compute(3)) }
func Count() *int { return new(42) }
func Of() *Config { return new(Config) }
func After() { compute(4) }
)");
  const std::vector<Case> cases = {
      {"Limit", {"Bare(new)", "Bare(compute)"}}, {"Named", {"Bare(new)", "Bare(compute)"}},
      {"Scaled", {"Bare(new)", "Bare(compute)"}}, {"Count", {"Bare(new)"}},
      {"Of", {"Bare(new)"}},                      {"After", {"Bare(compute)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.call_texts(id_of(nk::FUNCTION, std::string("svc::api::") + c.function)), c.calls) << c.function;
  EXPECT_EQ(r.fp.first_error_row, std::nullopt);
}

// A local an inner block declares again is another variable inside that
// block only: its uses and its type are read under its own key ("r#1"),
// the outer name's stay the name's.
TEST(GoCalls, BlockScopesKeyEachDeclaration) {
  struct Case {
    const char* body;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> locals;  // key -> type text
  };
  const Case cases[] = {
      {"r := newMux(); r.Route(\"/x\", func(r Router) { r.Use(f) }); r.Get()",
       {"Bare(newMux)", "Attr(r,Route)", "Attr(r,Get)", "Attr(r#1,Use)"},
       {{"r", "newMux()"}, {"r#1", "Router"}}},
      {"r := newMux(); if ok { r := item{}; r.Run() }; r.Use()",
       {"Bare(newMux)", "Attr(r#1,Run)", "Attr(r,Use)"},
       {{"r", "newMux()"}, {"r#1", "item"}}},
      // the right side reads the name it shadows
      {"r := newMux(); { r := r.With(m); r.Use() }; r.Get()",
       {"Bare(newMux)", "Attr(r,With)", "Attr(r#1,Use)", "Attr(r,Get)"},
       {{"r", "newMux()"}, {"r#1", "r.With()"}}},
      {"r := newMux(); for _, r := range xs { r.Run() }; r.Use()",
       {"Bare(newMux)", "Attr(r#1,Run)", "Attr(r,Use)"},
       {{"r", "newMux()"}, {"r#1", ""}}},
      // declared again in its own block: the same variable
      {"x, err := f(); y, err := g(); err.Error()",
       {"Bare(f)", "Bare(g)", "Attr(err,Error)"},
       {{"x", "f()"}, {"y", "g()"}, {"err", ""}}},
      // an if's and a switch's own names end with the statement, a case's with the case
      {"v := a(); if v := b(); v.OK() { v.In() } else { v.Else() }; v.Out()",
       {"Bare(a)", "Bare(b)", "Attr(v#1,OK)", "Attr(v#1,In)", "Attr(v#1,Else)", "Attr(v,Out)"},
       {{"v", "a()"}, {"v#1", "b()"}}},
      {"switch { case p: c := one(); c.A(); case q: c := two(); c.B() }",
       {"Bare(one)", "Attr(c,A)", "Bare(two)", "Attr(c#1,B)"},
       {{"c", "one()"}, {"c#1", "two()"}}},
      {"t := a(); switch t := t.(type) { default: t.X() }; t.Y()",
       {"Bare(a)", "Attr(t#1,X)", "Attr(t,Y)"},
       {{"t", "a()"}, {"t#1", ""}}},
      {"m := a(); select { case m := <-ch: m.X() }; m.Y()",
       {"Bare(a)", "Attr(m#1,X)", "Attr(m,Y)"},
       {{"m", "a()"}, {"m#1", ""}}},
      // a block's name before the function's own of the same name
      {"{ r := item{}; r.Run() }; r := newMux(); r.Use()",
       {"Attr(r,Run)", "Bare(newMux)", "Attr(r#1,Use)"},
       {{"r", "item"}, {"r#1", "newMux()"}}},
      // a literal sees the renamed name visible where it stands, and its own := is its own
      {"r := a(); { r := b(); go func() { r.In(); r := c(); r.Own() }() }",
       {"Bare(a)", "Bare(b)", "Attr(r#1,In)", "Bare(c)", "Attr(r#2,Own)"},
       {{"r", "a()"}, {"r#1", "b()"}, {"r#2", "c()"}}},
      // a literal's own := is not visible after it, nor in its initialiser
      {"h := func() { h.Self() }; h.After()",
       {"Attr(h,After)", "Attr(h,Self)"},
       {{"h", ""}}},
  };
  for (const Case& c : cases) {
    const Result r = parse(std::string("package api\nfunc F() {\n") + c.body + "\n}\n");
    const NodeId f = id_of(nk::FUNCTION, "svc::api::F");
    EXPECT_EQ(r.call_texts(f), c.calls) << c.body;
    for (const auto& [key, type] : c.locals) EXPECT_EQ(r.local_type(f, key), type) << c.body << " " << key;
  }
  // A method's receiver is self until a parameter of a literal shadows it.
  const Result m = parse(R"(package api
func (s *S) M() {
	s.a()
	run(func(s T) { s.b() })
	s.c()
}
)");
  EXPECT_EQ(m.call_texts(id_of(nk::METHOD, "svc::api::S::M")),
            (std::vector<std::string>{"Self(a)", "Bare(run)", "Self(c)", "Attr(s#1,b)"}));
}

// Past the most renamed declarations of one function, a name is read as one
// variable of the function again, and the walk stays linear.
TEST(GoCalls, ManyShadowingBlocksStayBounded) {
  std::string body = "package api\nfunc F() {\n\tr := a()\n";
  const int n = 3000;
  for (int i = 0; i < n; ++i) body += "\t{ r := b(); r.X(); go func() { r.Y() }() }\n";
  body += "}\n";
  const Result r = parse(body);
  const NodeId f = id_of(nk::FUNCTION, "svc::api::F");
  EXPECT_EQ(r.local_type(f, "r#256"), "b()");
  EXPECT_EQ(r.local_type(f, "r#257"), "<none>");
  EXPECT_EQ(r.local_type(f, "r"), "");  // the declarations past the bound meet the first
  EXPECT_EQ(r.call_texts(f).size(), static_cast<std::size_t>(1 + 3 * n));
}

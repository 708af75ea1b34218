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
      {"a", ""},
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

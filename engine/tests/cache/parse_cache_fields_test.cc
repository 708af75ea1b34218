#include "cache/parse_cache_fixtures.h"

#include "cache/codec_parse.h"

// ---- the records' field lists: a count is bounded by the shortest encoding
// of what it counts, and the fixed fields a reader checks at once are never
// more than every encoding holds nor fewer than it reads unchecked.

namespace record_fields {

namespace codec = vesk_engine::cache::codec;

// A parse with every record of every kind once: each variant of each
// qualifier, import target, navigation fact and mount; each navigation map;
// a property and a first error row.
FileParse every_record() {
  FileParse p;
  const RepoId repo{3};
  p.nodes.push_back(Node{NodeId{1}, repo, Confidence::Strong, {Cell{CellTypeId{1}, CellPayload::text("module m")}}});
  p.nodes.push_back(Node{NodeId{2}, repo, Confidence::Medium, {Cell{CellTypeId{4}, CellPayload::bytes("\x01")}}});
  p.edges.push_back(Edge{NodeId{1}, NodeId{2}, vesk_core::EdgeCategoryId{3}, Confidence::Weak,
                         {Cell{CellTypeId{6}, CellPayload::json("{}")}}});
  p.imports.push_back({"m", it::Module{"os", std::string("o")}, 1, true});
  p.imports.push_back({"m", it::Symbol{"pkg", "name", std::nullopt, 2}, 2, false, true, NodeId{2}, {"hidden"}});
  p.calls.push_back({NodeId{1}, cq::Bare{"f"}, 3});
  p.calls.push_back({NodeId{1}, cq::SelfMethod{"m"}, 4, "a:"});
  p.calls.push_back({NodeId{1}, cq::SuperMethod{"s"}, 5});
  p.calls.push_back({NodeId{1}, cq::Attribute{"b", "n"}, 6});
  p.calls.push_back({NodeId{1}, cq::Bare{"g"}, 7, std::nullopt, true});
  p.unresolved.push_back({NodeId{2}, NodeId{1}, cq::ComplexReceiver{"a()", "c"}, vesk_core::EdgeCategoryId{8}, 7});
  p.exports.push_back({"m", "b", "a", std::string("./x"), 8});
  p.unread_calls.push_back({NodeId{2}, cq::ComplexReceiver{"x.y", "run"}, 10});
  CodeNav& n = p.nav;
  n.names[NodeId{1}] = "m";
  n.qnames[NodeId{1}] = "m";
  n.kinds[NodeId{1}] = NodeKindId{2};
  n.parents[NodeId{2}] = NodeId{1};
  n.children[NodeId{1}] = {NodeId{2}};
  n.field_types[NodeId{2}]["f"] = "T";
  n.local_types[NodeId{2}]["v"] = "";
  n.facts[NodeId{2}] = {nf::DeclaresFn{"ns", "f"},      nf::UsingNamespace{"w", "ns"},
                        nf::UsingName{"w", "ns", "n"},  nf::MountArg{3, "use", 1, mt::Prefix{"/a"}},
                        nf::FieldMount{"O", "r", mt::Param{"mk", 2, "/x"}},
                        nf::MountArg{4, "use", 0, mt::Field{"O", "f", "/y"}},
                        nf::StaticFn{"h"},              nf::ClientHost{"axios", "http://h", 5},
                        nf::ClientBase{"fetch", "B", 6}, nf::ValueLiteral{"K", "v"},
                        nf::AbstractMethod{},           nf::UrlPrefix{"p"},
                        nf::TypeAlias{"T", "{}"},       nf::Package{"a.b"},
                        nf::Parameters{"_:", "r", "", false},
                        nf::RouterRoute{"m", "r"},      nf::RouterMount{"r", "a.r", "${…}/p", "/q", {"P"}, {"py:m.P"}},
                        nf::ParamRoute{"default", 1},   nf::PassesRouter{"./r", "default", 2, "f", 3},
                        nf::RouteHandler{7},            nf::UrlPattern{"m"},
                        nf::UrlInclude{"a.urls", "a/", true},
                        nf::TypeParameters{2},          nf::AgentMember{"agent", true},
                        nf::PathHoles{{"base", "ID"}, {"", "go:api.ID"}},
                        nf::ControllerRoute{"{controller}/{action}", "Home", "Index"}, nf::Script{}};
  n.return_types[NodeId{2}] = "R";
  n.method_sigs[NodeId{2}] = "()";
  p.properties.insert(NodeId{2});
  p.first_error_row = 9;
  return p;
}

// The shortest encoding of `x`'s kind is exactly its count bound, and a list
// of such values that fills its input to the last byte reads back whole (one
// byte fewer and it does not).
template <class T>
void shortest_reads_back_at_its_bound(const T& x, std::string_view name) {
  SCOPED_TRACE(std::string(name));
  codec::Encoder<std::string> one;
  one.put(x);
  EXPECT_EQ(one.out.size(), codec::Wire<T>::least);
  const std::vector<T> list(5, x);
  codec::Encoder<std::string> w;
  w.put(list);
  ASSERT_EQ(w.out.size(), 8 + 5 * codec::Wire<T>::least);
  std::vector<T> back;
  try {
    codec::Decoder r(w.out);
    r.get(back);
    EXPECT_EQ(r.left(), 0u);
  } catch (const codec::DecodeFail&) {
    ADD_FAILURE() << "a list of the shortest values does not read back";
  }
  EXPECT_EQ(back, list);
  std::vector<T> cut;
  codec::Decoder short_by_one(std::string_view(w.out).substr(0, w.out.size() - 1));
  EXPECT_THROW(short_by_one.get(cut), codec::DecodeFail);
}

}  // namespace record_fields

TEST(ParseCacheFields, EachKindsShortestEncodingIsItsCountBound) {
  using namespace record_fields;
  shortest_reads_back_at_its_bound(Node{}, "node");
  shortest_reads_back_at_its_bound(Edge{}, "edge");
  shortest_reads_back_at_its_bound(vesk_code_domain::CallSite{}, "call");
  shortest_reads_back_at_its_bound(vesk_code_domain::UnresolvedRef{}, "unresolved reference");
  shortest_reads_back_at_its_bound(vesk_code_domain::ImportStmt{}, "import");
  shortest_reads_back_at_its_bound(vesk_code_domain::ExportStmt{}, "export");
  shortest_reads_back_at_its_bound(vesk_code_domain::NavFact{nf::AbstractMethod{}}, "fact");
  shortest_reads_back_at_its_bound(vesk_code_domain::Mount{}, "mount");
  shortest_reads_back_at_its_bound(std::optional<std::string>{}, "optional text");
  shortest_reads_back_at_its_bound(std::pair<NodeId, Confidence>{}, "undo record");
  shortest_reads_back_at_its_bound(CodeNav{}, "navigation maps");
}

// Every record of every kind reads back equal, and every cut of it fails: a
// field read unchecked after a check of the fields before it never reads past
// the cut, into the bytes that follow it in memory (here the rest of the parse).
TEST(ParseCacheFields, EveryCutOfEveryKindOfRecordFails) {
  const FileParse p = record_fields::every_record();
  const std::string bytes = format::encode_parse(p);
  const auto whole = format::decode_parse(bytes, true);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, p);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(format::decode_parse(std::string_view(bytes.data(), cut), true)) << "cut at byte " << cut;
}

// The bytes every record is written as are fixed: a file written by one build
// is read by the next one of the same layout, and an entry kept as read is
// written back as it came, beside entries encoded afresh. Each encoding here
// is pinned by its length and digest, taken from the writer these field lists
// replaced (the unread calls added since at the end of a parse, a call's
// local mark after its labels, the script fact after the others); a field
// written in another place, width or order fails here.
TEST(ParseCacheFields, EveryRecordIsWrittenToTheSameBytes) {
  ParseCache c = rich_cache(false);
  c.stamp = "0.1.0+p0123456789abcdef";  // this build's own stamp changes with its code
  const auto frame = format::encode_frame(c);
  ASSERT_TRUE(frame) << frame.error();
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t size;
    std::uint64_t digest;  // XXH3, 64 bits
  };
  const Case cases[] = {
      {"every kind of record", format::encode_parse(record_fields::every_record()), 1753, 0x204efaa8e798bcff},
      {"a parse with text slices", format::encode_parse(rich_parse(false)), 29958, 0x6bc6a89ac4dcb46e},
      {"the earlier layout's body", format::encode_body(c), 150396, 0x8074661fc012bf0c},
      {"a file of the current layout", std::string(frame->bytes), 150253, 0xf6ccf04802c9cda8},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.bytes.size(), k.size) << k.name;
    EXPECT_EQ(XXH3_64bits(k.bytes.data(), k.bytes.size()), k.digest) << k.name;
  }
}

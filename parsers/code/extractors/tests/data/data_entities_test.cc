/*
 * Exercises the data entity extraction entry from source text to graph nodes, edges, access sites
 * and declarations. Small helpers rebuild the expected ids and offsets, so results can be compared
 * without hard-coded numbers. Further tests call the name filter and the collection scanners
 * directly to pin their limits. The last group starts a child process per setting of a debug
 * variable, sets it before extraction and reports the outcome through the exit code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk/code_extractors/data/data_entities.h"
#include "vesk/core/vocabulary.h"

namespace vesk_data_entities_test {

namespace de = vesk_code_extractors::data_entities;
using de::AccessVerb;

// The repository id goes into the entity ids, while the module id shows up as edge source and
// parent. Their different values make a mix-up of the two visible.
const vesk_core::RepoId DE_REPO{7};
const vesk_core::NodeId DE_MODULE{99};

// Rebuilds the id from the same ingredients the extractor must use. The module is not among them,
// so an entity named in two modules of one repository gets the same id.
vesk_core::NodeId entity_id(std::string_view qname) {
  return vesk_core::NodeId::from_parts("code", DE_REPO, vesk_core::node_kind::DATA_ENTITY, qname);
}

// Finds the nth occurrence, counting from zero, so nth = 2 means the third.
std::size_t offset_of(std::string_view text, std::string_view needle, std::size_t nth = 0) {
  std::size_t p = text.find(needle);
  // The npos check has to stop the loop: npos + 1 wraps to 0, and the search would start again
  // from the beginning of the text.
  for (std::size_t i = 0; i < nth && p != std::string_view::npos; ++i) p = text.find(needle, p + 1);
  // EXPECT does not return, so a missing needle is reported and npos still reaches the caller's
  // comparison.
  EXPECT_NE(p, std::string_view::npos) << needle;
  return p;
}

// Names are listed in node order, so the comparisons below also fix the order in which entities
// are created.
std::vector<std::string> qnames(const de::DataAccess& a) {
  std::vector<std::string> out;
  for (const auto& n : a.entities.nodes) out.push_back(a.entities.nav.qnames.at(n.id));
  return out;
}

TEST(DataEntityEntry, CollectionCallGivesOneEntityEdgeAndReadSite) {
  const std::string text = "const u = await db.collection(\"users\").find({})\n";
  const auto a = de::extract_data_entity_access(text, DE_MODULE, DE_REPO);
  ASSERT_EQ(qnames(a), std::vector<std::string>{"data_entity:nosql:users"});
  const auto id = entity_id("data_entity:nosql:users");
  EXPECT_EQ(a.entities.nodes[0].id, id);
  EXPECT_EQ(a.entities.nodes[0].confidence, vesk_core::Confidence::Medium);
  ASSERT_EQ(a.entities.edges.size(), 1u);
  EXPECT_EQ(a.entities.edges[0].from, DE_MODULE);
  EXPECT_EQ(a.entities.edges[0].to, id);
  EXPECT_EQ(a.entities.edges[0].category, vesk_core::edge_category::ACCESSES_DATA);
  EXPECT_EQ(a.entities.edges[0].confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(a.entities.nav.parents.at(id), DE_MODULE);
  ASSERT_EQ(a.sites.size(), 1u);
  // The site offset is the position of the dot before collection, 18 in this text, not of the
  // name. The chained find makes it a read.
  EXPECT_EQ(a.sites[0], (de::AccessSite{id, offset_of(text, ".collection("), AccessVerb::Read}));
  // Opening a collection is an access and not a declaration, so this list stays empty.
  EXPECT_TRUE(a.declared.empty());
}

// Every text a declaration or collection scan starts from still leads to its
// entity when the file holds no other.
TEST(DataEntityEntry, EachScanTextAloneFindsItsEntity) {
  struct Case {
    const char* text;
    const char* qname;
  } cases[] = {
      {"class A:\n    __tablename__ = 'orders'\n", "data_entity:sql:orders"},
      {"class Meta:\n    db_table = \"orders\"\n", "data_entity:sql:orders"},
      {"const M = mongoose.model('Order', s);\n", "data_entity:nosql:Order"},
      {"m = models.model('Order', s)\n", "data_entity:nosql:Order"},
      {"const p = { TableName: 'orders' };\n", "data_entity:nosql:orders"},
      {"p.TableName = \"orders\";\n", "data_entity:nosql:orders"},
      {"p.TableName=\"orders\";\n", "data_entity:nosql:orders"},
      {"t = dynamodb.Table('orders')\n", "data_entity:nosql:orders"},
      {"db.collection('orders').find()\n", "data_entity:nosql:orders"},
      {"db.Collection(\"orders\").Find(f)\n", "data_entity:nosql:orders"},
      {"db.getCollection('orders').find()\n", "data_entity:nosql:orders"},
      {"db.GetCollection(\"orders\").Find(f)\n", "data_entity:nosql:orders"},
      {"db.GetCollection<Order>(\"orders\").Find(f)\n", "data_entity:nosql:orders"},
      {"class P:\n    class Settings:\n        name = 'orders'\n", "data_entity:nosql:orders"},
  };
  // Comparing the full name list also catches a text that is picked up by two scans under
  // different names or flavors.
  for (const auto& c : cases) {
    const auto a = de::extract_data_entity_access(c.text, DE_MODULE, DE_REPO);
    EXPECT_EQ(qnames(a), std::vector<std::string>{c.qname}) << c.text;
  }
}

// The flavor and the letter case are both part of an entity's identity, so three entities come out
// of four statements. Edges are one per entity, whereas sites are one per access: the SELECT and
// the DELETE share an entity but keep their own offsets and verbs.
TEST(DataEntityEntry, SameNameUnderTwoFlavorsAndRepeatedAccess) {
  const std::string text =
      "db.query(\"SELECT * FROM users\");\n"
      "db.query(\"DELETE FROM users WHERE id = 1\");\n"
      "db.collection('users').insertOne(doc);\n"
      "db.collection('Users').find();\n";
  const auto a = de::extract_data_entity_access(text, DE_MODULE, DE_REPO);
  EXPECT_EQ(qnames(a), (std::vector<std::string>{"data_entity:sql:users", "data_entity:nosql:users",
                                                 "data_entity:nosql:Users"}));
  EXPECT_EQ(a.entities.edges.size(), 3u);
  ASSERT_EQ(a.sites.size(), 4u);
  EXPECT_EQ(a.sites[0].verb, AccessVerb::Read);
  EXPECT_EQ(a.sites[1].verb, AccessVerb::Write);
  EXPECT_EQ(a.sites[0].entity, a.sites[1].entity);
  EXPECT_NE(a.sites[0].offset, a.sites[1].offset);
  EXPECT_EQ(a.sites[2].verb, AccessVerb::Write);
}

TEST(DataEntityEntry, NoiseNames) {
  const std::string n128(128, 'a');
  const std::string n129(129, 'a');
  // 128 characters is the longest accepted name and 129 is noise. Reserved words match in any
  // letter case but as whole words, so "selfs" passes. The last literal is written in two pieces
  // because b, a and d are hex digits and would otherwise be taken into the \xff escape; the byte
  // itself is not valid UTF-8.
  const struct {
    std::string name;
    bool noise;
  } cases[] = {{n128, false},        {n129, true},       {"", true},          {"12345", true},
               {"orders2", false},   {"self", true},     {"Self", true},      {"SELF", true},
               {"selfs", false},     {"user-events", false}, {"db.users", false}, {"a/b", false},
               {"user events", true}, {"users;", true},  {"-users", true},    {"_users", false},
               {"undefined", true},  {"Ünïcode", false}, {"\xff" "bad", true}};
  for (const auto& c : cases) EXPECT_EQ(de::is_noise_entity_name(c.name), c.noise) << c.name;
}

TEST(DataEntityEntry, DeclaredAndAccessedEntityIsListedOnce) {
  const std::string text =
      "x = \"CREATE TABLE users (id int)\"\n"
      "y = \"CREATE TABLE users (id int)\"\n"
      "z = \"SELECT id FROM users\"\n";
  const auto a = de::extract_data_entity_access(text, DE_MODULE, DE_REPO);
  const auto id = entity_id("data_entity:sql:users");
  // Two CREATE statements for one table must collapse into a single declared id.
  EXPECT_EQ(a.declared, std::vector<vesk_core::NodeId>{id});
  ASSERT_EQ(a.sites.size(), 1u);  // the CREATE statements give no access site
  // Index 2 is the third "users" in the text, the one in the SELECT, and the offset points at the
  // table name itself.
  EXPECT_EQ(a.sites[0].offset, offset_of(text, "users", 2));
}

// ---- Collection calls ----

TEST(DataCollections, CallsAndVerbs) {
  // The verb comes from the method chained after the call. No method, or one that is not
  // classified, such as watch, leaves it Unspecified. nameof(Models.Order) counts as a literal and
  // gives its last part, while a concatenation, a ${} placeholder, an empty string or a space
  // before the parenthesis gives no hit.
  const struct {
    const char* text;
    const char* name;  // nullptr: no hit
    AccessVerb verb;
  } cases[] = {
      {"db.collection(\"users\").find({})", "users", AccessVerb::Read},
      {"db.collection('orders').insertOne(doc)", "orders", AccessVerb::Write},
      {"db.collection(\"logs\")", "logs", AccessVerb::Unspecified},
      {"db.collection(\"users\", { strict: true }).findOneAndUpdate(q, u)", "users", AccessVerb::Write},
      {"client.GetCollection<Dictionary<string, Order>>(\"orders\").Find(f)", "orders", AccessVerb::Read},
      {"db.GetCollection<Order>(nameof(Models.Order))", "Order", AccessVerb::Unspecified},
      {"db.getCollection(`events`) . aggregate([])", "events", AccessVerb::Read},
      {"(await db).collection(\"users\").countDocuments()", "users", AccessVerb::Read},
      {"dbs[0].collection(\"users\").bulkWrite(ops)", "users", AccessVerb::Write},
      {"db.collection(\"users\").watch()", "users", AccessVerb::Unspecified},
      {"db.collection(name)", nullptr, AccessVerb::Unspecified},
      {"db.collection(\"a\" + suffix)", nullptr, AccessVerb::Unspecified},
      {"db.collection(\"t_${env}\")", nullptr, AccessVerb::Unspecified},
      {"db.collection(\"\")", nullptr, AccessVerb::Unspecified},
      {"db.collection (\"users\")", nullptr, AccessVerb::Unspecified},
      {"\"x\".collection(\"users\")", nullptr, AccessVerb::Unspecified},
      {".collection(\"users\")", nullptr, AccessVerb::Unspecified},
      {"db.GetCollection<Order\n>(\"orders\")", nullptr, AccessVerb::Unspecified},
  };
  for (const auto& c : cases) {
    const auto hits = de::collection_calls(c.text);
    if (c.name == nullptr) {
      EXPECT_TRUE(hits.empty()) << c.text;
      // Rows without a hit must leave here, because the checks below read hits[0].
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.text;
    EXPECT_EQ(hits[0].name, c.name) << c.text;
    EXPECT_EQ(hits[0].verb, c.verb) << c.text;
    const std::string_view t(c.text);
    // Searching for "ollection" skips the first letter, which may be either case, and rfind then
    // walks back to the dot before the call. In "db.collection" that goes from 4 to 2. Later dots,
    // as in Models.Order, lie behind the starting point and are not reached.
    EXPECT_EQ(hits[0].offset, t.rfind('.', t.find("ollection"))) << c.text;
  }
}

TEST(DataCollections, MethodWindowEndsSixtyFiveBytesAfterTheCall) {
  // The method word must end within 64 bytes after the call's ')'.
  for (const auto& [spaces, verb] : {std::make_pair(59, AccessVerb::Read), std::make_pair(60, AccessVerb::Unspecified)}) {
    // With 59 spaces the dot is byte 60 after the parenthesis and find takes bytes 61 to 64, just
    // inside the window. One more space pushes the last letter to byte 65, and the verb is lost.
    const std::string text = "db.collection(\"u\")" + std::string(spaces, ' ') + ".find()";
    const auto hits = de::collection_calls(text);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].verb, verb) << spaces;
  }
}

TEST(DataCollections, HitsSortedAcrossNeedlesAndParamCalls) {
  const std::string text = "a.GetCollection(\"x\"); b.collection(\"y\"); c.collection(name, opts); d.Collection( coll )";
  // The two scanners split the four calls between them: quoted names go to collection_calls and
  // bare identifiers to collection_param_calls, so neither may report the other's.
  const auto hits = de::collection_calls(text);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].offset, offset_of(text, ".GetCollection("));
  EXPECT_EQ(hits[1].offset, offset_of(text, ".collection(\"y"));
  const auto params = de::collection_param_calls(text);
  ASSERT_EQ(params.size(), 2u);
  // The needle includes the argument, because ".collection(" alone would find the earlier call
  // with "y".
  EXPECT_EQ(params[0], std::make_pair(offset_of(text, ".collection(name"), std::string("name")));
  EXPECT_EQ(params[1], std::make_pair(offset_of(text, ".Collection("), std::string("coll")));
}

// ---- The debug switch: each case in a process of its own ----

void expect_debug_lines(const char* value, bool expect_lines) {
  // The variable has to be in place before the first extraction in this process, since the switch
  // is read once.
  if (value == nullptr) unsetenv("VESK_DATA_DEBUG");
  else setenv("VESK_DATA_DEBUG", value, 1);
  testing::internal::CaptureStderr();
  const std::string text =
      "q = \"SELECT * FROM orders\"\n"
      "db.collection('users').find()\n"
      "r = \"MATCH (a:Account) RETURN a\"\n"
      "__tablename__ = 'accounts'\n";
  de::extract_data_entity_access(text, DE_MODULE, DE_REPO);
  const std::string err = testing::internal::GetCapturedStderr();
  if (!expect_lines) {
    // Exit code 3 means debug lines appeared although they were off, and 4 further down means an
    // expected line was missing. The function leaves through std::exit on both paths, which is
    // what EXPECT_EXIT waits for.
    if (err.find("[data-entity]") != std::string::npos) std::exit(3);
    std::exit(0);
  }
  // The counts follow from the text above: four string literals, one of them SQL, one Cypher
  // statement with the label Account, and one __tablename__ declaration.
  const bool ok = err.find("[data-entity] decl needles=1 kept=1 rejected_nonliteral=0 rejected_shape=0\n") != std::string::npos &&
                  err.find("[data-entity] cypher statements=1 labels=Account rejected_outside_literal=0\n") != std::string::npos &&
                  err.find("[data-entity] literals=4 sql=1 tables=orders@1 ctes=0 collections=users rejected_fn=0 rejected_fmt=0\n") !=
                      std::string::npos;
  // Stderr was captured, so it is printed again here to make a failing child show what it really
  // wrote.
  if (!ok) fprintf(stderr, "%s", err.c_str());
  std::exit(ok ? 0 : 4);
}

class DataEntityDebugDeathTest : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(DataEntityDebugDeathTest, SwitchIsReadOncePerProcess) {
  // In this style the child runs the test binary afresh instead of continuing from a fork, so a
  // switch value already read by an earlier test cannot carry over. It must be set before
  // EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto [value, on] = GetParam();
  EXPECT_EXIT(expect_debug_lines(value, on), testing::ExitedWithCode(0), "");
}

// Unset, empty and "0" turn the output off. Other text turns it on, even "false".
INSTANTIATE_TEST_SUITE_P(Values, DataEntityDebugDeathTest,
                         testing::Values(std::make_pair(static_cast<const char*>(nullptr), false),
                                         std::make_pair("", false), std::make_pair("0", false),
                                         std::make_pair("1", true), std::make_pair("false", true)));

}  // namespace vesk_data_entities_test

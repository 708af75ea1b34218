// Assembling the wrapper stanzas and the report lines of the wrapper pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/wrapper_inference.h"
#include "outside/wrappers.h"
#include "vesk/code_domain/config.h"

namespace wrappers_pass_test {
namespace {

namespace wp = vesk_engine::outside::wrappers;

// Runs a scan over declared and inferred wrappers together. Two declared stanzas survive
// validation and one inferred wrapper joins them behind, which gives the three stanzas checked
// below.
TEST(WrapperPass, StanzaNumbersShadowingAndReport) {
  // The second stanza is dropped by validation: the kept ones are #1 and #3.
  const auto config = vesk_code_domain::vesk_config::parse_str(
      "version = 1\n\n"
      "[[wrapper]]\ncall = \"apiGet\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n\n"
      "[[wrapper]]\ncall = \"bad\"\nkind = \"ftp\"\n\n"
      "[[wrapper]]\ncall = \"coll\"\nkind = \"data_entity\"\nname_arg = 0\norigin = \"human\"\n");
  // Two inferred wrappers: the first repeats the call name of a declared stanza and is left out in
  // its favour, the second has a name of its own and stays.
  wp::InferredWrappers inferred;
  wp::InferredWrapper shadowed;
  shadowed.decl.call = "apiGet";
  shadowed.decl.kind = "http";
  wp::InferredWrapper forwarding;
  forwarding.decl.call = "users";
  forwarding.decl.kind = "data_entity";
  forwarding.decl.name_arg = 0;
  forwarding.file = "store/store.go";
  // The line is counted from zero here, so the definition prints as store/store.go:10 in the
  // origin payload.
  forwarding.line = 9;
  // A depth of 2 puts this wrapper under forwarding=1; the other one keeps its default depth and
  // is reported as direct=1.
  forwarding.depth = 2;
  inferred.wrappers = {shadowed, forwarding};
  // This count comes out in the report as skipped_ambiguous=1.
  inferred.rejected = 1;
  const std::vector<vesk_engine::route::Source> sources = {
      {"src/a.ts", "apiGet('/a')\ncoll('Person')\n"}, {"schema.proto", "apiGet('/b')\n"}};
  std::vector<std::string> errors;
  const auto pass = wp::scan(&config, inferred, sources, errors);
  ASSERT_TRUE(pass);
  ASSERT_EQ(pass->stanzas.size(), 3u);
  EXPECT_EQ(pass->stanzas[0].origin_cell().payload.data, "{\"provenance\":\"overlay:llm\",\"rule\":\"wrapper#1\"}");
  // The number is the position in the file, not among the kept stanzas, so a maintainer can find
  // wrapper#3 there although it is the second one here. The origin key supplies the provenance;
  // the first stanza has none and gets llm.
  EXPECT_EQ(pass->stanzas[1].origin_cell().payload.data, "{\"provenance\":\"overlay:human\",\"rule\":\"wrapper#3\"}");
  EXPECT_EQ(pass->stanzas[2].origin_cell().payload.data,
            "{\"provenance\":\"inferred:wrapper\",\"rule\":\"inferred:users\",\"def\":\"store/store.go:10\"}");
  // The line given to evidence is printed unchanged, unlike the definition's line, which gains
  // one.
  EXPECT_EQ(pass->stanzas[2].evidence("x.go", 3).to_json(),
            "{\"emitter\":\"pass:inferred_wrapper\",\"rule\":\"inferred:users\",\"file\":\"x.go\",\"line\":3,\"basis\":\"site\"}");
  ASSERT_EQ(pass->files.size(), 1u);  // the proto file is not scanned
  // One site for apiGet and one for coll. Nothing calls users, hence sites=0 in the inferred line.
  EXPECT_EQ(pass->files[0].sites.size(), 2u);
  // The minted counts are still zero because scan just finds sites and mint has not run. The
  // inferred line counts wrappers=2 with the shadowed one included, then shows it again as
  // shadowed_by_overlay=1.
  EXPECT_EQ(wp::report_lines(*pass, "r"),
            (std::vector<std::string>{
                "[overlay] wrappers repo=r stanzas=2 sites=2 minted=0 duplicate=0 skipped_nonliteral=0 skipped_comment=0 "
                "skipped_invalid=0 (http=0 queue_producer=0 queue_consumer=0 data_entity=0 receiver=0)",
                "[wrappers] inferred repo=r wrappers=2 (direct=1 forwarding=1) sites=0 minted=0 duplicate=0 "
                "skipped_nonliteral=0 skipped_comment=0 skipped_invalid=0 shadowed_by_overlay=1 skipped_ambiguous=1 "
                "skipped_unparsed=0"}));
  EXPECT_TRUE(errors.empty());

  // Inferred wrappers alone print no overlay line; nothing at all gives no pass.
  const auto inferred_only = wp::scan(nullptr, inferred, sources, errors);
  ASSERT_TRUE(inferred_only);
  const auto lines = wp::report_lines(*inferred_only, "r");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[wrappers] inferred")) << lines[0];
  EXPECT_FALSE(wp::scan(nullptr, {}, sources, errors));
}

TEST(WrapperPass, EntityStanzaWithUnknownFlavorMintsNothing) {
  // Validation keeps such stanzas out of a loaded overlay; a pass built by
  // hand still must not mint them.
  wp::WrapperPass pass;
  wp::Stanza st;
  st.decl.call = "find";
  st.decl.kind = "data_entity";
  st.decl.flavor = "columnar";
  st.decl.name_arg = 0;
  st.number = 1;
  st.kind = wp::WrapperKind::DataEntity;
  pass.stanzas = {st};
  pass.has_declared = true;
  wp::Site site{wp::read::Entity{"Person"}, 0, 0, 1, 0, false};
  pass.files = {wp::FileSites{{site}, "typescript", 0}};
  const std::vector<vesk_engine::route::Source> sources = {{"src/a.ts", "find('Person')\n"}};
  // The plan comes first: it gives the id of the module node below and is handed on to mint.
  const auto plan = vesk_engine::route::ModuleQnames::plan(sources);
  constexpr vesk_core::RepoId repo{3};
  vesk_engine::assembly::grafts::ByLanguage by_language;
  vesk_code_domain::FileParse parse;
  // The parse starts with just the module node, so a minted entity would show as a second node.
  parse.nodes.push_back({plan.module_id("src/a.ts", repo), repo, vesk_core::Confidence::Strong, {}});
  by_language["typescript"].push_back(parse);
  std::vector<std::string> errors;
  // Mint works in place: the tallies in the pass and the parses in by_language are what the checks
  // read afterwards.
  wp::mint(pass, by_language, sources, repo, plan, errors, true);
  EXPECT_EQ(pass.declared[wp::tally::SKIPPED_INVALID], 1u);
  EXPECT_EQ(pass.declared[wp::tally::MINTED], 0u);
  EXPECT_EQ(by_language["typescript"][0].nodes.size(), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST(WrapperInference, ParameterNames) {
  namespace iw = vesk_engine::outside::infer_wrappers;
  // Leading white space is skipped and the first identifier is the name, whatever type or comment
  // follows. A parameter starting with dots, or a blank one, has no name and gives the empty
  // string.
  const std::pair<const char*, const char*> cases[] = {
      {" name string", "name"},
      {"\n\tctx context.Context // the caller's\n", "ctx"},
      {" a", "a"},
      {" ...opts Option", ""},
      {" ", ""},
  };
  for (const auto& [param, want] : cases) EXPECT_EQ(iw::param_name(param), want) << param;
  EXPECT_TRUE(iw::is_ident("_x9"));
  EXPECT_FALSE(iw::is_ident("9x"));
  EXPECT_FALSE(iw::is_ident("\"x\""));
  EXPECT_FALSE(iw::is_ident(""));
}

}  // namespace
}  // namespace wrappers_pass_test

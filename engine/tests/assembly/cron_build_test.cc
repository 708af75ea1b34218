// Scheduled jobs through the build: the YAML route and a NestJS job whose
// reference binds to the decorated method.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/assembly/route.h"

namespace {

namespace cron_nk = vesk_core::node_kind;
namespace cron_ec = vesk_core::edge_category;

// Lives at namespace scope so that it is still there for as long as the route context uses it.
const vesk_parser_go::GoModules CRON_NO_GO;

TEST(CronRoute, YamlFilesGiveJobsOnTheSyntheticModule) {
  using namespace vesk_engine::route;
  RouteContext ctx{CRON_NO_GO, ModuleQnames{}, vesk_core::RepoId{4}, std::nullopt};
  // The expected qname has the form cron:schedule:target, and the cell repeats both parts beside
  // the source that was recognised.
  struct Case {
    const char* path;
    const char* text;
    const char* qname;
    const char* cell;
  };
  // Each source names its target in its own way. The workflow has no command, so its file stem
  // nightly is used. The CronJob takes the base name of its command, so /opt/backup.sh gives
  // backup.sh, and the Deployment document before it gives no job. The sidekiq entry uses its
  // class, and its six-field schedule is kept as written.
  const Case cases[] = {
      {".github/workflows/nightly.yml", "on:\n  schedule:\n    - cron: '0 3 * * *'\n", "cron:0 3 * * *:nightly",
       R"({"schedule":"0 3 * * *","target":"nightly","source":"github_actions"})"},
      {"deploy/jobs.yaml",
       "kind: Deployment\n---\nkind: CronJob\nspec:\n  schedule: '0 1 * * *'\n"
       "        command: [\"/opt/backup.sh\", \"--full\"]\n",
       "cron:0 1 * * *:backup.sh", R"({"schedule":"0 1 * * *","target":"backup.sh","source":"k8s_cronjob"})"},
      {"config/sidekiq.yml", ":schedule:\n  hello:\n    cron: '0 * * * * *'\n    class: HelloWorld\n",
       "cron:0 * * * * *:HelloWorld",
       R"({"schedule":"0 * * * * *","target":"HelloWorld","source":"sidekiq_cron"})"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    Routed r = route_one(c.path, c.text, ctx, nullptr);
    testing::internal::GetCapturedStderr();
    // std::get throws when the route gives another alternative, which fails the test at once.
    auto& syn = std::get<routed::Synthetic>(r);
    ASSERT_TRUE(syn.parse) << c.path;
    const auto& nodes = syn.parse->nodes;
    // The checks below index the nodes by position: the module comes first and the job second.
    ASSERT_EQ(nodes.size(), 2u) << c.path;
    EXPECT_EQ(syn.parse->nav.kinds.at(nodes[0].id), cron_nk::MODULE);
    EXPECT_EQ(syn.parse->nav.qnames.at(nodes[1].id), c.qname);
    EXPECT_EQ(nodes[1].confidence, vesk_core::Confidence::Medium);
    EXPECT_EQ(nodes[1].cells.at(0).payload.data, c.cell);
    bool schedules = false;
    for (const auto& e : syn.parse->edges)
      schedules = schedules || (e.category == cron_ec::SCHEDULES && e.from == nodes[0].id && e.to == nodes[1].id);
    EXPECT_TRUE(schedules) << c.path;
  }
}

// Covers three ways to declare a job: two decorators on methods and a node-cron call that passes a
// plain function.
TEST(CronBuild, NestJobBindsToItsMethod) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "app" / "src" / "jobs.ts",
                        "import { Cron, CronExpression, Interval } from '@nestjs/schedule';\n"
                        "import cron from 'node-cron';\n"
                        "export class Jobs {\n  @Cron(CronExpression.EVERY_HOUR)\n  sync() {}\n"
                        "  @Interval(10_000)\n  poll() {}\n}\n"
                        "function cleanup() {}\ncron.schedule('*/5 * * * *', cleanup);\n");
  testing::internal::CaptureStderr();
  const std::vector<std::string> paths = {(d.path / "app").string()};
  const auto r = vesk_engine::assembly::generate_many_opts(paths, false, vesk_engine::assembly::GenerateOpts{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  std::map<std::string, vesk_core::NodeId> by_qname;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes)
      if (auto q = g.nav.qnames.find(n.id); q != g.nav.qnames.end()) by_qname[q->second] = n.id;
  // The enum member stays in the name as source text and is not turned into a cron expression. The
  // interval 10_000 loses its digit separator and becomes @every 10000ms. These must be
  // assertions, because at() below would throw on a missing key.
  ASSERT_TRUE(by_qname.contains("cron:CronExpression.EVERY_HOUR:sync")) << err;
  ASSERT_TRUE(by_qname.contains("cron:@every 10000ms:poll")) << err;
  ASSERT_TRUE(by_qname.contains("cron:*/5 * * * *:cleanup")) << err;
  const auto job = by_qname.at("cron:CronExpression.EVERY_HOUR:sync");
  const auto cleanup_job = by_qname.at("cron:*/5 * * * *:cleanup");
  std::string handled_to;
  int cleanup_handled = 0, schedules = 0;
  // The decorated job is looked at from both sides: HANDLED_BY leaves it for its method, and
  // SCHEDULES arrives at it. The second is counted, so a doubled edge would fail the test.
  for (const auto& g : r->graph.repos)
    for (const auto& e : g.edges) {
      if (e.category == cron_ec::HANDLED_BY && e.from == job) handled_to = g.nav.qnames.at(e.to);
      if (e.category == cron_ec::HANDLED_BY && e.from == cleanup_job) ++cleanup_handled;
      if (e.category == cron_ec::SCHEDULES && e.to == job) {
        ++schedules;
        const auto ev = vesk_code_domain::evidence::Evidence::of(e);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->emitter, "extractor:cron");
      }
    }
  // The suffix is compared so that the module part in front of the class stays open.
  EXPECT_TRUE(handled_to.ends_with("::Jobs::sync")) << handled_to;
  // The job from cron.schedule has a node named after cleanup, but no handler edge is expected for
  // it. The marker below likewise counts just the two NestJS jobs.
  EXPECT_EQ(cleanup_handled, 0);
  EXPECT_EQ(schedules, 1);
  EXPECT_NE(err.find("[cron] code jobs=2 quartz=0 hangfire=0 go=0 apscheduler=0 spring=0 nestjs=2 handler_refs=2 "
                     "path=src/jobs.ts"),
            std::string::npos)
      << err;
}

}  // namespace

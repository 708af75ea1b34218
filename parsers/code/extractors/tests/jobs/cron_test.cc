// Scheduled jobs: schedule normalisation, the job-to-node conversion, the YAML
// scans, the every-file scans and the Quartz and NestJS scans, on text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/jobs/cron.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace cron = vesk_code_extractors::cron;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_core::NodeId;
using vesk_core::RepoId;

// The edge test expects this id back as the source of the schedule edge.
constexpr NodeId CRON_MODULE{77};
constexpr RepoId CRON_REPO{5};

std::vector<std::string> cron_qnames(const cron::CronNodes& out) {
  std::vector<std::string> q;
  // at() throws for a node without a name, so a node missing from the name table fails the test
  // instead of slipping through.
  for (const auto& n : out.nodes) q.push_back(out.nav.qnames.at(n.id));
  return q;
}

// Runs the entry with stderr captured, so the summary lines don't mix with the test output. The
// text is handed on through err when a caller asks for it.
cron::CronNodes cron_run(std::string_view text, std::string_view path, std::string* err = nullptr) {
  testing::internal::CaptureStderr();
  auto out = cron::extract_cron_nodes(text, path, CRON_MODULE, CRON_REPO);
  // The capture must end on every run, wanted or not, because GoogleTest allows one stderr capture
  // at a time and the next call would abort.
  const std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  return out;
}

TEST(CronSchedule, Normalisation) {
  // Named schedules are matched with their case and must stand alone: "@daily now" fails. "@every"
  // needs a single duration after a space, and extra spaces around it are removed. Plain
  // expressions pass with five to seven fields, the seventh being a year as in Quartz, so four or
  // eight fail. A $ marks a placeholder that can't be resolved from the text, and such a schedule
  // is refused.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" @daily ", "0 0 * * *"},
      {"@hourly", "0 * * * *"},
      {"@reboot", "@reboot"},
      {"@DAILY", std::nullopt},
      {"@daily now", std::nullopt},
      {"@every 1 h", std::nullopt},
      {"@every", std::nullopt},
      {"@every5m", std::nullopt},
      {"@every  5m ", "@every 5m"},
      {"@every 1.5h", "@every 1.5h"},
      {"*/5 * * * *", "*/5 * * * *"},
      {"0 0 12 ? * MON-FRI", "0 0 12 ? * MON-FRI"},
      {"0 0 12 * * ? 2030", "0 0 12 * * ? 2030"},
      {"* * * *", std::nullopt},
      {"* * * * * * * *", std::nullopt},
      {"0 $H * * *", std::nullopt},
      {"${cron.expr} * * * *", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cron::normalise_schedule(in), want) << in;
  // Six words pass as six fields: this checks the shape of the text and doesn't prove that it is a
  // schedule.
  EXPECT_TRUE(cron::looks_like_cron_expr("the cat sat on the mat"));
}

TEST(CronHelpers, BracketItemsAndPaths) {
  // Each text begins just after the opening bracket. The optional keeps "no items" apart from
  // "could not be read".
  auto items = [](std::string_view t) -> std::optional<std::vector<std::string>> {
    auto r = cron::bracket_items(t, 0, ')');
    if (!r) return std::nullopt;
    return std::vector<std::string>(r->items.begin(), r->items.end());
  };
  using V = std::vector<std::string>;
  // Commas inside nested brackets or quotes don't split, and items come back trimmed.
  EXPECT_EQ(items("a, f(b, c), 'x,)' )"), (V{"a", "f(b, c)", "'x,)'"}));
  EXPECT_EQ(items(")"), V{});
  // A trailing comma adds no item, but an empty place between two commas, as in the next check,
  // does, so later positions keep their index.
  EXPECT_EQ(items("a,)"), V{"a"});
  EXPECT_EQ(items("a,,b)"), (V{"a", "", "b"}));
  // The wrong closing bracket is a failure, not an end.
  EXPECT_EQ(items("a]"), std::nullopt);
  EXPECT_EQ(items("'open)"), std::nullopt);
  // The search for the closing bracket is bounded. With 5000 characters before it the reader gives
  // up, though the text is balanced.
  EXPECT_EQ(items(std::string(5000, 'a') + ")"), std::nullopt);
  EXPECT_EQ(cron::ident_path("a.b_1.C")->size(), 3u);
  EXPECT_FALSE(cron::ident_path("a..b"));
  EXPECT_FALSE(cron::ident_path("1a"));
  // The escaped quote doesn't end the string, and its backslash stays in the result.
  EXPECT_EQ(cron::first_quoted(R"(x 'a\'b' y)"), R"(a\'b)");
  // Further annotations are skipped before the method name is read. The bracket inside the string
  // "(" must not be counted, or the end of @Foo(...) would be missed.
  EXPECT_EQ(cron::method_name_after_annotation("\n  @Foo(x = \"(\")\n  public void run() {"), "run");
  EXPECT_EQ(cron::method_name_after_annotation(" (x)"), std::nullopt);
  // The name is looked for before the given offset, here the end of the class line. In the next
  // check "class" stands inside a call's brackets and declares nothing.
  EXPECT_EQ(cron::enclosing_class_name("@Component\npublic class Jobs {\n  x", 30), "Jobs");
  EXPECT_EQ(cron::enclosing_class_name("foo(class Jobs)\n", 15), std::nullopt);
}

TEST(CronNodes, OneNodePerNameFirstCellWinsRefsByQualifier) {
  // Same schedule and method in two classes, then again in the first class.
  const std::string ts =
      "import { Cron } from '@nestjs/schedule';\n"
      "export class A {\n  @Cron('0 * * * *')\n  run() {}\n}\n"
      "export class B {\n  @Cron('@hourly')\n  run() {}\n}\n"
      "export class A2 {}\n";
  auto out = cron_run(ts, "src/jobs.ts");
  // '0 * * * *' and '@hourly' normalise to the same schedule and both methods are called run, so
  // the two jobs share one name and therefore one node and one edge.
  ASSERT_EQ(cron_qnames(out), std::vector<std::string>{"cron:0 * * * *:run"});
  ASSERT_EQ(out.edges.size(), 1u);
  EXPECT_EQ(out.edges[0].from, CRON_MODULE);
  EXPECT_EQ(out.edges[0].category, vesk_core::edge_category::SCHEDULES);
  // The references stay apart, because the qualifiers A.run and B.run name different handlers.
  ASSERT_EQ(out.refs.size(), 2u);
  EXPECT_EQ(out.refs[0].qualifier, vesk_code_domain::CallQualifier(cq::Attribute{"A", "run"}));
  EXPECT_EQ(out.refs[1].qualifier, vesk_code_domain::CallQualifier(cq::Attribute{"B", "run"}));
  // Counted from 0, this is the line of B's @Cron decorator, not that of the method below it.
  EXPECT_EQ(out.refs[1].line, 6u);
  // The same class twice gives one reference.
  auto twice = cron_run("import '@nestjs/schedule';\nclass A {\n @Cron('0 * * * *')\n run() {}\n"
                        " @Cron('0 * * * *')\n run() {}\n}\n",
                        "a.ts");
  EXPECT_EQ(twice.refs.size(), 1u);

  // A quote stays raw in the name and is escaped in the cell; a tab is escaped too.
  auto quoted = cron_run("on:\n  schedule:\n    - cron: '0 3 * * *'\n", ".github/workflows/a\"b\tc.yml");
  // The target is the workflow's file name without directory and extension.
  ASSERT_EQ(cron_qnames(quoted), std::vector<std::string>{"cron:0 3 * * *:a\"b\tc"});
  // In this raw string \" and \t are two characters each, the JSON escapes, whereas the name above
  // holds the real quote and tab.
  EXPECT_EQ(quoted.nodes[0].cells[0].payload.data,
            R"({"schedule":"0 3 * * *","target":"a\"b\tc","source":"github_actions"})");

  // One job in two files of a repository has one node id.
  auto k1 = cron_run("kind: CronJob\nspec:\n  schedule: \"*/5 * * * *\"\n  image: x\n", "a.yaml");
  auto k2 = cron_run("kind: CronJob\nspec:\n  schedule: '*/5 * * * *'\n  image: x\n", "deploy/b.yml");
  ASSERT_EQ(k1.nodes.size(), 1u);
  ASSERT_EQ(k2.nodes.size(), 1u);
  // The files differ in path and in quote style, and neither may enter the id; the repository,
  // schedule and target are equal.
  EXPECT_EQ(k1.nodes[0].id, k2.nodes[0].id);

  // Nothing to find: nothing at all, nothing printed.
  std::string err;
  auto none = cron_run("int main() { return 0; }\n", "main.c", &err);
  EXPECT_TRUE(none.nodes.empty() && none.edges.empty() && none.refs.empty() && none.nav.qnames.empty());
  EXPECT_EQ(err, "");
}

TEST(CronYaml, WorkflowAndKubernetes) {
  std::string err;
  // The path is written with backslashes and must still be seen as a workflow directory. The
  // unquoted value ends before "# daily". '@daily' gives no node here, although normalise_schedule
  // accepts it elsewhere.
  auto wf = cron_run("on:\n  schedule:\n    - cron: '0 3 * * *'\n    - cron: 5 4 * * * # daily\n"
                     "    - cron: '@daily'\n",
                     ".github\\workflows\\nightly.yml", &err);
  EXPECT_EQ(cron_qnames(wf), (std::vector<std::string>{"cron:0 3 * * *:nightly", "cron:5 4 * * *:nightly"}));
  EXPECT_EQ(wf.nodes[0].cells[0].payload.data,
            R"({"schedule":"0 3 * * *","target":"nightly","source":"github_actions"})");
  // The same cron key outside .github/workflows is not taken for a workflow schedule.
  EXPECT_TRUE(cron_run("- cron: '0 3 * * *'\n", "ci/nightly.yml").nodes.empty());

  struct Case {
    const char* text;
    std::vector<std::string> qnames;
    const char* line;
  };
  // Documents are split at "---" and counted whether or not they hold a job, so the Deployment
  // makes it docs=2 jobs=1. The target is the base name of the first item of an inline command,
  // "/opt/backup.sh" giving backup.sh. Otherwise it is the image without registry, path and tag,
  // and "anon" when there is neither. Among repeated schedule keys the last one counts here. An
  // indented kind: CronJob inside a List doesn't mark the document, and without jobs nothing is
  // printed.
  const Case cases[] = {
      {"kind: Deployment\nmetadata:\n  name: web\n---\napiVersion: batch/v1\nkind: CronJob\nspec:\n"
       "  schedule: \"0 2 * * *\"\n  jobTemplate:\n    spec:\n      containers:\n      - name: b\n"
       "        image: reg.io:5000/team/backup:1.2\n        command: [\"/opt/backup.sh\", \"--full\"]\n",
       {"cron:0 2 * * *:backup.sh"},
       "[cron] k8s docs=2 jobs=1\n"},
      {"kind: CronJob\nspec:\n  schedule: '0 2 * * *'\n  containers:\n  - image: reg.io/team/backup:1.2\n"
       "    command:\n    - /bin/x\n",
       {"cron:0 2 * * *:backup"},
       "[cron] k8s docs=1 jobs=1\n"},
      {"kind: 'CronJob'\nspec:\n  schedule: '0 2 * * *'\n  schedule: '${X}'\n  schedule: 1 2 * * *\n",
       {"cron:1 2 * * *:anon"},
       "[cron] k8s docs=1 jobs=1\n"},
      {"kind: List\nitems:\n  kind: CronJob\n  schedule: '0 2 * * *'\n", {}, ""},
      {"# no cronjob here\nkind: Deployment\n", {}, ""},
  };
  for (const auto& c : cases) {
    auto out = cron_run(c.text, "k8s/jobs.yaml", &err);
    EXPECT_EQ(cron_qnames(out), c.qnames) << c.text;
    EXPECT_EQ(err, c.line) << c.text;
  }
}

TEST(CronEveryFile, NodeCronCeleryAndSpring) {
  struct Case {
    const char* text;
    const char* path;
    std::vector<std::string> qnames;
  };
  // A path such as jobs.tick is kept whole as the target. In a Celery entry the task is found when
  // it stands before the schedule, so 'later' is not picked up and that job is "anon"; a
  // crontab(...) call is kept as written instead of being turned into fields. For Spring,
  // @Transactional is skipped on the way to the method, while a ${...} placeholder or a fixedRate
  // gives no job.
  const Case cases[] = {
      {"cron.schedule('*/5 * * * *', cleanup);\ncron.schedule('1 * * * *', () => x);\n"
       "cron.schedule(expr, f);\ncron.schedule('2 * * * *', async () => 1);\n",
       "a.js",
       {"cron:*/5 * * * *:cleanup", "cron:1 * * * *:anon", "cron:2 * * * *:async"}},
      {"new CronJob({ cronTime: '0 */10 * * * *', onTick: jobs.tick });\n", "a.js", {"cron:0 */10 * * * *:jobs.tick"}},
      {"app.conf.beat_schedule = {\n 'd': {'schedule': 30.0, 'task': 'later'},\n 'c': {\n"
       "  'task': 'tasks.cleanup',\n  'schedule': crontab(minute=0, hour=4),\n },\n}\n",
       "beat.py",
       {"cron:30.0:anon", "cron:crontab(minute=0, hour=4):tasks.cleanup"}},
      {"@Component\npublic class Jobs {\n  @Scheduled(cron = \"0 0 * * * *\")\n  @Transactional\n"
       "  public void nightly() {}\n  @Scheduled(cron = \"${jobs.cron}\")\n  void other() {}\n"
       "  @Scheduled(fixedRate = 1000)\n  void rate() {}\n}\n",
       "Jobs.java",
       {"cron:0 0 * * * *:nightly"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cron_qnames(cron_run(c.text, c.path)), c.qnames) << c.text;

  // Index 3 is the Spring row, so a row added before it has to move this number too.
  auto spring = cron_run(cases[3].text, "Jobs.java");
  ASSERT_EQ(spring.refs.size(), 1u);
  EXPECT_EQ(spring.refs[0].qualifier, vesk_code_domain::CallQualifier(cq::Attribute{"Jobs", "nightly"}));
  // Counted from 0, the line of the @Scheduled annotation.
  EXPECT_EQ(spring.refs[0].line, 2u);
  EXPECT_EQ(spring.refs[0].category, vesk_core::edge_category::HANDLED_BY);

  // Python files are guarded: a hit in a comment is dropped and counted.
  std::string err;
  const char* commented = "# cron.schedule('*/5 * * * *', cleanup)\nx = 1\n";
  // The guard goes by the path's language. The same text under a .js path, checked below, still
  // gives its node.
  EXPECT_TRUE(cron_run(commented, "jobs/tasks.py", &err).nodes.empty());
  EXPECT_EQ(err, "[code-guard] cron lang=python dropped=1 path=jobs/tasks.py\n");
  EXPECT_EQ(cron_run(commented, "jobs/tasks.js").nodes.size(), 1u);
}

TEST(CronLibraries, QuartzAndNest) {
  // With one newJob in the text the trigger can be tied to it, and the last part of
  // com.acme.CleanJob becomes the target and the handler. mycronSchedule must not match, as the
  // needle has to be a whole word.
  const char* quartz_one =
      "import org.quartz.*;\nJobDetail j = newJob(com.acme.CleanJob.class).build();\n"
      "Trigger t = newTrigger().withSchedule(cronSchedule(\"0 0/5 * * * ?\")).build();\n"
      "x.mycronSchedule(\"0 1 * * * ?\");\n";
  auto one = cron_run(quartz_one, "src/Q.java");
  EXPECT_EQ(cron_qnames(one), std::vector<std::string>{"cron:0 0/5 * * * ?:CleanJob"});
  ASSERT_EQ(one.refs.size(), 1u);
  EXPECT_EQ(one.refs[0].qualifier, vesk_code_domain::CallQualifier(cq::Bare{"CleanJob"}));
  // The extension is compared with its case, so .JAVA is not scanned for Quartz.
  EXPECT_TRUE(cron_run(quartz_one, "src/Q.JAVA").nodes.empty());
  // Two newJob calls leave open which one a trigger starts, so the trigger's own identity,
  // "nightly", becomes the target. The schedule held in expr can't be read and gives no job.
  const char* quartz_two =
      "import org.quartz.*;\nnewJob(A.class); newJob(B.class);\n"
      "Trigger t = newTrigger().withIdentity(\"nightly\", \"g\").withSchedule(cronSchedule(\"@daily\")).build();\n"
      "Trigger u = newTrigger().withSchedule(cronSchedule(expr)).build();\n";
  EXPECT_EQ(cron_qnames(cron_run(quartz_two, "Q.kt")), std::vector<std::string>{"cron:0 0 * * *:nightly"});

  std::string err;
  // A CronExpression constant is kept by name, not turned into fields, but a constant of another
  // object is refused. Intervals are milliseconds: the underscore in 10_000 is dropped, and in the
  // named form the number is the second argument. The decorator behind // must not count.
  auto nest = cron_run(
      "import { Cron, CronExpression, Interval } from '@nestjs/schedule';\n"
      "@Injectable()\nexport class Jobs {\n  @Cron(CronExpression.EVERY_HOUR)\n  async sync() {}\n"
      "  @Interval(10_000)\n  poll() {}\n  @Interval('named', 500)\n  named() {}\n"
      "  // @Cron('* * * * *')\n  off() {}\n  @Cron(Other.X)\n  bad() {}\n}\n",
      "src/jobs.ts", &err);
  EXPECT_EQ(cron_qnames(nest), (std::vector<std::string>{"cron:CronExpression.EVERY_HOUR:sync",
                                                         "cron:@every 10000ms:poll", "cron:@every 500ms:named"}));
  EXPECT_EQ(nest.refs.size(), 3u);
  EXPECT_NE(err.find("[cron] code jobs=3 quartz=0 hangfire=0 go=0 apscheduler=0 spring=0 nestjs=3 handler_refs=3 "
                     "path=src/jobs.ts"),
            std::string::npos)
      << err;
  // The import alone isn't enough; under a .jsx path the decorator gives no node.
  EXPECT_TRUE(cron_run("import '@nestjs/schedule';\n@Cron('* * * * *')\nrun() {}\n", "a.jsx").nodes.empty());
}

// Each text is 4 MiB of one needle whose open-ended search never succeeds.
std::string cron_repeat(std::string head, std::string_view unit) {
  while (head.size() < (4u << 20)) head += unit;
  // Whole units are appended, so the text may end slightly above 4 MiB. The unit must not be
  // empty, or the loop would never finish.
  return head;
}

TEST(CronHostile, ManyNeedlesStayLinear) {
  struct Case {
    std::string text;
    const char* path;
    std::vector<std::string> qnames;
  };
  // Some rows match nothing, while others match a great many times. The latter repeat one schedule
  // and target, so they must collapse into a single node, which also puts the merging of names
  // under load. The a.py row runs the same needles as a.js but under a path whose language is
  // guarded.
  const Case cases[] = {
      {cron_repeat("", "cron.schedule("), "a.js", {}},
      {cron_repeat("", "cron.schedule("), "a.py", {}},
      {cron_repeat("", "cronTime: x"), "a.js", {}},
      {cron_repeat("", "@Scheduled(cron = \"0 0 * * * *\")\n"), "A.java", {"cron:0 0 * * * *:anon"}},
      {cron_repeat("class ", "class @Scheduled(cron = \"0 0 * * * *\") f("), "A.java", {"cron:0 0 * * * *:f"}},
      {cron_repeat("import '@nestjs/schedule';\n", "@Cron('* * * * *') "), "a.ts", {"cron:* * * * *:anon"}},
      {cron_repeat("", "'schedule': 1,"), "a.js", {"cron:1:anon"}},
      {cron_repeat("", "Sidekiq::Cron::Job.create("), "a.rb", {}},
      {cron_repeat("class: A\ncron: x\n", "schedule:\n "), "a.yml", {}},
  };
  for (const auto& c : cases) {
    // CPU time of this thread is measured instead of elapsed time, so other work on the machine
    // doesn't fail the test.
    const auto started = vesk_testing::thread_cpu_clock::now();
    // Forty characters are enough to tell the rows apart and keep 4 MiB of text out of a failure
    // message.
    EXPECT_EQ(cron_qnames(cron_run(c.text, c.path)), c.qnames) << c.text.substr(0, 40);
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - started, std::chrono::seconds(60)) << c.text.substr(0, 40);  // quadratic would take hours
  }
}

}  // namespace

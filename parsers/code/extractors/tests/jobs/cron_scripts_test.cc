// Script schedulers on text: Sidekiq-cron in YAML and Ruby, Oban crontabs, and
// the comment blanking that keeps offsets and lines.
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/jobs/cron.h"

namespace {

namespace scron = vesk_code_extractors::cron;
namespace sq = vesk_code_domain::call_qualifier;

// Like a CronJob cut down to what the script scans must get right, here with the line as well.
struct ScriptJob {
  std::string schedule, target;
  std::optional<vesk_code_domain::CallQualifier> handler;
  std::uint32_t line;
  bool operator==(const ScriptJob&) const = default;
  friend void PrintTo(const ScriptJob& j, std::ostream* os) {
    *os << "{" << j.schedule << " | " << j.target << " | " << (j.handler ? "handler" : "none") << " | " << j.line
        << "}";
  }
};

std::vector<ScriptJob> script_jobs(const std::vector<scron::CronJob>& jobs) {
  std::vector<ScriptJob> out;
  // The line is kept just for jobs with a handler and is set to 0 otherwise. A row without a
  // handler therefore has to say 0, wherever the job stands in the text.
  for (const auto& j : jobs) out.push_back(ScriptJob{j.schedule, j.target, j.handler, j.handler ? j.line : 0});
  return out;
}

TEST(CronScripts, BlankComments) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"# every 1.day do\nx", false, "                \nx"},
      {"\"# kept\" # gone", false, "\"# kept\"       "},
      {"'open # stays", false, "'open # stays"},
      {"#[Attr]\n// c\n# d\n", true, "#[Attr]\n    \n   \n"},
      {"a /* x\ny\nz */ b", true, "a     \n \n     b"},
      {"/**/x", true, "    x"},
      {"\"\"\"doc # x\n", false, "\"\"\"doc # x\n"},
      {"a // b", false, "a // b"},
  };
  for (const auto& [in, php, want] : cases) EXPECT_EQ(scron::blank_comments(in, php), want) << in;
}

TEST(CronScripts, RubyLiterals) {
  // Copies the two views into strings so that a result can be compared with a literal pair.
  auto pair = [](std::string_view s) -> std::optional<std::pair<std::string, std::string>> {
    auto p = scron::ruby_pair(s);
    if (!p) return std::nullopt;
    return std::pair{std::string(p->first), std::string(p->second)};
  };
  using P = std::pair<std::string, std::string>;
  // The key loses its quotes or its colon, but the value stays raw, quotes included. The
  // parentheses around P{...} are needed because the macro would otherwise split its arguments at
  // the comma.
  EXPECT_EQ(pair("'cron' => '0 1 * * *'"), (P{"cron", "'0 1 * * *'"}));
  EXPECT_EQ(pair(":class => A"), (P{"class", "A"}));
  EXPECT_EQ(pair("class: A::B"), (P{"class", "A::B"}));
  // A double colon belongs to a constant path and must not be read as "key: value".
  EXPECT_EQ(pair("Foo::Bar"), std::nullopt);
  EXPECT_EQ(pair(":x y"), std::nullopt);
  // The leading :: adds no empty part, so two remain. Each part has to look like a Ruby constant,
  // which is why the lower-case "cleanup" and the empty end of "Jobs::" below fail.
  EXPECT_EQ(scron::ruby_const_path("::Jobs::Cleanup")->size(), 2u);
  EXPECT_FALSE(scron::ruby_const_path("Jobs::cleanup"));
  EXPECT_FALSE(scron::ruby_const_path("Jobs::"));
  // Text after the closing bracket means the value is an expression and not a plain list.
  EXPECT_FALSE(scron::ruby_or_php_list("[1, 2].each"));
  EXPECT_EQ(scron::ruby_or_php_list(" [1, 2] ")->size(), 2u);
}

TEST(CronScripts, SidekiqYaml) {
  // Jobs may sit at the top level, under ":schedule:" or in a list, but not under another wrapper
  // such as "jobs:". The first item of an "every" list is the interval, so '1h' becomes "@every
  // 1h". Job b has a usable "every", yet its unreadable cron drops it, so there is no falling back
  // from one to the other. Keys nested under args neither replace the job's own nor form a second
  // job.
  const std::pair<const char*, std::vector<ScriptJob>> cases[] = {
      {"nightly:\n  cron: \"0 3 * * *\"\n  class: \"CleanupJob\"\n", {{"0 3 * * *", "CleanupJob", std::nullopt, 0}}},
      {":schedule:\n  hello:\n    cron: '0 * * * * *'\n    class: HelloWorld\n",
       {{"0 * * * * *", "HelloWorld", std::nullopt, 0}}},
      {"a:\n  every: ['1h', {x: 1}]\n  class: A\nb:\n  every: '1h'\n  cron: '${X}'\n  class: B\n",
       {{"@every 1h", "A", std::nullopt, 0}}},
      {"jobs:\n  a:\n    cron: '0 * * * *'\n    class: A\n", {}},
      {"- class: A\n  cron: '@hourly'\n", {{"0 * * * *", "A", std::nullopt, 0}}},
      {"nightly: # c\n  cron: '0 * * * *'\n  class: A\n", {}},
      {"a:\n  cron: '0 * * * *'\n  class: A\n  args:\n    class: B\n    cron: '1 * * * *'\n",
       {{"0 * * * *", "A", std::nullopt, 0}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(script_jobs(scron::extract_sidekiq_cron(text, true)), want) << text;
}

TEST(CronScripts, SidekiqCodeAndOban) {
  const std::pair<const char*, std::vector<ScriptJob>> ruby[] = {
      {"x\nSidekiq::Cron::Job.create(name: 'n', cron: '*/5 * * * *', class: 'HardWorker')\n",
       {{"*/5 * * * *", "HardWorker", sq::Bare{"HardWorker"}, 1}}},
      {"Sidekiq::Cron::Job.create!(cron: '@daily', class: Jobs::HardWorker.name)\n",
       {{"0 0 * * *", "Jobs::HardWorker", sq::Bare{"HardWorker"}, 0}}},
      {"Sidekiq::Cron::Job.new(cron: '@daily', class: 'hard_worker')\n", {{"0 0 * * *", "hard_worker", std::nullopt, 0}}},
      {"Sidekiq::Cron::Job.create (cron: '@daily', class: 'A')\nSidekiq::Cron::Job.find(cron: '@daily', class: 'A')\n"
       "Sidekiq::Cron::Job.create(cron: SCHEDULE, class: 'A')\n",
       {}},
      {"Sidekiq::Cron::Job.load_from_hash({ 'a' => { 'cron' => '0 1 * * *', 'class' => 'A' }, "
       "'b' => { 'cron' => '@hourly', 'class' => 'B' } })\n",
       {{"0 1 * * *", "A", sq::Bare{"A"}, 0}, {"0 * * * *", "B", sq::Bare{"B"}, 0}}},
      {"Sidekiq::Cron::Job.load_from_array([{ cron: '0 1 * * *', class: 'A' }, { cron: '0 2 * * *', class: 'B' }])\n",
       {{"0 1 * * *", "A", sq::Bare{"A"}, 0}, {"0 2 * * *", "B", sq::Bare{"B"}, 0}}},
  };
  for (const auto& [text, want] : ruby)
    EXPECT_EQ(script_jobs(scron::extract_script_schedulers(text, "config/initializers/cron.rb", "rb")), want) << text;
  // Comments are blanked by the scan itself here, not just on the way through extract_cron_nodes.
  EXPECT_TRUE(scron::extract_script_schedulers("# Sidekiq::Cron::Job.create(cron: '@daily', class: 'A')\n", "a.rb",
                                               "rb")
                  .empty());

  const char* oban =
      "config :app, Oban,\n  plugins: [{Oban.Plugins.Cron,\n    crontab: [\n"
      "      {\"@daily\", MyApp.Workers.Cleanup},\n      # {\"@hourly\", MyApp.Workers.Gone},\n"
      "      {\"0 * * * *\", MyApp.Workers.Hourly, args: %{a: 1}},\n      {\"@daily\", my_worker},\n"
      "      {schedule, MyApp.W}\n    ]}]\nmy_crontab: [{\"@daily\", A.B}]\n";
  const std::vector<ScriptJob> want = {
      {"0 0 * * *", "MyApp.Workers.Cleanup", sq::Bare{"Cleanup"}, 3},
      {"0 * * * *", "MyApp.Workers.Hourly", sq::Bare{"Hourly"}, 5},
  };
  EXPECT_EQ(script_jobs(scron::extract_script_schedulers(oban, "config/config.exs", "exs")), want);
  // Extensions are compared with their case, so "EXS" selects no scan.
  EXPECT_TRUE(scron::extract_script_schedulers(oban, "config/config.EXS", "EXS").empty());

  testing::internal::CaptureStderr();
  auto out = scron::extract_cron_nodes(ruby[0].first, "app/cron.rb", vesk_core::NodeId{2}, vesk_core::RepoId{2});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.refs.size(), 1u);
  EXPECT_EQ(err, "[cron] script jobs=1 whenever=0 sidekiq=1 laravel=0 oban=0 handler_refs=1 path=app/cron.rb\n");
}

}  // namespace

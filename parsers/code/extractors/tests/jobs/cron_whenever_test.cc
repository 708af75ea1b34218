// whenever schedule files on text: headers, frequencies and job lines.
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/jobs/cron.h"
#include "vesk/core/multi_find.h"

namespace {

namespace wcron = vesk_code_extractors::cron;
namespace wq = vesk_code_domain::call_qualifier;

// "schedule | target" of each job of a schedule file.
std::vector<std::string> whenever_summary(std::string_view text) {
  std::vector<std::string> out;
  // Only the schedule and the target go into the text, so a table row says nothing of a job's line
  // or handler; those need checks of their own.
  for (const auto& j : wcron::extract_whenever(text)) out.push_back(j.schedule + " | " + j.target);
  return out;
}

// A header that is accepted but has no readable job line in its block still yields one job with
// the target anon. An empty list therefore means that the header itself was refused.
TEST(CronWhenever, Headers) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"every 3.hours do\n  rake \"backup:run\"\nend\n", {"0 */3 * * * | backup:run"}},
      {"every 1.hour, at: 15 do\nend\n", {"15 * * * * | anon"}},
      {"every 1.hour, at: '15' do\nend\n", {}},
      {"every :sunday, at: '12pm' do\nend\n", {"0 12 * * 0 | anon"}},
      {"every :weekend do\nend\n", {"0 0 * * 0,6 | anon"}},
      {"every :weekday do\nend\n", {"0 0 * * 1-5 | anon"}},
      {"every :reboot do\nend\n", {"@reboot | anon"}},
      {"every :daily, at: '9:00' do\nend\n", {}},
      {"every '0 4 * * *', at: 'x' do\nend\n", {"0 4 * * * | anon"}},
      {"every 2.weeks do\nend\nevery 5.seconds do\nend\nevery 1.day.ago do\nend\n", {}},
      {"every 1.days do\nend\n", {"0 0 * * * | anon"}},
      {"every 5.minutes do\nend\nevery 32.days do\nend\nevery 24.hours do\nend\n", {"*/5 * * * * | anon"}},
      {"every 1.day,\n  at: '4:30 am',\n  roles: [:app] do\n  command \"cd /app && bin/run\"\nend\n",
       {"30 4 * * * | cd"}},
      {"every 1.day,\n,\n,\n,\n,\n  do\nend\n", {}},
      {"every 1.day do |job|\nend\nevery(1.day) do\nend\nevery 1.day { x }\n", {"0 0 * * * | anon", "0 0 * * * | anon"}},
      {"every 1.day do\n  runner \"helper.run\"\nend\n", {"0 0 * * * | helper.run"}},
      {"every 1.day do\nevery 2.days do\n  runner \"Reports::Daily.generate!\"\nend\nend\n",
       {"0 0 * * * | anon", "0 0 */2 * * | Reports::Daily.generate!"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(whenever_summary(text), want) << text;
}

TEST(CronWhenever, RunnerHandlerAndLine) {
  // The comment between header and runner must not end the search for the job line, and it still
  // counts when lines are numbered.
  const char* text = "set :output, 'log'\nevery 1.day, at: '4:30 am' do\n  # note\n  runner \"MyModel.some_method\"\nend\n";
  auto jobs = wcron::extract_whenever(text);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].schedule, "30 4 * * *");
  EXPECT_EQ(jobs[0].target, "MyModel.some_method");
  EXPECT_EQ(jobs[0].handler, vesk_code_domain::CallQualifier(wq::Attribute{"MyModel", "some_method"}));
  // Lines count from zero and point at the job line, not at its header: set is 0, every is 1, the
  // note is 2 and the runner is 3.
  EXPECT_EQ(jobs[0].line, 3u);

  // Through the script door: comments blanked, the path alone opens the reader.
  EXPECT_TRUE(wcron::extract_script_schedulers("# every 1.day do\n#  runner \"A.b\"\n", "config/schedule.rb", "rb")
                  .empty());
  // The path is matched with backslashes as well as slashes, and myconfig shows that the match
  // need not start at a folder name. The block has no job word, so only the path can have opened
  // the reader.
  EXPECT_EQ(wcron::extract_script_schedulers("every 1.day do\nend\n", "app\\myconfig\\schedule.rb", "rb").size(), 1u);
  EXPECT_TRUE(wcron::extract_script_schedulers("every 1.day do\nend\n", "lib/tasks.rb", "rb").empty());
}

TEST(CronWhenever, ManyHeadersWithoutJobLinesStayLinear) {
  // One header line is 16 bytes, so the text ends at exactly 4,194,304 bytes and holds 262,144
  // headers. A search for a job line that ran on to the end of the text from every header would
  // make this quadratic.
  std::string text;
  while (text.size() < (4u << 20)) text += "every(1.day) do\n";
  EXPECT_EQ(wcron::extract_whenever(text).size(), text.size() / 16);
}

// Which Ruby files the script door opens: a whenever file by its path or by
// "every " with a job word, or a Sidekiq-cron call; asked on its own and
// inside the scanners' shared pass over the same text.
TEST(CronWhenever, ScriptDoorOpensRubyFiles) {
  // The jobs field is the expected count. The same bare header gives 0 in lib/jobs.rb and 1 in
  // config/schedule.rb, which separates opening by path from opening by content.
  const struct {
    const char* text;
    const char* path;
    std::size_t jobs;
  } cases[] = {
      {"every 1.day do\n  runner \"A.b\"\nend\n", "lib/jobs.rb", 1},
      {"every 1.day do\n  rake \"a:b\"\nend\n", "lib/jobs.rb", 1},
      {"every 1.day do\n  command \"x\"\nend\n", "lib/jobs.rb", 1},
      {"every 1.day do\nend\n", "lib/jobs.rb", 0},
      {"every 1.day do\n  runner\"A.b\"\nend\n", "lib/jobs.rb", 0},
      {"every\t1.day do\n  runner \"A.b\"\nend\n", "lib/jobs.rb", 0},
      {"every 1.day do\nend\n", "config/schedule.rb", 1},
      {"every 1.day do\nend\n", "app\\config\\schedule.rb", 1},
      {"every 1.day do\nend\n", "config/schedule.rbx", 0},
      {"every 1.day do\nend\n", "Config/schedule.rb", 0},
      {"Sidekiq::Cron::Job.create(cron: '@daily', class: 'A')\n", "lib/jobs.rb", 1},
      {"Sidekiq::Cron::job.create(cron: '@daily', class: 'A')\n", "lib/jobs.rb", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wcron::extract_script_schedulers(c.text, c.path, "rb").size(), c.jobs) << c.path << ": " << c.text;
    // The scope covers the same text as the call below it, so the second answer must equal the one
    // found without a scope.
    const vesk_core::MultiFind::SharedScope scope(c.text);
    EXPECT_EQ(wcron::extract_script_schedulers(c.text, c.path, "rb").size(), c.jobs) << c.path << ": " << c.text;
  }
}

}  // namespace

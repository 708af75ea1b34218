// Laravel console schedules and the clock reader, on text.
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/jobs/cron.h"

namespace {

namespace lcron = vesk_code_extractors::cron;
namespace lq = vesk_code_domain::call_qualifier;

// The schedule and target of the one job a chain gives, or "none".
std::string laravel_one(const std::string& chain) {
  // Just the first job is compared, so a row must hold a single chain; a second job from the same
  // text would go unseen here.
  auto jobs = lcron::extract_laravel_schedule(chain);
  if (jobs.empty()) return "none";
  // Handler and line are left out of this string; the single-job check at the end of the next test
  // covers them.
  return jobs[0].schedule + " | " + jobs[0].target;
}

TEST(CronLaravel, ChainsReplayedOnFields) {
  // The expected schedules show the calls being replayed in order on five fields that start as "*
  // * * * *". weekdays() puts 1-5 in the last field, then hourly() writes minute 0 and leaves that
  // field alone, giving "0 * * * 1-5". daily()->at('13:00') first gives "0 0 * * *", then
  // overwrites minute and hour to "0 13 * * *". '@reboot' has no fields to edit, so weekdays()
  // after it drops the job, as does a chain whose calls never touch the schedule.
  const std::pair<const char*, const char*> cases[] = {
      {"$schedule->command('emails:send --force')->daily();", "0 0 * * * | emails:send"},
      {"$schedule->job(new Heartbeat)->everyFiveMinutes();", "*/5 * * * * | Heartbeat"},
      {"$schedule->call(function () { x(); })->hourly();", "0 * * * * | anon"},
      {"Schedule::command(SendReports::class)->weeklyOn(1, '8:00');", "0 8 * * 1 | SendReports"},
      {"$schedule->call([App\\Jobs\\Prune::class, 'handle'])->daily();", "0 0 * * * | handle"},
      {"$schedule->job(X::class)->withoutOverlapping()->onOneServer();", "none"},
      {"$schedule->job(X::class)->everySecond();", "none"},
      {"$schedule->job(X::class)->daily;", "none"},
      {"$schedule->job(X::class)->weekdays()->hourly()->between('8:00', '17:00');", "0 * * * 1-5 | X"},
      {"$schedule->job(X::class)->cron('0 * * * *')->weekdays();", "0 * * * 1-5 | X"},
      {"$schedule->job(X::class)->cron('@reboot')->weekdays();", "none"},
      {"$schedule->job(X::class)->cron('@reboot');", "@reboot | X"},
      {"$schedule->job(X::class)->twiceDaily(1, 13);", "0 1,13 * * * | X"},
      {"$schedule->job(X::class)->twiceDaily(1, 24);", "none"},
      {"$schedule->job(X::class)->monthlyOn(32);", "none"},
      {"$schedule->job(X::class)->quarterlyOn(40);", "0 0 40 1-12/3 * | X"},
      {"$schedule->job(X::class)->hourlyAt(05);", "5 * * * * | X"},
      {"$schedule->job(X::class)->hourlyAt([0, +15]);", "0,15 * * * * | X"},
      {"$schedule->job(X::class)->dailyAt('1pm');", "none"},
      {"$schedule->job(X::class)->daily()->at('13:00');", "0 13 * * * | X"},
      {"$schedule->job(X::class)->weekends();", "* * * * 6,0 | X"},
      {"$schedule->job(X::class)->days([0, 6]);", "* * * * 0,6 | X"},
      {"$schedule->job(X::class)->days(Schedule::MONDAY, Schedule::WEDNESDAY);", "* * * * 1,3 | X"},
      {"$schedule->job(X::class)->days('1-5');", "* * * * 1-5 | X"},
      {"$schedule->job(X::class)->days('monday');", "none"},
      {"$schedule->job (X::class)->daily();", "none"},
      {"$this->schedule->job(X::class)->daily();", "none"},
      {"MySchedule::job(X::class)->daily();", "none"},
      {"\\Schedule::job(X::class)->daily();", "0 0 * * * | X"},
      {"$schedule->exec('node /home/forge/script.js')->daily();", "0 0 * * * | node"},
  };
  for (const auto& [chain, want] : cases) EXPECT_EQ(laravel_one(chain), want) << chain;

  // Only the first 32 chain calls are read.
  std::string chain = "$schedule->job(X::class)->daily()";
  // Counting job() as the first call and daily() as the second, i == 35 appends the 38th, well
  // past the limit. Were it read, weekdays() would turn the result into "0 0 * * 1-5".
  for (int i = 0; i < 39; ++i) chain += i == 35 ? "->weekdays()" : "->onOneServer()";
  EXPECT_EQ(laravel_one(chain + ";"), "0 0 * * * | X");

  // Lines count from 0: "<?php" is 0, the block comment covers 1 and 2, and the schedule call
  // stands on 3. In the array form the class comes from the first element and the method from the
  // second.
  auto jobs = lcron::extract_laravel_schedule("<?php\n/* a\n b */\n$schedule->call([Prune::class, 'handle'])->daily();\n");
  // ASSERT rather than EXPECT, because indexing jobs[0] in an empty vector would be undefined
  // behaviour.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].handler, vesk_code_domain::CallQualifier(lq::Attribute{"Prune", "handle"}));
  EXPECT_EQ(jobs[0].line, 3u);
}

TEST(CronLaravel, ThroughTheEntryWithCommentsBlanked) {
  // Two decoys surround the real job, one in a block comment and one behind // on the job's own
  // line. Either would add a node if comments were not blanked before the scan.
  const char* php =
      "<?php\n/* $schedule->command('old')->daily();\n */\n"
      "$schedule->command('emails:send --force')->daily(); // $schedule->job(X::class)->hourly();\n";
  // Capturing has to start before the call, since the summary line is written to stderr while the
  // extraction runs.
  testing::internal::CaptureStderr();
  auto out = lcron::extract_cron_nodes(php, "app/Console/Kernel.php", vesk_core::NodeId{3}, vesk_core::RepoId{3});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(out.nodes.size(), 1u);
  // The name is "cron:", the schedule, a colon and the target. The target may hold colons itself,
  // as "emails:send" does, so the name can't be split at its last colon.
  EXPECT_EQ(out.nav.qnames.at(out.nodes[0].id), "cron:0 0 * * *:emails:send");
  EXPECT_EQ(err,
            "[cron] script jobs=1 whenever=0 sidekiq=0 laravel=1 oban=0 handler_refs=0 path=app/Console/Kernel.php\n");
}

TEST(CronLaravel, ClockTime) {
  using T = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // The flag admits the worded forms: "1pm" and "noon" are read with true and refused with false,
  // while "13:05" needs no flag. With am or pm the hour follows the 12-hour clock, so "12:15 AM"
  // becomes 0:15, "12pm" stays 12:00 and "13pm" is refused. A bare "7" means 7:00.
  const std::tuple<const char*, bool, T> cases[] = {
      {"4:30 am", true, std::pair{4u, 30u}}, {"12:15 AM", true, std::pair{0u, 15u}},
      {"12pm", true, std::pair{12u, 0u}},    {"16:00", true, std::pair{16u, 0u}},
      {"7", true, std::pair{7u, 0u}},        {"13pm", true, std::nullopt},
      {"4:30:00", true, std::nullopt},       {"24:00", true, std::nullopt},
      {"4 :30", true, std::nullopt},         {"noon", true, std::pair{12u, 0u}},
      {"1pm", false, std::nullopt},          {"noon", false, std::nullopt},
      {"13:05", false, std::pair{13u, 5u}},
  };
  for (const auto& [text, words, want] : cases) EXPECT_EQ(lcron::clock_time(text, words), want) << text;
}

}  // namespace

// Scheduled jobs of Hangfire, APScheduler and the Go cron libraries, and the
// readers of their schedule forms, on text.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "vesk/code_extractors/jobs/cron.h"

namespace {

namespace cronlib = vesk_code_extractors::cron;
namespace libq = vesk_code_domain::call_qualifier;
using LibQualifier = vesk_code_domain::CallQualifier;

// The parts of a CronJob that the library scans are compared on. The line is left out, so these
// tests don't notice a wrong one.
struct LibJob {
  std::string schedule, target;
  std::optional<LibQualifier> handler;
  // With the defaulted comparison whole vectors can be compared, which makes the order and the
  // number of jobs part of every expectation.
  bool operator==(const LibJob&) const = default;
  // GoogleTest finds this by argument-dependent lookup when a comparison fails. It prints just
  // whether a handler exists, so two jobs that differ in the handler's names alone look alike in
  // the message.
  friend void PrintTo(const LibJob& j, std::ostream* os) {
    *os << "{" << j.schedule << " | " << j.target << " | " << (j.handler ? "handler" : "none") << "}";
  }
};

std::vector<LibJob> lib_jobs(const std::vector<cronlib::CronJob>& jobs) {
  std::vector<LibJob> out;
  for (const auto& j : jobs) out.push_back(LibJob{j.schedule, j.target, j.handler});
  return out;
}

// Argument items of a text as written between parentheses (texts kept alive for the test's run).
std::vector<std::string_view> lib_items(std::string_view args) {
  // The returned items are views into the stored text. A deque doesn't move its elements when it
  // grows at the end; a vector would, and views into short strings, which keep their characters
  // inside the object, would dangle.
  static std::deque<std::string> keep;
  // bracket_items starts just after an opening bracket and needs the closing one, so it is added
  // here: "3, 15" is read as "3, 15)".
  keep.emplace_back(std::string(args) + ")");
  auto r = cronlib::bracket_items(keep.back(), 0, ')');
  // Text that can't be split gives an empty list, the same as no arguments at all.
  return r ? r->items : std::vector<std::string_view>{};
}

TEST(CronReaders, HangfireCron) {
  // Positional arguments run from the coarsest unit to the finest, the reverse of cron order:
  // Yearly(12, 25, 8, 30) is month, day, hour, minute and becomes "30 8 25 12 *". Named arguments
  // may come in another order, but an unknown name such as "hours" rejects the call, as does one
  // argument too many. Omitted ones take defaults, for instance Monday at midnight for Weekly.
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"Minutely", "", "* * * * *"},
      {"Minutely", "1", std::nullopt},
      {"Hourly", "", "0 * * * *"},
      {"Hourly", "15", "15 * * * *"},
      {"Daily", "3, 15", "15 3 * * *"},
      {"Daily", "minute: 15, hour: 3", "15 3 * * *"},
      {"Daily", "hours: 3", std::nullopt},
      {"Daily", "3, 15, 1", std::nullopt},
      {"Daily", "25", "0 25 * * *"},
      {"Daily", "-1", std::nullopt},
      {"Daily", "+4", "0 4 * * *"},
      {"Daily", "99999999999", std::nullopt},
      {"Weekly", "DayOfWeek.Friday, 9", "0 9 * * 5"},
      {"Weekly", "", "0 0 * * 1"},
      {"Weekly", "5", std::nullopt},
      {"Weekly", "System.DayOfWeek.Friday", std::nullopt},
      {"Monthly", "", "0 0 1 * *"},
      {"Yearly", "12, 25, 8, 30", "30 8 25 12 *"},
      {"Secondly", "", std::nullopt},
  };
  for (const auto& [method, args, want] : cases)
    EXPECT_EQ(cronlib::hangfire_cron(method, lib_items(args)), want) << method << "(" << args << ")";
}

TEST(CronReaders, ApschedulerTriggers) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"'interval', minutes=5", "@every 5m"},
      {"'interval', hours=1, minutes=30", "@every 1h30m"},
      {"'interval', minutes=n", std::nullopt},
      {"'interval', jitter=3", std::nullopt},
      {"'cron', hour=3", "0 3 * * *"},
      {"'cron', minute='*/5'", "*/5 * * * *"},
      {"'cron', day_of_week='mon-fri', hour=9, minute=30", "30 9 * * mon-fri"},
      {"'cron', day_of_week=0", "0 0 * * mon"},
      {"'cron', day_of_week='1-5'", "0 0 * * tue-sat"},
      {"'cron', day_of_week='*/2'", "0 0 * * */2"},
      {"'cron', day_of_week=7", std::nullopt},
      {"'cron', second=30", "30 * * * * *"},
      {"'cron'", "* * * * * *"},
      {"'cron', year=2030", std::nullopt},
      {"'cron', week=2", std::nullopt},
      {"'date', run_date=x", std::nullopt},
      {"CronTrigger.from_crontab('@daily')", "0 0 * * *"},
      {"CronTrigger(hour=4)", "0 4 * * *"},
      {"triggers.IntervalTrigger(seconds=3)", "@every 3s"},
      {"CronTrigger(4)", std::nullopt},
  };
  for (const auto& [args, want] : cases) {
    // The first positional item is the trigger, either a quoted kind or a trigger object, and the
    // keywords then supply its fields.
    const auto kw = cronlib::split_kwargs(lib_items(args));
    std::optional<std::string_view> trigger;
    if (!kw.positional.empty()) trigger = kw.positional[0];
    EXPECT_EQ(cronlib::aps_schedule(trigger, kw.keywords), want) << args;
  }
}

TEST(CronLibScans, HangfireAndApscheduler) {
  // The target is the method called in the lambda. Its class comes from the type argument, so
  // Billing.Invoicer gives "Invoicer"; without one, the x in x => x.Run() names no class and the
  // handler stays empty. A lambda without a call falls back to the job id, "noop". The receiver
  // counts too: mgr is accepted through its IRecurringJobManager declaration, while the undeclared
  // "other" is passed over, as is the malformed type argument in the last line.
  const std::string hf =
      "using Hangfire;\n"
      "RecurringJob.AddOrUpdate<Billing.Invoicer>(\"bill\", x => x.Run(), Cron.Daily(3, 15));\n"
      "RecurringJob.AddOrUpdate(\"plain\", x => x.Run(), Cron.Hourly);\n"
      "_recurringJobs.AddOrUpdate(\"svc\", () => mailer.Send(), \"*/5 * * * *\");\n"
      "IRecurringJobManager mgr;\nmgr.AddOrUpdate(\"noop\", () => 1, Cron.Weekly(DayOfWeek.Friday, 9));\n"
      "other.AddOrUpdate(\"x\", () => a.B(), Cron.Minutely);\n"
      "RecurringJob.AddOrUpdate<Foo(>(\"g\", x => x.Run(), Cron.Minutely);\n";
  const std::vector<LibJob> want_hf = {
      {"15 3 * * *", "Run", libq::Attribute{"Invoicer", "Run"}},
      {"0 * * * *", "Run", std::nullopt},
      {"*/5 * * * *", "Send", libq::Attribute{"mailer", "Send"}},
      {"0 9 * * 5", "noop", std::nullopt},
  };
  EXPECT_EQ(lib_jobs(cronlib::hangfire_jobs(hf)), want_hf);

  // The decorator form must look past @retry and @log to reach "async def tick". The keyword and
  // positional forms of add_job give equal jobs. A string target needs the "module:function"
  // shape: 'pkg.mod:run' yields run, but 'pkg.mod' yields "anon". A 'date' trigger runs once and
  // gives no job, and neither does scheduled_job outside a decorator.
  const std::string aps =
      "from apscheduler.schedulers.blocking import BlockingScheduler\n"
      "@sched.scheduled_job('interval', seconds=3)\n@retry\n@log\nasync def tick():\n  pass\n"
      "sched.add_job(func=jobs.cleanup, trigger='cron', hour=4)\n"
      "sched.add_job(jobs.cleanup, 'cron', hour=4)\n"
      "sched.add_job('pkg.mod:run', 'interval', minutes=1)\n"
      "sched.add_job('pkg.mod', 'interval', minutes=2)\n"
      "sched.add_job(f, 'date', run_date=d)\n"
      "x = sched.scheduled_job('interval', seconds=9)\n";
  const std::vector<LibJob> want_aps = {
      {"@every 3s", "tick", libq::Bare{"tick"}},
      {"0 4 * * *", "cleanup", libq::Attribute{"jobs", "cleanup"}},
      {"0 4 * * *", "cleanup", libq::Attribute{"jobs", "cleanup"}},
      {"@every 1m", "run", libq::Bare{"run"}},
      {"@every 2m", "anon", std::nullopt},
  };
  EXPECT_EQ(lib_jobs(cronlib::apscheduler_jobs(aps)), want_aps);
  std::string eight = "@s.scheduled_job('interval', seconds=1)\n";
  // Eight more decorators push the def out of reach. The job itself survives, but under the name
  // "anon".
  for (int i = 0; i < 8; ++i) eight += "@d\n";
  eight += "def f():\n";
  EXPECT_EQ(cronlib::apscheduler_jobs(eight).at(0).target, "anon");
}

TEST(CronLibScans, GoLibraries) {
  // The two flags choose the call styles. With (true, false) AddFunc and AddJob are read and the
  // closing s.Cron(...).Do(f) is ignored. A schedule held in a variable or a missing second
  // argument drops the call.
  const std::string classic =
      "import \"github.com/robfig/cron/v3\"\n"
      "c.AddFunc(\"@every 1h30m\", jobs.Cleanup)\nc.AddFunc(\"0 3 * * *\", func() { x() })\n"
      "c.AddFunc(spec, run)\nc.AddFunc(\"0 3 * * *\")\n"
      "c.AddJob(\"@daily\", &CleanupJob{})\nc.AddJob(\"@daily\", cron.FuncJob(cleanup))\n"
      "c.AddJob(\"@daily\", job)\nc.AddJob(\"@weekly\", jobs.New())\ns.Cron(\"* * * * *\").Do(f)\n";
  // A struct literal given to AddJob is handled by its Run method, the one the library's Job
  // interface asks for, while cron.FuncJob(cleanup) is unwrapped to the function. A plain variable
  // gives a target but no handler, since its type isn't known at the call.
  const std::vector<LibJob> want = {
      {"@every 1h30m", "Cleanup", libq::Attribute{"jobs", "Cleanup"}},
      {"0 3 * * *", "anon", std::nullopt},
      {"0 0 * * *", "CleanupJob", libq::Attribute{"CleanupJob", "Run"}},
      {"0 0 * * *", "cleanup", libq::Bare{"cleanup"}},
      {"0 0 * * *", "job", std::nullopt},
      {"0 0 * * 0", "anon", std::nullopt},
  };
  EXPECT_EQ(lib_jobs(cronlib::extract_go_cron(classic, true, false)), want);

  // Builds a call chain with the given number of links between Cron and Do. Seven still reach
  // Do(cleanup); with eight the search stops and the job stays as "anon".
  auto chained = [](int between) {
    std::string t = "s.Cron(\"*/5 * * * *\")";
    for (int i = 0; i < between; ++i) t += "\n  .Tag(\"x\")";
    return t + ".Do(cleanup)\n";
  };
  EXPECT_EQ(cronlib::extract_go_cron(chained(7), false, true).at(0).target, "cleanup");
  EXPECT_EQ(cronlib::extract_go_cron(chained(8), false, true).at(0).target, "anon");
  // In the NewJob form the handler is taken from inside gocron.NewTask; a bare "task" variable
  // leaves the target "anon". The constant Nightly is no literal schedule and drops its job, and
  // AddFunc is not read under these flags.
  const std::string gocron =
      "s.CronWithSeconds(\"*/30 * * * * *\").Do(task.Run)\n"
      "s.NewJob(gocron.CronJob(\"0 * * * *\", false), gocron.NewTask(sync.Run))\n"
      "s.NewJob(gocron.CronJob(\"1 * * * *\", false), gocron.NewTask(func() {}))\n"
      "s.NewJob(gocron.CronJob(\"2 * * * *\", false), task)\n"
      "s.NewJob(gocron.CronJob(Nightly, false), task)\nc.AddFunc(\"@daily\", f)\n";
  const std::vector<LibJob> want_gocron = {
      {"*/30 * * * * *", "Run", libq::Attribute{"task", "Run"}},
      {"0 * * * *", "Run", libq::Attribute{"sync", "Run"}},
      {"1 * * * *", "anon", std::nullopt},
      {"2 * * * *", "anon", std::nullopt},
  };
  EXPECT_EQ(lib_jobs(cronlib::extract_go_cron(gocron, false, true)), want_gocron);

  testing::internal::CaptureStderr();
  // The entry takes no library flags, just text and path, and must still come to the same six
  // jobs. Three of them carry a handler, hence handler_refs=3.
  auto out = cronlib::extract_cron_nodes(classic, "cmd/main.go", vesk_core::NodeId{1}, vesk_core::RepoId{1});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.nav.qnames.at(out.nodes.at(0).id), "cron:@every 1h30m:Cleanup");
  // Searching for a part of the output leaves room for other lines on stderr.
  EXPECT_NE(err.find("[cron] code jobs=6 quartz=0 hangfire=0 go=6 apscheduler=0 spring=0 nestjs=0 handler_refs=3 "
                     "path=cmd/main.go"),
            std::string::npos)
      << err;
}

}  // namespace

// The overlay loop on a small TypeScript repository: the trial's builds and
// verdicts, the parse cache it leaves behind, and acceptance with its writes,
// removals by gap id and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "overlay/overlay_file.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/governance/gaps.h"
#include "vesk/engine/overlay/accept.h"
#include "vesk/engine/overlay/trial.h"

namespace overlay_loop_test {
namespace {

namespace ol = vesk_engine::overlay;
namespace fs = std::filesystem;
using vesk_test::slurp;
using vesk_test::write_file;

// A client of /api/users and the route GET /users under services/api. The
// resolver's own API prefixes are set aside so that "/api" is not stripped
// and the client stays unpaired until a route prefix mounts the route.
class OverlayLoop : public testing::Test {
 protected:
  // The client fetches /api/users while the server registers /users, so the two meet once a prefix
  // is mounted: "/api" + "/users" = "/api/users".
  void SetUp() override {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may go stale once the environment changes.
    const char* old = std::getenv("VESK_API_PREFIXES");
    if (old) saved_prefixes_ = old;
    ::setenv("VESK_API_PREFIXES", "rest", 1);
    write_file(repo() / "services/api/server.ts",
               "import express from \"express\";\nconst app = express();\n"
               "app.get(\"/users\", (req, res) => {\n  res.json([]);\n});\nexport default app;\n");
    write_file(repo() / "web/client.ts",
               "export async function loadUsers() {\n  const res = await fetch(\"/api/users\");\n"
               "  return res.json();\n}\n");
  }
  // The environment belongs to the whole test process, so the variable goes back to its old value,
  // or is unset again if it had none. Without this, later tests in the same run would see "rest".
  void TearDown() override {
    if (saved_prefixes_) {
      ::setenv("VESK_API_PREFIXES", saved_prefixes_->c_str(), 1);
    } else {
      ::unsetenv("VESK_API_PREFIXES");
    }
  }

  // The repository is a subdirectory of the temporary directory, which is removed along with the
  // fixture.
  fs::path repo() const { return dir_.path / "repo"; }
  std::vector<std::string> paths() const { return {repo().string()}; }
  fs::path overlay() const { return repo() / ".vesk/overlay.toml"; }

  // Every row of the repository's report as it is on disk, with its roots.
  std::vector<vesk_engine::gaps::GapRow> rows() const {
    // The build writes to stderr, so it is captured to keep test output readable. Googletest
    // allows one stderr capture at a time: each capture has to be ended before another helper
    // starts its own.
    testing::internal::CaptureStderr();
    auto built = vesk_engine::assembly::generate_one_opts(repo().string(), false, {});
    std::vector<vesk_engine::gaps::GapRow> out;
    // A failed build or report gives no rows. The helper itself stays silent about it, and the
    // failure surfaces in gap_id, which then finds no row.
    if (built) {
      const vesk_engine::gaps::RepoRoots roots(built->repo_roots.begin(), built->repo_roots.end());
      if (auto report = vesk_engine::gaps::gaps_report(built->graph, roots, {})) out = std::move(report->rows);
    }
    testing::internal::GetCapturedStderr();
    return out;
  }
  // Finds the id of the first row with this category and name; an empty name takes the first row
  // of the category. Each call builds the repository again, so the overlay file a test depends on
  // must be written before the call.
  std::string gap_id(std::string_view category, std::string_view qname) const {
    for (const auto& row : rows())
      if (row.category == category && (qname.empty() || row.qname == qname)) return row.id;
    // This marks the test as failed but does not stop it. The id returned next has the right form,
    // so the caller can run on to its own checks.
    ADD_FAILURE() << "no " << category << " row for " << qname;
    return "gap:0000000000000000";
  }

  // Runs a candidate through the trial against the repository and, on request, hands back the one
  // log line that sums the trial up.
  std::expected<ol::TryReport, std::string> trial(std::string_view candidate, bool leave_one_out,
                                                  std::string* marker = nullptr) const {
    testing::internal::CaptureStderr();
    auto report = ol::try_candidate(paths(), candidate, ol::TryOptions{"test", leave_one_out});
    const std::string err = testing::internal::GetCapturedStderr();
    if (marker) {
      // Cuts out the text from the marker up to the end of its line. With no newline after it, the
      // length becomes very large and substr clips it at the end of the text. Without a marker the
      // result is empty.
      const std::size_t at = err.find("[overlay] try ");
      *marker = at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
    }
    return report;
  }

  // A candidate of nullopt means that none was given, as when stanzas are just removed. That
  // differs from a candidate with empty text.
  std::expected<ol::AcceptSummary, std::string> accepted(std::optional<std::string_view> candidate,
                                                         ol::AcceptOptions options = {}) const {
    testing::internal::CaptureStderr();
    auto summary = ol::accept(repo().string(), candidate, options);
    testing::internal::GetCapturedStderr();
    return summary;
  }

 private:
  vesk_test::TempDir dir_;
  // Empty when the variable was not set at all, which is a different state from being set to an
  // empty string.
  std::optional<std::string> saved_prefixes_;
};

// The gap comment sits directly above the table header, so it belongs to the stanza and travels
// with it into the overlay file.
std::string prefix_candidate(std::string_view gap) {
  return "# gap: " + std::string(gap) + "\n[[route_prefix]]\nscope = \"services/api\"\nprefix = \"/api\"\n";
}

TEST_F(OverlayLoop, TrialClosesTheGapTheRoutePrefixTargets) {
  // The id is taken while the gap is still open, because a repository with the prefix in place
  // would have no such row.
  const std::string gap = gap_id("unpaired_endpoint", "endpoint:GET:/api/users");
  std::string marker;
  const auto report = trial(prefix_candidate(gap), true, &marker);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->closed, std::vector<std::string>{gap});
  EXPECT_EQ(report->verdict, "keep");
  // The delta is the state with the candidate minus the base state, so one closed gap counts as
  // -1.
  EXPECT_EQ(report->delta.gaps.at("unpaired_endpoint"), -1);
  // A new array of tables: the text without the stanza is the base text again.
  EXPECT_EQ(report->builds, 2u);
  ASSERT_EQ(report->stanzas.size(), 1u);
  EXPECT_EQ(report->stanzas[0].stanza, "route_prefix#1");
  EXPECT_EQ(report->stanzas[0].closes, std::vector<std::string>{gap});
  EXPECT_EQ(report->stanzas[0].verdict, "keep");
  // With a single stanza, leaving it out undoes the whole candidate, so its marginal effect equals
  // the full delta.
  EXPECT_EQ(report->stanzas[0].marginal, report->delta);
  EXPECT_NE(marker.find("stanzas=1 builds=2 verdicts keep=1 review=0 drop=0"), std::string::npos) << marker;
  EXPECT_NE(marker.find(" closed=1 surface=test"), std::string::npos) << marker;
  // The trial writes neither the overlay nor a graph; the parse cache it keeps.
  EXPECT_FALSE(fs::exists(overlay()));
  EXPECT_FALSE(fs::exists(repo() / ".vesk/graph/manifest.json"));
  // This file is the one thing the trial leaves on disk, which is why a later test checks that its
  // contents carry no trace of the candidate.
  EXPECT_TRUE(fs::exists(repo() / ".vesk/graph/parse_cache.bin"));
}

// Used both as the file on disk and as the candidate. It holds two stanzas, one constant and one
// entrypoint pattern, which explains the counts of two in the tests that use it.
constexpr std::string_view kPresent = "version = 1\n\n[constants]\nAPI_BASE = \"/api\"\n\n[entrypoints]\nqnames = [\"web::*\"]\n";

TEST_F(OverlayLoop, TrialOfStanzasAlreadyPresentBuildsOnce) {
  write_file(overlay(), kPresent);
  const auto report = trial(kPresent, true);
  ASSERT_TRUE(report) << report.error();
  // The merged text equals the base text, and so does the text without either stanza, so the one
  // base build answers for all of them.
  EXPECT_EQ(report->builds, 1u);
  EXPECT_TRUE(report->delta.empty());
  EXPECT_TRUE(report->closed.empty());
  // Stanzas that change nothing are still listed, with no closed gaps and an empty marginal
  // effect.
  ASSERT_EQ(report->stanzas.size(), 2u);
  for (const ol::StanzaTrial& s : report->stanzas) {
    EXPECT_TRUE(s.closes.empty()) << s.stanza;
    EXPECT_TRUE(s.marginal.empty()) << s.stanza;
  }
}

TEST_F(OverlayLoop, TrialWithoutLeaveOneOutHasNoStanzaTrials) {
  std::string marker;
  // The gap id is an argument, so its build and its stderr capture are over before trial starts a
  // capture of its own.
  const auto report = trial(prefix_candidate(gap_id("unpaired_endpoint", "")), false, &marker);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->stanzas.empty());
  // At most the base and the merged text are built, since no stanza is left out in turn.
  EXPECT_LE(report->builds, 2u);
  // Verdicts are counted per stanza trial, so without such trials the three counts are zero.
  EXPECT_NE(marker.find("keep=0 review=0 drop=0"), std::string::npos) << marker;
  const std::string json = report->to_json();
  // Position 0 pins the start of the JSON: the stanzas key comes first and is written even when
  // the list is empty.
  EXPECT_EQ(json.find("{\"stanzas\":[],\"base\":{\"nodes_by_kind\":"), 0u) << json;
}

TEST_F(OverlayLoop, TrialFailuresAreMessages) {
  // An empty list of paths is refused before the candidate matters; the candidate here is empty
  // too, and the message speaks of the paths.
  EXPECT_EQ(ol::try_candidate({}, "", {}).error(), "overlay try: no repo paths");
  // The call has to be a string. A number makes the candidate unusable, and the message must say
  // that the candidate is at fault, not the file on disk.
  const auto refused = trial("[[wrapper]]\ncall = 1\n", true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("candidate"), std::string::npos) << refused.error();
  // The byte FF cannot occur in UTF-8. The candidate is fine this time, so the message names the
  // overlay file instead.
  write_file(overlay(), "version = 1\n\xFF\n");
  EXPECT_EQ(trial(prefix_candidate("gap:0123456789abcdef"), true).error(), ".vesk/overlay.toml: not valid UTF-8");
}

// A dump of the graph in a fixed order, to compare two builds.
std::string graph_dump(const vesk_engine::assembly::BuildResult& built) {
  std::vector<std::string> lines;
  for (const auto& r : built->graph.repos) {
    // The number of cells is part of the line, so a cell added to an existing node shows up even
    // though the node's id stays the same.
    for (const auto& n : r.nodes) lines.push_back("node " + std::to_string(n.id.value) + " " + std::to_string(n.cells.size()));
  }
  for (const auto& e : built->graph.all_edges())
    lines.push_back("edge " + std::to_string(e.from.value) + " " + std::to_string(e.to.value) + " " +
                    std::to_string(e.category.value));
  // Sorting takes away the order in which nodes and edges were produced, so two dumps differ just
  // when their contents do.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST_F(OverlayLoop, TrialLeavesNoOverlayEffectInTheParseCache) {
  // The call needs both stanzas of the candidate below: the constant to fill in API_BASE and the
  // wrapper to read apiGet as an HTTP call. An overlay effect stored with this file's parse would
  // therefore show in the next plain build.
  write_file(repo() / "web/orders.ts",
             "export function listOrders() { return apiGet(`${API_BASE}/orders`); }\n"
             "function apiGet(p: string) { return fetch(p); }\n");
  testing::internal::CaptureStderr();
  // Both plain builds share this lambda and so the same options. What lies between them is the
  // trial, and any difference in the dumps comes from it.
  const auto plain = [&] { return vesk_engine::assembly::generate_one_opts(repo().string(), true, {}); };
  const auto before = plain();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(before) << before.error();
  const auto report = trial(
      "[constants]\nAPI_BASE = \"/api\"\n\n[[wrapper]]\ncall = \"apiGet\"\nkind = \"http\"\nmethod = \"GET\"\n"
      "path_arg = 0\n",
      true);
  ASSERT_TRUE(report) << report.error();
  // The base, the merged text and at least one text with a stanza left out. Two different stanzas
  // mean that neither of those shorter texts is the base again.
  EXPECT_GE(report->builds, 3u);
  // Shows that the candidate changed the graph at all. Without that, the equal dumps at the end
  // would prove nothing about the cache.
  EXPECT_NE(report->with, report->base);
  testing::internal::CaptureStderr();
  const auto after = plain();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(after) << after.error();
  // The second plain build runs after the trial has used the cache, and must still give the graph
  // from before it.
  EXPECT_EQ(graph_dump(after), graph_dump(before));
}

// ---- acceptance

TEST_F(OverlayLoop, AcceptNeedsSomethingToDo) {
  ol::AcceptOptions only;
  only.only = {"wrapper#1"};
  // Naming stanzas without a candidate is no work either, so both option sets get the same
  // message.
  for (const ol::AcceptOptions& o : {ol::AcceptOptions{}, only})
    EXPECT_EQ(accepted(std::nullopt, o).error(),
              "overlay accept: nothing to accept (give a candidate, gap ids to remove, or both)");
  // A removal is something to do, so the first check passes and the next one speaks: a selection
  // needs a candidate to select from.
  only.remove = {"gap:0123456789abcdef"};
  EXPECT_EQ(accepted(std::nullopt, only).error(),
            "overlay accept: `only` (wrapper#1) names candidate stanzas, and no candidate was given");
  // Both refusals come before anything touches the disk, so not even the directory is made.
  EXPECT_FALSE(fs::exists(repo() / ".vesk"));
}

TEST_F(OverlayLoop, AcceptCreatesTheFileUnlessDryRun) {
  const std::string cand = prefix_candidate("gap:0123456789abcdef");
  ol::AcceptOptions dry;
  dry.dry_run = true;
  const auto planned = accepted(cand, dry);
  ASSERT_TRUE(planned) << planned.error();
  // With no file yet, the diff starts from /dev/null and an empty old range. The new range's
  // length is left open here, as the full text is compared after the real run.
  EXPECT_EQ(planned->diff.find("--- /dev/null\n+++ b/.vesk/overlay.toml\n@@ -0,0 +1,"), 0u) << planned->diff;
  EXPECT_FALSE(planned->written);
  // A dry run must not create the directory either, or the repository would look changed.
  EXPECT_FALSE(fs::exists(repo() / ".vesk"));

  const auto done = accepted(cand);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->written);
  // The real run has to report the same diff as the dry run, since a user decides by that preview.
  EXPECT_EQ(done->diff, planned->diff);
  EXPECT_EQ(done->added, (std::map<std::string, std::uint64_t>{{"route_prefix", 1}}));
  EXPECT_EQ(done->file, overlay().string());
  // A new file gets the version line and a blank line, then the candidate byte for byte, with its
  // gap comment.
  EXPECT_EQ(slurp(overlay()), "version = 1\n\n" + cand);
  EXPECT_EQ(done->to_json().find("{\"added\":{\"route_prefix\":1},\"removed\":0,\"duplicates\":0,\"file\":"), 0u);

  // Stanzas already present: nothing new, nothing written.
  write_file(overlay(), kPresent);
  // The candidate equals the file, so the constant and the pattern each count as a duplicate and
  // no write takes place.
  const auto again = accepted(kPresent);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->duplicates, 2u);
  EXPECT_TRUE(again->added.empty());
  EXPECT_EQ(again->diff, "");
  EXPECT_FALSE(again->written);
}

TEST_F(OverlayLoop, AcceptRemovesARottedEdgeByGapId) {
  // Neither end of the edge exists in the repository, so the report lists it as an orphaned rule.
  // The route prefix below has its own comment, which must survive the removal.
  const std::string file =
      "version = 1\n"
      "\n"
      "# gap: gap:0123456789abcdef\n"
      "[[edge]]\n"
      "from = \"gone::f\"\n"
      "to = \"gone::g\"\n"
      "category = \"CALLS\"\n"
      "\n"
      "# kept as it is\n"
      "[[route_prefix]]\n"
      "scope = \"services/api\"\n"
      "prefix = \"/api\"\n";
  write_file(overlay(), file);
  // This is the id of the orphaned_rule row itself, read after the file was written. It is not the
  // id in the comment above the edge, which names the gap the edge was once meant to close.
  const std::string orphan = gap_id("orphaned_rule", "gone::f");
  ol::AcceptOptions o;
  // The same id given twice is one removal, so removed stays at 1 and the second mention is no
  // error.
  o.remove = {orphan, orphan};
  const auto done = accepted(std::nullopt, o);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->removed, 1u);
  EXPECT_TRUE(done->written);
  // The last [[edge]] takes the key with it, and its comment block.
  EXPECT_EQ(slurp(overlay()),
            "version = 1\n\n# kept as it is\n[[route_prefix]]\nscope = \"services/api\"\nprefix = \"/api\"\n");
  EXPECT_NE(done->diff.find("-# gap: gap:0123456789abcdef\n-[[edge]]\n"), std::string::npos) << done->diff;
}

TEST_F(OverlayLoop, AcceptRemovesEveryTableOfOneIdentity) {
  // Two tables with equal ends and category are one rule to the gaps report and share one id.
  // Removing that id takes both, or the row would come straight back from the remaining copy.
  const std::string gone = "[[edge]]\nfrom = \"gone::f\"\nto = \"gone::g\"\ncategory = \"CALLS\"\n";
  const std::string kept = "[[edge]]\nfrom = \"web::client::loadUsers\"\nto = \"web::client\"\ncategory = \"USES\"\n";
  // The copies stand on either side of the kept edge, so the removal has to work on separate
  // places in the text. The comment above the second copy goes with it.
  write_file(overlay(), "version = 1\n" + gone + kept + "# the same again\n" + gone);
  ol::AcceptOptions o;
  o.remove = {gap_id("orphaned_rule", "gone::f")};
  const auto done = accepted(std::nullopt, o);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->removed, 2u);
  EXPECT_EQ(slurp(overlay()), "version = 1\n" + kept);
}

TEST_F(OverlayLoop, AcceptRefusesGapIdsThatAreNotRotRows) {
  write_file(overlay(), "version = 1\n");
  // A real row of the report, but about the code and not about an overlay stanza, so there is
  // nothing in the file to remove for it.
  const std::string dead = gap_id("dead_symbol", "web::client::loadUsers");
  ol::AcceptOptions o;
  // One id of the wrong category and one that no row has. The message below explains both, in the
  // order given, so the user can correct them in one go.
  o.remove = {dead, "gap:0123456789abcdef"};
  const auto refused = accepted(std::nullopt, o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "overlay accept: " + dead +
                " is a dead_symbol row; only orphaned_rule / redundant_rule rows are removed; gap:0123456789abcdef "
                "is not a gap of " +
                repo().string() + " (no gaps row has it); nothing written");
  // One bad id stops the whole request, and the file keeps its bytes.
  EXPECT_EQ(slurp(overlay()), "version = 1\n");
}

TEST_F(OverlayLoop, AcceptKeepsAWarningTheFileAlreadyDrew) {
  // The edge with an unknown category draws a warning; removing the orphan
  // above it moves it to another line.
  write_file(overlay(),
             "version = 1\n"
             "[[edge]]\nfrom = \"gone::f\"\nto = \"gone::g\"\ncategory = \"CALLS\"\n"
             "[[edge]]\nfrom = \"web::client::loadUsers\"\nto = \"gone::h\"\ncategory = \"CALLZ\"\n");
  ol::AcceptOptions o;
  o.remove = {gap_id("orphaned_rule", "gone::f")};
  const auto done = accepted(std::nullopt, o);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->removed, 1u);
  // The edge with the unknown category stays in the file: acceptance refuses new warnings but
  // leaves old ones to the user.
  EXPECT_EQ(slurp(overlay()),
            "version = 1\n[[edge]]\nfrom = \"web::client::loadUsers\"\nto = \"gone::h\"\ncategory = \"CALLZ\"\n");
}

TEST_F(OverlayLoop, AcceptMergesOnlyTheNamedStanzas) {
  const std::string cand = prefix_candidate("gap:0123456789abcdef") + "\n[entrypoints]\nqnames = [\"web::*\"]\n";
  ol::AcceptOptions o;
  // A handle is the section and its number in the candidate. Naming one twice still adds the
  // stanza once, and the unnamed route prefix stays out.
  o.only = {"entrypoints#1", "entrypoints#1"};
  const auto done = accepted(cand, o);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->added, (std::map<std::string, std::uint64_t>{{"entrypoints", 1}}));
  // An unknown handle is refused, and the message lists the handles the candidate has, in its own
  // order.
  o.only = {"wrapper#9"};
  EXPECT_EQ(accepted(cand, o).error(),
            "overlay accept: stanza wrapper#9 is not in the candidate (it has: route_prefix#1, entrypoints#1)");
}

// ---- hostile trees

TEST_F(OverlayLoop, LinksNeverLeadAWriteOutOfTheRepository) {
  // Stands for a place outside the repository. Its contents are checked at the end to show that no
  // write reached it.
  vesk_test::TempDir outside;
  const std::string cand = prefix_candidate("gap:0123456789abcdef");
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // The lambdas run later, one per round, and hold references to locals of this test, so they must
  // not outlive it.
  const std::vector<Case> cases = {
      {"linked .vesk", [&] { fs::create_directory_symlink(outside.path, repo() / ".vesk"); }},
      {"linked overlay.toml",
       [&] {
         fs::create_directories(repo() / ".vesk");
         write_file(outside.path / "overlay.toml", "version = 1\n");
         fs::create_symlink(outside.path / "overlay.toml", overlay());
       }},
  };
  for (const Case& c : cases) {
    // Clears the last round's tree. remove_all deletes a link itself and does not follow it, so
    // the files outside stay for the final checks.
    fs::remove_all(repo() / ".vesk");
    c.plant();
    const auto refused = accepted(cand);
    ASSERT_FALSE(refused) << c.name;
    // The refusal comes while the existing file is read, which is before the first step that could
    // write.
    EXPECT_NE(refused.error().find("overlay accept: cannot read .vesk/overlay.toml: "), std::string::npos)
        << c.name << ": " << refused.error();
    EXPECT_FALSE(trial(cand, false)) << c.name;
  }
  // Guessable temporary names planted as links: the write goes beside the
  // file and the link targets stay as they were.
  fs::remove_all(repo() / ".vesk");
  fs::create_directories(repo() / ".vesk");
  // If a write went through one of the planted links, this text would be replaced.
  write_file(outside.path / "victim", "keep\n");
  // For a process id of 42 the names are overlay.toml.42.tmp, overlay.toml.42.0.tmp and
  // overlay.toml.42.1.tmp, all links to the same victim.
  for (const std::string& name : {"overlay.toml." + std::to_string(::getpid()) + ".tmp",
                                  "overlay.toml." + std::to_string(::getpid()) + ".0.tmp",
                                  "overlay.toml." + std::to_string(::getpid()) + ".1.tmp"})
    fs::create_symlink(outside.path / "victim", repo() / ".vesk" / name);
  const auto done = accepted(cand);
  ASSERT_TRUE(done) << done.error();
  // symlink_status looks at the entry itself. Plain status would follow a link and report its
  // target as a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(overlay())));
  EXPECT_EQ(slurp(outside.path / "victim"), "keep\n");
  EXPECT_EQ(slurp(outside.path / "overlay.toml"), "version = 1\n");
  // The two entries are overlay.toml from the second case and the victim. A third would mean that
  // a write had landed here.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path), fs::directory_iterator{}), 2);
}


// The overlay file's own reader and writer on planted trees: a link where
// `.vesk` or the file would be is refused with the message of the step it
// stops, and nothing lands where the link points; the repository path itself
// is the caller's and may be reached through a link.
TEST(OverlayFileLinks, AWriteNeverPassesALinkBelowTheRepository) {
  struct Case {
    std::string name;
    // The paths are arguments because each case gets directories of its own, made inside the loop.
    std::function<void(const fs::path& repo, const fs::path& outside)> plant;
    std::string refusal;  // the write's message up to the cause; empty: written
  };
  const std::vector<Case> cases = {
      {"linked .vesk", [](const fs::path& r, const fs::path& o) { fs::create_directory_symlink(o, r / ".vesk"); },
       "overlay accept: cannot create {repo}/.vesk: "},
      {"overlay.toml linked to a directory",
       [](const fs::path& r, const fs::path& o) {
         fs::create_directories(r / ".vesk");
         // Renaming onto this entry must not move the new file into the directory behind the link,
         // so the write has to fail at the replace step.
         fs::create_directory_symlink(o, r / ".vesk/overlay.toml");
       },
       "overlay accept: cannot replace {repo}/.vesk/overlay.toml: "},
      {"overlay.toml a directory", [](const fs::path& r, const fs::path&) { fs::create_directories(r / ".vesk/overlay.toml"); },
       "overlay accept: cannot replace {repo}/.vesk/overlay.toml: "},
      {"no .vesk yet", [](const fs::path&, const fs::path&) {}, ""},
  };
  for (const Case& c : cases) {
    // A fresh directory per case, so that nothing one case plants can affect the next.
    vesk_test::TempDir dir;
    const fs::path repo = dir.path / "repo";
    const fs::path outside = dir.path / "outside";
    fs::create_directories(repo);
    fs::create_directories(outside);
    c.plant(repo, outside);
    const auto written = ol::write_overlay_file(repo, "version = 1\n");
    if (c.refusal.empty()) {
      ASSERT_TRUE(written) << c.name << ": " << written.error();
      const auto read = ol::read_overlay_file(repo);
      // The result has two layers, an error and an optional text, so both are tested before the
      // double dereference below.
      ASSERT_TRUE(read && *read) << c.name;
      EXPECT_EQ(**read, "version = 1\n") << c.name;
    } else {
      ASSERT_FALSE(written) << c.name;
      std::string expected = c.refusal;
      // Fills the real path in for the six characters of the placeholder, since the temporary path
      // is not known when the table is written.
      expected.replace(expected.find("{repo}"), 6, repo.string());
      // Just the start is compared: the cause that follows depends on the system.
      EXPECT_TRUE(written.error().starts_with(expected)) << c.name << ": " << written.error();
      // Reading is as strict as writing: the planted entry is refused here too, not read through
      // or taken for a missing file.
      EXPECT_FALSE(ol::read_overlay_file(repo)) << c.name;
    }
    // Checked after the refused writes and after the good one alike.
    EXPECT_TRUE(fs::is_empty(outside)) << c.name;
  }

  // The repository named through a link of the caller's: the file lands in
  // the repository the link names, and is read back through either path.
  vesk_test::TempDir dir;
  fs::create_directories(dir.path / "real");
  fs::create_directory_symlink(dir.path / "real", dir.path / "named");
  const auto written = ol::write_overlay_file(dir.path / "named", "version = 1\n");
  ASSERT_TRUE(written) << written.error();
  // Read through the real directory, which shows that the link was resolved and not replaced by a
  // directory of the same name.
  EXPECT_EQ(slurp(dir.path / "real/.vesk/overlay.toml"), "version = 1\n");
  const auto read = ol::read_overlay_file(dir.path / "named");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "version = 1\n");
  // A repository directory that does not exist is an error of its own kind, not a repository
  // without an overlay.
  const auto missing = ol::read_overlay_file(dir.path / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, vesk_core::fs::FsError::Kind::NotFound);
}

}  // namespace
}  // namespace overlay_loop_test

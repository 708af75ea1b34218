#include "vesk/code_domain/identity.h"

#include <gtest/gtest.h>

#include "walk_tree.h"

namespace wg = vesk_code_domain::walk_gating;

TEST(Identity, NormaliseRemoteUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://gitserver/Team/App.git", "gitserver/team/app"},
      {"https://u:p@gitserver:8443/Team/App.git/", "gitserver/team/app"},
      {"ssh://git@gitserver:2222/Team/App.git", "gitserver/team/app"},
      {"git@gitserver:Team/App.git", "gitserver/team/app"},
      {"gitserver:Team/App.git?ref=main", "gitserver/team/app"},
      {"  https://gitserver/Team/App  ", "gitserver/team/app"},
      {"file:///srv/repos/app.git", "srv/repos/app"},
      {"/srv/repos/app.git", "srv/repos/app"},
      {"C:\\Repos\\App", "c:\\repos\\app"},
      {"https://host", "host"},
      {"https://host:8080/", "host"},
      {"https://host/a.git.git/", "host/a"},
      {"git@host:x.git#frag", "host/x"},
      {"///.git", nullptr},
      {"", nullptr},
  };
  for (const auto& [url, want] : cases) {
    const auto got = wg::normalise_remote_url(url);
    if (want)
      EXPECT_EQ(got.value_or("<none>"), want) << url;
    else
      EXPECT_FALSE(got.has_value()) << url << " -> " << *got;
  }
}

TEST(Identity, PickRemoteUrl) {
  EXPECT_EQ(wg::pick_remote_url("[remote \"upstream\"]\n url = https://h/up\n[remote \"origin\"]\n\turl = https://h/o\n"),
            "https://h/o");
  EXPECT_EQ(wg::pick_remote_url("[core]\n url = https://h/no\n[remote \"upstream\"]\nurl=https://h/up\n"), "https://h/up");
  EXPECT_EQ(wg::pick_remote_url("[remote \"origin\"]\nurl = https://h/first\nURL = https://h/second\n"), "https://h/first");
  EXPECT_EQ(wg::pick_remote_url("[Remote.origin]\n url = \"https://h/q uoted\" # comment\n"), "https://h/q uoted");
  EXPECT_EQ(wg::pick_remote_url("[remote \"origin\"]\n url = https://h/a\\;b ; comment\n"), "https://h/a;b");
  EXPECT_EQ(wg::pick_remote_url("[remote \"origin\"]\n url =\n"), std::nullopt);
  EXPECT_EQ(wg::pick_remote_url("# nothing\n"), std::nullopt);
  // A header other than remote ends the remote section.
  EXPECT_EQ(wg::pick_remote_url("[remote \"origin\"]\n[branch \"main\"]\n url = https://h/b\n"), std::nullopt);
}

TEST(Identity, KeysFromGitMetadata) {
  WalkTree t;
  // Main checkout with an origin remote; a sub-directory gets the sub-path.
  t.file("main/.git/config",
         "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://u:p@gitserver:8443/Team/App.git/\n");
  t.dir("main/services/api");
  const auto top = wg::repo_identity(t / "main");
  EXPECT_EQ(top.key, "git:gitserver/team/app");
  EXPECT_EQ(top.source, wg::IdentitySource::GitRemote);
  EXPECT_EQ(top.key.find("u:p"), std::string::npos);
  EXPECT_EQ(wg::repo_identity(t / "main/services/api").key, "git:gitserver/team/app/services/api");

  // A linked worktree resolves through commondir to the main git directory.
  t.file("main/.git/worktrees/feature/commondir", "../..\n");
  t.file("wt/.git", "gitdir: " + (t / "main/.git/worktrees/feature").string() + "\n");
  EXPECT_EQ(wg::repo_identity(t / "wt").key, "git:gitserver/team/app");

  // No remote: the git directory's name; a bare-style name loses ".git".
  t.file("local/.git/config", "[core]\n");
  EXPECT_EQ(wg::repo_identity(t / "local"), (wg::RepoIdentity{"gitdir:local", wg::IdentitySource::GitLocal}));
  t.file("bare/app.git/config", "[core]\n");
  t.file("bare/co/.git", "gitdir: ../app.git\n");
  EXPECT_EQ(wg::repo_identity(t / "bare/co").key, "gitdir:app");

  // A .git file without a usable gitdir: the top directory's name.
  t.file("broken/.git", "nonsense\n");
  t.dir("broken/x");
  EXPECT_EQ(wg::repo_identity(t / "broken/x"), (wg::RepoIdentity{"gitdir:broken/x", wg::IdentitySource::GitLocal}));

  // A remote that normalises to nothing falls back to the git directory name.
  t.file("slashes/.git/config", "[remote \"origin\"]\n url = ///.git\n");
  EXPECT_EQ(wg::repo_identity(t / "slashes").key, "gitdir:slashes");
}

TEST(Identity, HostileMetadataNeverBlocksOrFails) {
  WalkTree t;
  // config is a FIFO: refused, never opened for a blocking read.
  t.dir("fifo/.git");
  t.fifo("fifo/.git/config");
  EXPECT_EQ(wg::repo_identity(t / "fifo").key, "gitdir:fifo");
  // .git file pointing at a missing directory outside.
  t.file("out/.git", "gitdir: /nonexistent/vesk/elsewhere\n");
  EXPECT_EQ(wg::repo_identity(t / "out").key, "gitdir:elsewhere");
  // config over 1 MiB is not read.
  t.file("huge/.git/config", "[remote \"origin\"]\n url = https://h/x\n" + std::string(std::size_t{1} << 21, '#'));
  EXPECT_EQ(wg::repo_identity(t / "huge").key, "gitdir:huge");
}

TEST(Identity, Helpers) {
  EXPECT_EQ(wg::path_name("/a/b"), "b");
  EXPECT_EQ(wg::path_name("/"), "/");
  EXPECT_EQ(wg::rel_slash_path("a/./b/../c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(wg::normalise_dir("/nonexistent/vesk/a/./b/../c"), std::filesystem::path("/nonexistent/vesk/a/c"));
  EXPECT_EQ(wg::identity_source_text(wg::IdentitySource::GitLocal), "git-local");
}

/*
 * Checks how one chosen file is read and sorted into a document, JSON, source, skipped or
 * not-UTF-8 result. The class passed with the path decides which size cap and content tests apply,
 * and failures such as a missing file or a directory come back as results rather than exceptions.
 * The path predicates and the quoting helper used around the reading are checked here too, on
 * plain strings without touching the disk.
 */
#include "walk/read_files.h"

#include <gtest/gtest.h>

#include "../../code-domain/tests/walk_tree.h"
#include "vesk/engine/walk/walk.h"

namespace vw = vesk_engine::walk;
using vw::FileClass;

namespace {
// Builds the pending entry by hand, so a test picks the class itself and can read the same file
// under two classes.
vw::Read read(const WalkTree& t, std::string_view rel, FileClass cls) {
  return vw::read_one(vw::Pending{std::string(rel), t / rel, cls});
}
}  // namespace

// The document cap includes 500000 bytes. One byte more is skipped as a plain document, but a file
// that may also be a source falls through and keeps its whole text.
TEST(ReadOne, DocumentCaps) {
  WalkTree t;
  t.file("exact.md", std::string(500000, 'a'));
  t.file("over.md", std::string(500001, 'a'));
  EXPECT_TRUE(std::holds_alternative<vw::read_result::Doc>(read(t, "exact.md", FileClass::Doc)));
  EXPECT_TRUE(std::holds_alternative<vw::read_result::Skipped>(read(t, "over.md", FileClass::Doc)));
  const auto r = read(t, "over.md", FileClass::DocOrSource);
  ASSERT_TRUE(std::holds_alternative<vw::read_result::Source>(r));
  EXPECT_EQ(std::get<vw::read_result::Source>(r).text.size(), 500001u);

  // The byte c3 opens a two-byte sequence and 28 can't continue it, so the text is not valid
  // UTF-8. The DocOrSource class gets no second chance as a source here, unlike a file that is
  // merely too large.
  t.file("bad.md", "\xc3\x28");
  EXPECT_TRUE(std::holds_alternative<vw::read_result::Skipped>(read(t, "bad.md", FileClass::Doc)));
  EXPECT_TRUE(std::holds_alternative<vw::read_result::Skipped>(read(t, "bad.md", FileClass::DocOrSource)));
  EXPECT_TRUE(std::holds_alternative<vw::read_result::Skipped>(read(t, "missing.md", FileClass::Doc)));
}

TEST(ReadOne, JsonCapAndRecognisers) {
  WalkTree t;
  const std::string schema = R"({"type":"object","properties":{}})";
  // The padding brings the file to exactly 512000 bytes, the last size accepted. Trailing spaces
  // keep the JSON valid, so only the size separates this file from the next one.
  t.file("exact.json", schema + std::string(512000 - schema.size(), ' '));
  t.file("over.json", schema + std::string(512001 - schema.size(), ' '));
  t.file("empty.json", "");
  // Admitted by its file name: the content isn't JSON at all and still comes back unchanged.
  t.file("cfg/appsettings.Development.json", "anything");
  t.file("plain.json", R"({"a":1})");

  auto j = std::get<vw::read_result::Json>(read(t, "exact.json", FileClass::Json));
  EXPECT_TRUE(j.text.has_value());
  EXPECT_FALSE(j.over_cap);
  // A missing text has two meanings, told apart by over_cap: true when the size ruled the file
  // out, false when the content was read and not recognised, as with plain.json below.
  j = std::get<vw::read_result::Json>(read(t, "over.json", FileClass::Json));
  EXPECT_FALSE(j.text.has_value());
  EXPECT_TRUE(j.over_cap);
  j = std::get<vw::read_result::Json>(read(t, "empty.json", FileClass::Json));
  EXPECT_FALSE(j.text.has_value());
  j = std::get<vw::read_result::Json>(read(t, "cfg/appsettings.Development.json", FileClass::Json));
  EXPECT_EQ(j.text.value_or(""), "anything");
  j = std::get<vw::read_result::Json>(read(t, "plain.json", FileClass::Json));
  EXPECT_FALSE(j.text.has_value());
  EXPECT_FALSE(j.over_cap);
}

// Sources have no cap at these sizes: all 10000000 bytes come back. The FIFO has no writer, so an
// ordinary blocking open would wait forever; the read has to notice the file type and skip it.
TEST(ReadOne, SourcesAreWholeAndNeverBlock) {
  WalkTree t;
  t.file("big.py", std::string(10000000, 'x'));
  t.fifo("pipe.py");
  t.file("bad.py", "ok\xff");
  auto r = read(t, "big.py", FileClass::Source);
  ASSERT_TRUE(std::holds_alternative<vw::read_result::Source>(r));
  EXPECT_EQ(std::get<vw::read_result::Source>(r).text.size(), 10000000u);
  EXPECT_TRUE(std::holds_alternative<vw::read_result::Skipped>(read(t, "pipe.py", FileClass::Source)));
  // Skipped too, but told apart so that the build can report it.
  EXPECT_TRUE(std::holds_alternative<vw::read_result::NotUtf8>(read(t, "bad.py", FileClass::Source)));
  // A directory can carry a source file's name, so the suffix alone doesn't prove that there is
  // something to read.
  t.dir("adir.py");
  EXPECT_TRUE(std::holds_alternative<vw::read_result::Skipped>(read(t, "adir.py", FileClass::Source)));
}

// Only the last path component counts, in any letter case: it is dockerfile itself, starts with
// "dockerfile." or ends with ".dockerfile". A backslash is no separator, so "build\Dockerfile" is
// one component that fits none of these.
TEST(ReadOne, DockerfileAndBypassPaths) {
  for (const char* yes : {"Dockerfile", "DOCKERFILE", "build/Dockerfile.prod", "api.Dockerfile", ".dockerfile",
                          "dockerfile."})
    EXPECT_TRUE(vw::is_dockerfile_path(yes)) << yes;
  for (const char* no : {"Dockerfile-dev", "dockerfiles", "Containerfile", "build/", "build\\Dockerfile", ""})
    EXPECT_FALSE(vw::is_dockerfile_path(no)) << no;

  // These rules are stricter than the one above: suffixes are case-sensitive and need a name
  // before them, so "x.yaml" matches while ".yml" and "app.YML" don't. For environment files the
  // name is ".env" or starts with ".env.", which leaves out ".envrc".
  for (const char* yes : {"deploy/app.yml", "x.yaml", "Dockerfile", ".env", "a/.env.local", ".env.",
                          "src/app/x.component.html", "package.json", "db/migrations/1.sql", "schema.prisma"})
    EXPECT_TRUE(vw::is_bypass_path(yes)) << yes;
  for (const char* no : {"deploy/app.YML", ".yml", ".envrc", ".component.html", "a/.component.html", "notes.txt",
                         "settings.json"})
    EXPECT_FALSE(vw::is_bypass_path(no)) << no;
}

// Output counts as the engine's own only directly below the root, with or without a slash after
// the root; the same name deeper down is ordinary content, and an empty root matches nothing.
TEST(WalkHelpers, SelfOutputAndQuoting) {
  EXPECT_TRUE(vw::is_self_output("repo/.ai", "repo", ".ai"));
  EXPECT_TRUE(vw::is_self_output("repo/.ai", "repo/", ".ai"));
  EXPECT_TRUE(vw::is_self_output("./repo/.ai", "./repo", ".ai"));
  EXPECT_FALSE(vw::is_self_output("repo/svc/.ai", "repo", ".ai"));
  EXPECT_FALSE(vw::is_self_output(".ai", "", ".ai"));
  // Quote and backslash get a backslash, a tab becomes \t, and a control character without a short
  // form is written as its hexadecimal code in braces.
  EXPECT_EQ(vw::debug_quoted("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\u{1}\"");
}

/*
 * Checks reading, converting and writing the JSON Lines sidecars kept under .vesk in a repository.
 * A line goes through parse_cell_row or parse_vector_row, then CellWrite::try_from turns the row
 * into a typed write; whole files go through read_cell_rows, read_vector_rows and write_rows. Bad
 * input comes back as an error or as one fault per line, so good rows beside it are still read.
 * The fixture gives each file test its own temporary repository, and the last tests put a FIFO, a
 * symlink, a directory and a deeply nested row where the sidecar belongs.
 */
#include "vesk/code_domain/cell_rows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "vesk/core/json_dom.h"

namespace ei = vesk_code_domain::external_inputs;
namespace fs = std::filesystem;

namespace {

class SidecarFiles : public ::testing::Test {
 protected:
  // Only the directory is made here; each test creates the sidecar itself, or leaves it absent on
  // purpose.
  void SetUp() override { fs::create_directories(root_ / ".vesk"); }
  fs::path file(std::string_view name = "cells.jsonl") const { return root_ / ".vesk" / name; }
  // tmp must stay declared above root_: members are initialised in declaration order and root_ is
  // built from tmp.path.
  vesk_test::TempDir tmp;
  const fs::path root_ = tmp.path / "repo";
};

// The row's fault text without the position suffix.
std::string fault(std::string_view line) {
  // An error without the suffix is returned whole, because find then gives npos and substr takes
  // the rest of the string.
  auto r = ei::parse_cell_row(line);
  if (r) return "ok";
  const std::string& e = r.error();
  return e.substr(0, e.find(" at line "));
}

TEST(SidecarRows, CellRowFaults) {
  struct Case {
    std::string line, want;
  };
  // A row may be an object or an array in the order qname, kind, hint, cell, entry. Null is
  // accepted for kind and entry but not for qname. The one-element array reports length 3 rather
  // than 1, and duplicate keys are refused inside entry as well as at the top level.
  const Case cases[] = {
      {R"({"qname":"m::f","cell":"CONV","entry":{"a":1}})", "ok"},
      {R"({"qname":"m::f","cell":"CONV","entry":null,"kind":null})", "ok"},
      {R"({"qname":"m::f","cell":"CONV","entry":1,"x":2})",
       "unknown field `x`, expected one of `qname`, `kind`, `hint`, `cell`, `entry`"},
      {R"({"qname":"m::f","qname":"g","cell":"CONV","entry":1})", "duplicate field `qname`"},
      {R"({"qname":"m::f","cell":"CONV"})", "missing field `entry`"},
      {R"({"qname":null,"cell":"CONV","entry":1})", "invalid type: null, expected a string"},
      {R"(["q"])", "invalid length 3, expected struct CellRow with 5 elements"},
      {R"([])", "invalid length 0, expected struct CellRow with 5 elements"},
      {R"(["q",null,null,"DECISION",{}])", "ok"},
      {R"(["q",null,null,"DECISION",{},6])", "invalid length 6, expected struct CellRow with 5 elements"},
      {R"("q")", "invalid type: string \"q\", expected struct CellRow"},
      {R"({"qname":"q","cell":"CONV","entry":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"(# comment)", "expected value"},
  };
  // Only the first want.size() characters are compared, so a message may go on after the expected
  // text.
  for (const Case& c : cases) EXPECT_EQ(fault(c.line).substr(0, c.want.size()), c.want) << c.line;
  // fault() cuts the position off, so its presence is checked once here on the raw error.
  EXPECT_NE(ei::parse_cell_row(R"({"qname":"m::f","cell":"CONV","entry":1,"x":2})").error().find(" at line 1 column "),
            std::string::npos);

  auto r = ei::parse_cell_row(R"(["q",null,null,"DECISION",{}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->qname, "q");
  EXPECT_FALSE(r->kind || r->hint);
  EXPECT_EQ(r->cell, "DECISION");
}

TEST(SidecarRows, VectorRowsAndRequests) {
  // dims must be a JSON integer that fits 32 bits: 4294967296 is one too many, while 4294967295
  // below is still read. A quoted number is not converted.
  for (std::string_view dims : {"-1", "4294967296", "1.5", "\"3\""})
    EXPECT_FALSE(ei::parse_vector_row(R"({"qname":"q","b64":"AAAA","dims":)" + std::string(dims) + "}")) << dims;
  auto max = ei::parse_vector_row(R"({"qname":"q","b64":"AAAA","dims":4294967295})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->dims, 4294967295u);

  // Returns the conversion error so that each rule below is one line; the row carries only a
  // qname, the dims and the base64 text.
  auto conv = [](std::string b64, std::optional<std::uint32_t> dims) -> std::string {
    auto w = ei::CellWrite::try_from(ei::VectorRow{"q", {}, {}, {}, dims, std::move(b64)});
    return w ? "ok" : w.error();
  };
  // Eight bytes encode to 12 characters, and as f32 values they are exactly two dimensions.
  const std::string eight = ei::b64_encode(std::string(8, '\x01'));
  EXPECT_EQ(conv(eight, 2), "ok");
  // Whitespace around the base64 text is tolerated; whitespace inside it is refused further down.
  EXPECT_EQ(conv(" " + eight + "\n", std::nullopt), "ok");
  EXPECT_EQ(conv(eight, 3), "vector is 8 bytes but dims=3 needs 12 (f32)");
  // A given dims of 0 is still checked and needs 0 bytes; it does not mean that dims is unknown.
  EXPECT_EQ(conv(eight, 0), "vector is 8 bytes but dims=0 needs 0 (f32)");
  // Without dims the length need not be a multiple of four: five bytes pass.
  EXPECT_EQ(conv(ei::b64_encode("12345"), std::nullopt), "ok");
  EXPECT_EQ(conv("", std::nullopt), "vector is 0 bytes; must be 1..=65536");
  EXPECT_EQ(conv(ei::b64_encode(std::string(65536, 'x')), std::nullopt), "ok");
  EXPECT_EQ(conv(ei::b64_encode(std::string(65537, 'x')), std::nullopt), "vector is 65537 bytes; must be 1..=65536");
  // These cover a space or newline inside the text, missing padding, a lone character, and unused
  // bits that are not zero. In AB== the B is 000001, but only its top two bits carry data, so the
  // low four would have to be 0.
  for (std::string bad : {eight.substr(0, 4) + " " + eight.substr(4), eight.substr(0, 4) + "\n" + eight.substr(4),
                          std::string("AAA"), std::string("AB=="), std::string("A==="), std::string("AAB=")})
    EXPECT_EQ(conv(bad, std::nullopt).substr(0, 5), "b64: ") << bad;
  // Lengths 0 to 6 meet each remainder modulo 3 at least twice, so each padding form is encoded
  // and decoded. The bytes start at 0xF0, so the high bit is set.
  for (std::size_t n = 0; n < 7; ++n) {
    const std::string bytes(n, static_cast<char>(0xF0 + n));
    const std::string text = ei::b64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(ei::b64_decode(text), bytes);
  }

  EXPECT_EQ(ei::cell_type_id("CONSTRAINT")->value, 10u);
  EXPECT_EQ(ei::cell_type_id("VECTOR")->value, 14u);
  EXPECT_EQ(ei::cell_type_id("ACCESS_MODE")->value, 25u);
  // Names match exactly: no case folding and no trimming.
  for (std::string_view none : {"constraint", " CONSTRAINT", ""}) EXPECT_FALSE(ei::cell_type_id(none)) << none;
  auto foo = ei::CellWrite::try_from(ei::CellRow{"q", {}, {}, "FOO", {}});
  ASSERT_FALSE(foo);
  EXPECT_EQ(foo.error(), "unknown cell type \"FOO\"");
  auto code = ei::CellWrite::try_from(ei::CellRow{"q", "FUNCTION", "h", "CODE", {}});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->cell.value, 1u);
  // Passing nullopt clears the hint the row came with, while with_kind replaces the kind.
  EXPECT_FALSE(ei::CellWrite::with_hint(*code, std::nullopt).hint);
  EXPECT_EQ(ei::CellWrite::with_kind(*code, "CLASS").kind, "CLASS");
}

TEST_F(SidecarFiles, ReadRowsCountsLinesAndWritesCanonically) {
  const std::string good = R"({ "qname" : "m::f", "entry" : {"z":1,"a":[{"y":true,"b":null}]}, "cell":"CONV", "kind":"FUNCTION" })";
  vesk_test::write_file(file(), "\xEF\xBB\xBF" + good + "\r\n\r\n   \r\n" + R"({"qname":"x"})" + "\r\n\xff\r\n" + good);
  auto read = ei::read_cell_rows(root_, file());
  ASSERT_EQ(read.rows.size(), 2u);
  ASSERT_EQ(read.faults.size(), 2u);
  EXPECT_EQ(read.faults[0].substr(0, file().string().size() + 27),
            file().string() + ":4: missing field `cell` at");
  EXPECT_EQ(read.faults[1].substr(0, file().string().size() + 14), file().string() + ":5: not UTF-8:");

  // The canonical line sorts keys at each level, drops spacing and leaves out the absent hint, so
  // equal rows give equal text whatever order they were written in.
  const std::string line = ei::row_line(read.rows[0]);
  EXPECT_EQ(line, R"({"cell":"CONV","entry":{"a":[{"b":null,"y":true}],"z":1},"kind":"FUNCTION","qname":"m::f"})");
  // Writing replaces the whole file: the two faulty lines are gone when it is read again.
  ASSERT_TRUE(ei::write_rows(file(), std::span<const ei::CellRow>(read.rows)));
  auto again = ei::read_cell_rows(root_, file());
  EXPECT_TRUE(again.faults.empty());
  ASSERT_EQ(again.rows.size(), 2u);
  EXPECT_EQ(ei::row_line(again.rows[1]), line);

  // Zero rows give an empty file; a missing .vesk is created; no stray temporary remains.
  fs::remove_all(root_ / ".vesk");
  ASSERT_TRUE(ei::write_rows(file(), std::span<const ei::CellRow>()));
  EXPECT_EQ(fs::file_size(file()), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / ".vesk"), fs::directory_iterator()), 1);
  auto empty = ei::read_cell_rows(root_, file());
  EXPECT_TRUE(empty.rows.empty() && empty.faults.empty());
  // A sidecar that does not exist reads as no rows and no fault.
  auto none = ei::read_vector_rows(root_, file("vectors.jsonl"));
  EXPECT_TRUE(none.rows.empty() && none.faults.empty());
}

// A root named by a relative path reads the rows of its own sidecar.
TEST_F(SidecarFiles, RelativeRootReadsItsRows) {
  vesk_test::write_file(file(), R"({"qname":"m::f","entry":{},"cell":"CONV"})" "\n" R"({"qname":"x"})" "\n");
  const auto cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is changed just around the read and
  // put back before the checks.
  fs::current_path(root_.parent_path());
  const fs::path rel = root_.filename();
  const auto read = ei::read_cell_rows(rel, rel / ".vesk" / "cells.jsonl");
  fs::current_path(cwd);
  // One row and one fault show that the file was really read; refusing it as a whole would give no
  // rows.
  EXPECT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.faults.size(), 1u);
}

TEST_F(SidecarFiles, HostileSidecarFiles) {
  const std::string prefix = file().string() + ": cannot read: ";
  // A FIFO: refused without blocking.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  auto fifo = ei::read_cell_rows(root_, file());
  ASSERT_EQ(fifo.faults.size(), 1u);
  EXPECT_EQ(fifo.faults[0].substr(0, prefix.size()), prefix);
  fs::remove(file());
  // A symlink out of the repository: not followed for reading, refused for writing.
  const fs::path outside = tmp.path / "outside";
  // The target holds a valid row, so an empty result below shows the link was not followed rather
  // than that the row was bad.
  const std::string kept = R"({"qname":"q","cell":"CONV","entry":1})" "\n";
  vesk_test::write_file(outside, kept);
  fs::create_symlink(outside, file());
  auto link = ei::read_cell_rows(root_, file());
  EXPECT_TRUE(link.rows.empty());
  ASSERT_EQ(link.faults.size(), 1u);
  EXPECT_FALSE(ei::write_rows(file(), std::span<const ei::CellRow>()));
  // Writing zero rows through the link would have cut the target to 0 bytes.
  EXPECT_EQ(fs::file_size(outside), kept.size());
  fs::remove(outside);
  // A directory in its place.
  fs::remove(file());
  // The remove above deletes the link itself, which by now points at nothing, so the name is free
  // for a directory.
  fs::create_directory(file());
  EXPECT_EQ(ei::read_cell_rows(root_, file()).faults.size(), 1u);
  // A row nesting 100,000 arrays is one faulty line.
  fs::remove(file());
  // The arrays are never closed. The parser has to report this as an ordinary fault instead of
  // exhausting the stack.
  vesk_test::write_file(file(), R"({"qname":"q","cell":"CONV","entry":)" + std::string(100000, '[') + "\n");
  auto deep = ei::read_cell_rows(root_, file());
  EXPECT_EQ(deep.faults.size(), 1u);
}

}  // namespace

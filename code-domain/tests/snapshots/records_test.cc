#include <gtest/gtest.h>

#include "vesk/code_domain/snapshots/records.h"

namespace {

using namespace vesk_code_domain::snapshots;

template <class T>
std::string outcome(std::string_view text) {
  auto r = read_record<T>(text);
  return r ? "ok" : r.error();
}

struct Case {
  std::string what;
  std::string (*read)(std::string_view);
  std::string text;
  std::string want;  // "ok" or the whole message
};

TEST(SnapshotRecords, StrictReadingRules) {
  const Case cases[] = {
      {"commit in any key order", outcome<HistoryCommit>, R"({"files":[],"t":1,"c":"a"})", "ok"},
      {"a key spelled with an escape", outcome<HistoryCommit>, R"({"\u0063":"a","t":-5,"files":[]})", "ok"},
      {"foreign key", outcome<HistoryCommit>, R"({"c":"a","t":1,"files":[],"x":1})",
       "unknown field `x`, expected one of `c`, `t`, `files` at line 1 column 29"},
      {"foreign key of a two-key record", outcome<BlameFile>, R"({"q":1})",
       "unknown field `q`, expected `p` or `runs` at line 1 column 4"},
      {"key given twice", outcome<HistoryCommit>, R"({"c":"a","c":"a","t":1,"files":[]})",
       "duplicate field `c` at line 1 column 12"},
      {"first missing key in declaration order", outcome<HistoryCommit>, "{}", "missing field `c` at line 1 column 2"},
      {"missing t", outcome<HistoryCommit>, R"({"c":"a","files":[]})", "missing field `t` at line 1 column 20"},
      {"files null is no empty list", outcome<HistoryCommit>, R"({"c":"a","t":1,"files":null})",
       "invalid type: null, expected a sequence at line 1 column 27"},
      {"two objects on a line", outcome<HistoryCommit>, R"({"c":"a","t":1,"files":[]} {})",
       "trailing characters at line 1 column 28"},
      {"a carriage return after the object", outcome<HistoryCommit>, "{\"c\":\"a\",\"t\":1,\"files\":[]} \r", "ok"},
      {"not a record", outcome<HistoryFile>, R"("p")", "invalid type: string \"p\", expected struct HistoryFile at line 1 column 3"},
      {"file array with p alone", outcome<HistoryFile>, R"(["p"])",
       "invalid length 1, expected struct HistoryFile with 4 elements at line 1 column 5"},
      {"file array with p and a", outcome<HistoryFile>, R"(["p",1])",
       "invalid length 2, expected struct HistoryFile with 4 elements at line 1 column 7"},
      {"file array without from", outcome<HistoryFile>, R"(["p",null,null])", "ok"},
      {"file array with surplus", outcome<HistoryFile>, R"(["p",1,2,"f", 9])", "trailing characters at line 1 column 15"},
      {"a of -1", outcome<HistoryFile>, R"({"p":"x","a":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {"a past u32", outcome<HistoryFile>, R"({"p":"x","a":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {"a as a float", outcome<HistoryFile>, R"({"p":"x","a":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 16"},
      {"a at the u32 limit", outcome<HistoryFile>, R"({"p":"x","a":4294967295})", "ok"},
      {"run of two numbers", outcome<BlameFile>, R"({"p":"x","runs":[[1,2]]})",
       "invalid length 2, expected an array of length 3 at line 1 column 22"},
      {"run of four numbers", outcome<BlameFile>, R"({"p":"x","runs":[[1,2,3,4]]})",
       "trailing characters at line 1 column 25"},
      {"meta array ending after max_commits", outcome<HistoryMeta>, R"([1,"g","h",0,5])",
       "invalid length 6, expected struct HistoryMeta with 9 elements at line 1 column 15"},
      {"meta without since", outcome<HistoryMeta>,
       R"({"version":1,"generator":"g","head":"h","commits":0,"max_commits":1,"relative_to":"","blame_files":0,"data_hash":"x"})",
       "ok"},
      {"meta without relative_to", outcome<HistoryMeta>,
       R"({"version":1,"generator":"g","head":"h","commits":0,"max_commits":1,"blame_files":0,"data_hash":"x"})",
       "missing field `relative_to` at line 1 column 100"},
      {"redacted null", outcome<TestCaseRecord>, R"({"source":"s","report":"r","name":"n","status":"failed","redacted":null})",
       "invalid type: null, expected a boolean at line 1 column 71"},
      {"seq null", outcome<TestCaseRecord>, R"({"seq":null,"source":"s","report":"r","name":"n","status":"failed"})",
       "invalid type: null, expected u32 at line 1 column 11"},
      {"case without source and status", outcome<TestCaseRecord>, R"({"report":"r","name":"n"})",
       "missing field `source` at line 1 column 25"},
      {"case array ending at status", outcome<TestCaseRecord>, R"([0,"junit","r",null,null,"n",null,null,"failed"])",
       "ok"},
      {"case array of 8", outcome<TestCaseRecord>, R"([0,"junit","r",null,null,"n",null,null])",
       "invalid length 8, expected struct TestCaseRecord with 12 elements at line 1 column 39"},
      {"case array of 13", outcome<TestCaseRecord>,
       R"([0,"junit","r",null,null,"n",null,null,"failed",null,null,false,1])", "trailing characters at line 1 column 65"},
      {"empty case array", outcome<TestCaseRecord>, "[]",
       "invalid length 1, expected struct TestCaseRecord with 12 elements at line 1 column 2"},
      {"meta array of 11", outcome<TestsMeta>, R"([2,1,null,[],0,0,0,0,0,0,[]])",
       "invalid length 11, expected struct TestsMeta with 12 elements at line 1 column 28"},
      {"window null", outcome<TestsMeta>, R"({"version":2,"window":null})",
       "invalid type: null, expected u64 at line 1 column 26"},
      {"lcov pair of one", outcome<LcovFileRecord>, R"({"sf":"a","lines":[[1]]})",
       "invalid length 1, expected an array of length 2 at line 1 column 22"},
      {"lcov pair as an object", outcome<LcovFileRecord>, R"({"sf":"a","lines":[{}]})",
       "invalid type: map, expected an array of length 2 at line 1 column 21"},
      {"lcov foreign key", outcome<LcovFileRecord>, R"({"sf":"a","lines":[],"x":0})",
       "unknown field `x`, expected one of `sf`, `rel`, `lines` at line 1 column 24"},
      {"ref foreign key", outcome<ScipRefRow>, R"({"s":1,"line":2,"kind":1})",
       "unknown field `kind`, expected one of `s`, `line`, `call`, `write`, `import` at line 1 column 22"},
      {"ref call null", outcome<ScipRefRow>, R"({"s":1,"line":2,"call":null})",
       "invalid type: null, expected a boolean at line 1 column 27"},
      {"ref call 1", outcome<ScipRefRow>, R"({"s":1,"line":2,"call":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {"ref array of s alone", outcome<ScipRefRow>, "[1]",
       "invalid length 1, expected struct ScipRefRow with 5 elements at line 1 column 3"},
      {"def array without name", outcome<ScipDefRow>, "[1,2]",
       "invalid length 2, expected struct ScipDefRow with 3 elements at line 1 column 5"},
      {"implements null", outcome<ScipSymbolRecord>, R"({"id":0,"symbol":"a","implements":null})",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {"meta count at the u64 limit", outcome<ScipMeta>,
       R"({"version":1,"generator":"g","tool":"t","tool_version":"v","project_root":"/","documents":18446744073709551615,"symbols":0,"skipped_documents":0,"data_hash":"h"})",
       "ok"},
      {"deep nesting", outcome<HistoryCommit>, std::string(100000, '[') + std::string(100000, ']'),
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.want) << c.what;
}

TEST(SnapshotRecords, DefaultsAndAbsentValues) {
  auto file = read_record<HistoryFile>(R"({"p":"x","a":null,"d":null,"from":null})");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, (HistoryFile{"x", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(*read_record<HistoryFile>(R"(["x",null,null])"), *file);

  auto row = read_record<TestCaseRecord>(R"([0,"junit","r",null,null,"n",null,null,"failed"])");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->message || row->trace || row->redacted || row->suite || row->line);

  auto ref = read_record<ScipRefRow>("[3,4]");
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (ScipRefRow{3, 4, false, false, false}));

  auto meta = read_record<TestsMeta>(
      R"({"version":1,"reports":[],"cases_total":0,"failed":0,"errors":0,"skipped":0,"passed":0,"lcov_files":0,"data_hash":"h"})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->window, 0u);
  EXPECT_TRUE(meta->runs.empty());
}

TEST(SnapshotRecords, WrittenFormReadsBack) {
  HistoryCommit c{"abc", -3, {{"b", 1, 2, "a"}, {"bin", std::nullopt, std::nullopt, std::nullopt}}};
  EXPECT_EQ(vesk_core::json_dom::compact(to_json(c)),
            R"({"c":"abc","t":-3,"files":[{"p":"b","a":1,"d":2,"from":"a"},{"p":"bin","a":null,"d":null}]})");
  EXPECT_EQ(*read_record<HistoryCommit>(vesk_core::json_dom::compact(to_json(c))), c);

  TestCaseRecord k;
  k.source = "junit";
  k.report = "r";
  k.name = "n";
  k.status = "failed";
  k.line = 3;
  EXPECT_EQ(vesk_core::json_dom::compact(to_json(k)),
            R"({"seq":0,"source":"junit","report":"r","name":"n","line":3,"status":"failed"})");
  k.redacted = true;
  EXPECT_EQ(*read_record<TestCaseRecord>(vesk_core::json_dom::compact(to_json(k))), k);
}

}  // namespace

/*
 * Checks that parse_doc_record turns one JSON object into a DocRecord and that malformed input
 * gives a false result with an error. The last test covers the texts of a kind and the provenance
 * that from_file sets. The tests share no state.
 */
#include <gtest/gtest.h>

#include "vesk/code_domain/doc_records.h"

using namespace vesk_code_domain;

TEST(DocRecords, Reads) {
  auto r = parse_doc_record(R"({"rel_path":"a.md","text":"x","provenance":{"kind":"Wiki"}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (DocRecord{"a.md", "x", DocProvenance{DocSourceKind::Wiki, {}, {}, {}}}));

  // Keys come in a different order here. A null url reads as absent, and extra and labels leave no
  // trace in the compared fields.
  auto full = parse_doc_record(
      R"({"provenance":{"version":"7","labels":["a"],"kind":"Confluence","url":null,"container":"ENG"},"extra":1,"text":"# T","rel_path":"eng/On.md"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->provenance, (DocProvenance{DocSourceKind::Confluence, std::nullopt, "ENG", "7"}));
  EXPECT_EQ(full->rel_path, "eng/On.md");
}

TEST(DocRecords, RejectsBadRecords) {
  // Kind is case-sensitive, text and kind are required, a repeated key is an error at both levels,
  // and wrong types are not converted.
  for (auto bad : {
           R"({"rel_path":"a.md","text":"x","provenance":{"kind":"wiki"}})",
           R"({"rel_path":"a.md","provenance":{"kind":"Wiki"}})",
           R"({"rel_path":"a.md","text":"x","provenance":{"url":"u"}})",
           R"({"rel_path":"a.md","text":"x","text":"y","provenance":{"kind":"Wiki"}})",
           R"({"rel_path":"a.md","text":"x","provenance":{"kind":"Wiki","kind":"File"}})",
           R"({"rel_path":"a.md","text":1,"provenance":{"kind":"Wiki"}})",
           R"({"rel_path":"a.md","text":"x","provenance":{"kind":"Wiki","url":3}})",
           R"({"rel_path":"a.md","text":"x","provenance":"Wiki"})",
           R"([1])",
           "",
       }) {
    EXPECT_FALSE(parse_doc_record(bad)) << bad;
  }
}

TEST(DocRecords, KindTexts) {
  EXPECT_EQ(doc_source_kind_text(DocSourceKind::Notion), "Notion");
  EXPECT_EQ(doc_source_kind_lower(DocSourceKind::Notion), "notion");
  EXPECT_EQ(DocRecord::from_file("README.md", "hi").provenance, DocProvenance{});
}

/*
 * Checks how entries from outside are validated, merged into and removed from the JSON array a
 * cell holds, and how constraint cells are read back as typed rules. Text is parsed into a JSON
 * value first, which then goes to validation, merging or rule reading. An entry is known by its
 * source and id together. Arrays are written sorted by that pair and objects by key, so equal
 * contents give equal bytes. Validation answers with a message for what is wrong, while rule
 * reading silently leaves out entries it cannot use.
 */
#include "vesk/code_domain/external_inputs.h"

#include <string>

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace ei = vesk_code_domain::external_inputs;
namespace ct = vesk_core::cell_type;
using vesk_core::CellPayload;

namespace {

// A parse failure is reported with its text but does not stop the test; the caller goes on with a
// default value.
ei::Json js(std::string_view text) {
  auto v = ei::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? std::move(*v) : ei::Json{};
}

// Here n counts units, not bytes: 128 of a two-byte character make 256 bytes.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// The message of validate_entry, or "ok".
std::string check(vesk_core::CellTypeId t, std::string_view text) {
  auto r = ei::validate_entry(t, js(text));
  return r ? "ok" : r.error();
}

// Also pins the order of the checks: object, source, id, and only then the rules of the cell type.
// A TEST entry without an id is therefore told about the id first, and only a complete one learns
// that its type takes no entries.
TEST(CellEntries, ValidationMessages) {
  // Limits count characters, not bytes. These 128 characters take 256 bytes and pass, while one
  // more letter makes 129 and fails; likewise 4096 three-byte characters pass as a text at 12288
  // bytes.
  const std::string id128 = repeat("\xc3\xa9", 128);  // two bytes a character
  const std::string conv4096 = repeat("\xe2\x82\xac", 4096);
  struct Case {
    vesk_core::CellTypeId type;
    std::string entry;
    std::string want;
  };
  // Members without their braces, so that each case can add its own before closing the object.
  const std::string src = R"("source":"api","id":"a")";
  // Members are looked at only where they matter: from may be 5 for no_cycle but not for
  // forbid_edge, and a DECISION with a usable title passes with the text 5. Blank strings count as
  // missing, yet the CONV message gives the raw length, so three spaces fail with "got 3".
  const Case cases[] = {
      {ct::CONV, "[1]", "entry must be a JSON object"},
      {ct::CONV, R"({"id":"a","text":"x"})", "`source` None is not one of api | overlay | adr"},
      {ct::CONV, R"({"source":"API","id":"a"})", "`source` Some(\"API\") is not one of api | overlay | adr"},
      {ct::CONV, R"({"source":3,"id":"a"})", "`source` must be a string"},
      {ct::CONV, R"({"source":"api","id":null})", "`id` is required"},
      {ct::CONV, R"({"source":"api","id":7})", "`id` must be a string"},
      {ct::CONV, R"({"source":"api","id":")" + id128 + R"(","text":"x"})", "ok"},
      {ct::CONV, R"({"source":"api","id":")" + id128 + R"(e"})",
       "`id` \"" + id128 + "e\" must be 1..=128 chars with no control chars"},
      {ct::CONV, R"({"source":"api","id":"a\tb"})", "`id` \"a\\tb\" must be 1..=128 chars with no control chars"},
      {ct::CONV, "{\"source\":\"api\",\"id\":\"a\xc2\x85\"}",
       "`id` \"a\\u{85}\" must be 1..=128 chars with no control chars"},
      {ct::CONV, R"({"source":"api","id":" ","text":"x"})", "ok"},
      {ct::TEST, R"({"source":"api"})", "`id` is required"},
      {ct::TEST, "{" + src + "}", "cell type 7 takes no external entries"},
      {ct::FAIL, "{" + src + "}", "cell type 9 takes no external entries"},
      {ct::VECTOR, "{" + src + "}", "VECTOR takes a vector payload, not an entry"},
      // CONSTRAINT
      {ct::CONSTRAINT, "{" + src + "}",
       "`kind` \"\" is not one of forbid_edge | no_cycle | invariant | allow | component | layer"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"Layer"})",
       "`kind` \"Layer\" is not one of forbid_edge | no_cycle | invariant | allow | component | layer"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"no_cycle","from":5})", "ok"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"forbid_edge","from":5})", "`from` must be a string"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"forbid_edge","from":"  ","to":"b"})",
       "kind forbid_edge needs `from` and `to`"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"allow","from":"a"})", "kind allow needs `from` and `to`"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"invariant","text":" "})", "kind invariant needs `text`"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"component","paths":["a"]})", "kind component needs `name`"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"component","name":"c","paths":["a",""]})",
       "kind component needs `paths`: a non-empty array of non-empty strings"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"layer","name":"l","rank":0,"components":["c"],"strict":null})", "ok"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"layer","name":"l","rank":4294967295,"components":["c"]})", "ok"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"layer","name":"l","rank":1,"components":[]})",
       "kind layer needs `components`: a non-empty array of non-empty strings"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"layer","name":"l","rank":1,"components":["c"],"strict":"y"})",
       "`strict` must be a bool"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"no_cycle","scope":1})", "`scope` must be a string"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"no_cycle","categories":[]})", "ok"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"no_cycle","categories":["CALLS","calls"]})",
       "category \"calls\" is not an edge category name"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"no_cycle","categories":[5]})",
       "category 5 is not an edge category name"},
      {ct::CONSTRAINT, "{" + src + R"(,"kind":"no_cycle","categories":"CALLS"})",
       "`categories` must be an array of edge category names"},
      // DECISION
      {ct::DECISION, "{" + src + R"(,"title":5,"text":"t"})", "`title` must be a string"},
      {ct::DECISION, "{" + src + R"(,"title":"T","text":5})", "ok"},
      {ct::DECISION, "{" + src + R"(,"title":" ","text":5})", "`text` must be a string"},
      {ct::DECISION, "{" + src + R"(,"status":1,"title":"T"})", "`status` must be a string"},
      {ct::DECISION, "{" + src + R"(,"title":"","text":" "})", "a DECISION needs `title` or `text`"},
      // CONV
      {ct::CONV, "{" + src + R"(,"text":")" + conv4096 + R"("})", "ok"},
      {ct::CONV, "{" + src + R"(,"text":")" + conv4096 + R"(x"})", "`text` must be 1..=4096 chars (got 4097)"},
      {ct::CONV, "{" + src + R"(,"text":"   "})", "`text` must be 1..=4096 chars (got 3)"},
      {ct::CONV, "{" + src + "}", "`text` must be 1..=4096 chars (got 0)"},
      {ct::CONV, "{" + src + R"(,"text":"x","by":false})", "`by` must be a string"},
  };
  // The entry is cut in the failure message because the CONV cases run to more than twelve
  // thousand bytes.
  for (const Case& c : cases) EXPECT_EQ(check(c.type, c.entry), c.want) << c.entry.substr(0, 120);

  // Every rank that is not an integer 0..=4294967295 fails the same way.
  for (std::string_view rank : {"-1", "1.5", "\"2\"", "null", "4294967296"})
    EXPECT_EQ(check(ct::CONSTRAINT, "{" + src + R"(,"kind":"layer","name":"l","rank":)" + std::string(rank) +
                                        R"(,"components":["c"]})"),
              "kind layer needs `rank`: an integer 0..=4294967295")
        << rank;
}

// A null existing cell starts a new array, and each result is fed into the next merge. Id 2 goes
// in before id 1 but comes out after it.
TEST(CellEntries, MergeReplacesSortsAndCanonicalises) {
  auto p = ei::merge_entry(nullptr, js(R"({"text":"b","source":"api","id":"2","by":"x","at":"t"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, vesk_core::PayloadKind::Json);
  p = ei::merge_entry(&*p, js(R"({"source":"api","id":"1","text":"a","nested":{"z":1,"a":[{"y":2,"b":1.0}]}})"));
  ASSERT_TRUE(p);
  // The old entry with the same source and id is replaced whole, so its by and at members are
  // gone. The status is stored in lower case, where the single character U+0130 becomes an i
  // followed by a combining dot.
  p = ei::merge_entry(&*p, js(R"({"source":"api","id":"2","text":"B","status":"Accepted\u0130"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data,
            R"([{"id":"1","nested":{"a":[{"b":1.0,"y":2}],"z":1},"source":"api","text":"a"},)"
            "{\"id\":\"2\",\"source\":\"api\",\"status\":\"accepted" "i\xcc\x87" "\",\"text\":\"B\"}]");
  // Merging the same entry again changes nothing.
  auto again = ei::merge_entry(&*p, js(R"({"source":"api","id":"2","text":"B","status":"acceptedi̇"})"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, p->data);

  // The payload kind counts as well as the contents: [] held as text or bytes is refused. So are
  // an object, a cut-off array and an entry that repeats a key. Merging then fails with an error
  // and gives no new array in place of the one it could not read.
  for (const CellPayload& bad : {CellPayload::text("[]"), CellPayload::bytes("[]"), CellPayload::json("{}"),
                                 CellPayload::json("[1,"), CellPayload::json(R"([{"a":1,"a":2}])")}) {
    auto r = ei::merge_entry(&bad, js(R"({"source":"api","id":"1"})"));
    ASSERT_FALSE(r) << bad.data;
    EXPECT_EQ(r.error(), "the existing cell is not an entry array");
  }
}

// Entries merged together give what merging them one at a time gives: the
// existing array (duplicate keys, a key not a string) read once, a key added
// twice keeping its last entry, a key of the existing array replaced whole.
TEST(CellEntries, ManyMergedAtOnceAreMergedInTurn) {
  const CellPayload dup = CellPayload::json(
      R"([{"id":"1","source":"b","text":"x"},{"id":"1","source":"b","text":"y"},{"id":5},{"id":"3","source":"a"}])");
  struct Case {
    const CellPayload* existing;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {nullptr, {}},
      {nullptr, {R"({"source":"o","id":"2","text":"a"})", R"({"source":"o","id":"1","status":"Open"})"}},
      {nullptr, {R"({"source":"o","id":"1","text":"a"})", R"({"source":"o","id":"2"})", R"({"id":"1","source":"o","text":"b"})"}},
      {&dup, {R"({"source":"b","id":"1","text":"z"})"}},
      {&dup, {R"({"source":"a","id":"0"})", R"({"id":7})", R"({"source":"c","id":"3"})"}},
      {&dup, {}},
  };
  for (const Case& c : cases) {
    auto merge = ei::EntryMerge::from(c.existing);
    ASSERT_TRUE(merge);
    // Stays empty while there is no cell, so that the first merge in turn gets a null pointer just
    // as EntryMerge::from did.
    std::optional<CellPayload> in_turn;
    if (c.existing) in_turn = *c.existing;
    for (const std::string& e : c.entries) {
      merge->add(js(e));
      auto p = ei::merge_entry(in_turn ? &*in_turn : nullptr, js(e));
      ASSERT_TRUE(p);
      in_turn = std::move(*p);
    }
    // payload() is called on the moved object and uses it up; nothing may be added after this.
    const CellPayload at_once = std::move(*merge).payload();
    // With no entries merge_entry never ran, and in_turn still holds the existing text in its old
    // order, so the sorted result is spelled out instead.
    if (!c.entries.empty()) {
      EXPECT_EQ(at_once.data, in_turn->data) << c.entries.size();
    } else {
      // Nothing added: the existing array rewritten sorted (an id that is not a string sorts as empty).
      EXPECT_EQ(at_once.data, c.existing ? R"([{"id":5},{"id":"3","source":"a"},{"id":"1","source":"b","text":"x"},)"
                                           R"({"id":"1","source":"b","text":"y"}])"
                                         : "[]");
    }
  }
  for (const CellPayload& bad : {CellPayload::text("[]"), CellPayload::json("{}")}) {
    auto m = ei::EntryMerge::from(&bad);
    ASSERT_FALSE(m) << bad.data;
    EXPECT_EQ(m.error(), "the existing cell is not an entry array");
  }
}

// Removal also writes the array sorted, even when no entry matches. Taking out the last entry
// gives no payload at all instead of an empty array.
TEST(CellEntries, RemoveAndKeys) {
  const CellPayload two = CellPayload::json(R"([{"source":"b","id":"1"},{"id":"9","source":"a"},{"id":5}])");
  auto r = ei::remove_entry(two, "b", "1");
  ASSERT_TRUE(r);
  // An id that is not a string sorts as empty, before "9".
  EXPECT_EQ(r->data, R"([{"id":5},{"id":"9","source":"a"}])");
  auto none = ei::remove_entry(two, "zz", "0");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data, R"([{"id":5},{"id":"9","source":"a"},{"id":"1","source":"b"}])");
  EXPECT_FALSE(ei::remove_entry(CellPayload::json(R"([{"source":"a","id":"1"}])"), "a", "1"));
  // Cells that hold no entry array come back unchanged, whereas merging into them is an error.
  for (const CellPayload& odd : {CellPayload::text("x"), CellPayload::json("{\"a\":1}"), CellPayload::bytes("\x01")})
    EXPECT_EQ(ei::remove_entry(odd, "a", "1"), odd);
}

// A hundred thousand levels must come back as a parse error; recursing that far could exhaust the
// stack. A hundred levels still pass through parsing, canonical form and writing unchanged.
TEST(CellEntries, DeepNestingIsRefusedNotRecursed) {
  const std::string deep = repeat("[", 100000) + repeat("]", 100000);
  EXPECT_FALSE(ei::parse_json(deep));
  const std::string ok = repeat("[", 100) + repeat("]", 100);
  auto v = ei::parse_json(ok);
  ASSERT_TRUE(v);
  EXPECT_EQ(vesk_core::json_dom::compact(ei::canonical(*v)), ok);
}

// The middle entry has no id and is dropped without spoiling its neighbours, so three entries give
// two rules. Names are trimmed, "  x " becoming x, but an empty category is kept as it is.
TEST(ConstraintRules, ReadLeniently) {
  auto rules = ei::parse_constraints(CellPayload::json(
      R"([{"source":"api","id":"a","kind":"forbid_edge","from":"  x ","to":"y","categories":["CALLS",""]},)"
      R"({"source":"api","kind":"invariant","text":"t"},)"
      R"({"source":"overlay","id":"c","kind":"layer","name":"L","rank":3,"components":[" c "],"strict":true,"decl":"f:1"}])"));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], (ei::ConstraintRule{"a", "api", std::nullopt, ei::ForbidEdge{"x", "y"}, {"CALLS", ""}}));
  EXPECT_EQ(rules[1], (ei::ConstraintRule{"c", "overlay", "f:1", ei::Layer{"L", 3, {"c"}, true}, {}}));

  struct Case {
    std::string entry;
    bool rule;
  };
  // Reading is not simply validation again: an id of one space passes validation but gives no rule
  // here. A wrong type in decl, categories or strict also loses the whole rule, while from is
  // ignored for no_cycle, which does not use it.
  const Case cases[] = {
      {R"({"source":"api","id":"a","kind":"no_cycle","from":5})", true},
      {R"({"source":"api","id":"a","kind":"forbid_edge","from":"x","to":" "})", false},
      {R"({"source":"api","id":" ","kind":"no_cycle"})", false},
      {R"({"source":"api","id":"a","kind":"no_cycle","decl":1})", false},
      {R"({"source":"api","id":"a","kind":"no_cycle","categories":[1]})", false},
      {R"({"source":"api","id":"a","kind":"layer","name":"L","rank":1,"components":["c"],"strict":1})", false},
      {R"({"source":"api","id":"a","kind":"NO_CYCLE"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ei::constraint_rule(js(c.entry)).has_value(), c.rule) << c.entry;
  // An empty scope is kept as an empty string and does not cost the rule.
  EXPECT_EQ(std::get<ei::NoCycle>(ei::constraint_rule(js(R"({"source":"s","id":"i","kind":"no_cycle","scope":""})"))->kind),
            ei::NoCycle{""});
  // A payload of the wrong kind or shape gives an empty list, with no error for the caller to
  // handle.
  for (const CellPayload& odd : {CellPayload::text("[]"), CellPayload::bytes("[]"), CellPayload::json("{}")})
    EXPECT_TRUE(ei::parse_constraints(odd).empty());
}

}  // namespace

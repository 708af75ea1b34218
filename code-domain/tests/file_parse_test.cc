/*
 * Checks the value side of the parse result and its companions: equality and variant positions,
 * exact error wording, saturation of line numbers, and the id-to-name lookups at both ends of
 * their tables. Every test builds its own values and shares no state, so they can run in any
 * order.
 */
#include "vesk/code_domain/file_parse.h"

#include <gtest/gtest.h>

#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain {
namespace {

TEST(FileParse, DefaultIsEmpty) {
  FileParse p;
  EXPECT_TRUE(p.nodes.empty() && p.edges.empty() && p.imports.empty() && p.calls.empty() &&
              p.unresolved.empty() && p.properties.empty());
  EXPECT_EQ(p.nav, CodeNav{});
  EXPECT_EQ(p, FileParse{});
  // One record in nav is enough to make the whole result unequal to a fresh one, so equality has
  // to cover nav too.
  p.nav.record(NodeId{1}, "m", "m", vesk_core::node_kind::MODULE);
  EXPECT_NE(p, FileParse{});
}

TEST(FileParse, VariantsKeepTheirOwnIdentity) {
  // Same two texts, different variants: different values with their own index.
  CallQualifier a = call_qualifier::Attribute{"x", "y"};
  CallQualifier c = call_qualifier::ComplexReceiver{"x", "y"};
  EXPECT_NE(a, c);
  // The index is the alternative's position in the variant, so inserting one before it or
  // reordering them fails here.
  EXPECT_EQ(a.index(), 3u);
  EXPECT_EQ(c.index(), 4u);
  EXPECT_EQ(std::variant_size_v<CallQualifier>, 5u);
  EXPECT_EQ(std::variant_size_v<ImportTarget>, 2u);

  // Absent alias differs from an empty alias.
  ImportTarget no_alias = import_target::Symbol{"m", "n", std::nullopt, 0};
  ImportTarget empty_alias = import_target::Symbol{"m", "n", std::string(), 0};
  EXPECT_NE(no_alias, empty_alias);
  EXPECT_EQ(no_alias.index(), 1u);
}

TEST(FileParse, ParseErrorTexts) {
  EXPECT_EQ(ParseError::language_init("Incompatible language version 15").message(),
            "tree-sitter language init failed: Incompatible language version 15");
  EXPECT_EQ(ParseError::language_init("").message(), "tree-sitter language init failed: ");
  EXPECT_EQ(ParseError::no_tree().message(), "tree-sitter parse produced no tree");
}

TEST(FileParse, ClampLine) {
  EXPECT_EQ(clamp_line(0), 0u);
  EXPECT_EQ(clamp_line(0xFFFFFFFEull), 0xFFFFFFFEu);
  // One past the 32-bit range: truncation would give 0, whereas the result has to stick at the
  // maximum.
  EXPECT_EQ(clamp_line(0x100000000ull), 0xFFFFFFFFu);
}

TEST(Names, TableEndsAndOutOfRange) {
  using vesk_core::EdgeCategoryId;
  using vesk_core::NodeKindId;
  struct KindCase { std::uint32_t id; std::string_view want; };
  // 49 and 50 straddle the end of the table; a kind added at 50 moves that edge and needs new
  // rows.
  for (auto [v, want] : {KindCase{0, "UNKNOWN"}, KindCase{1, "MODULE"}, KindCase{49, "RPC_CALL"},
                         KindCase{50, "UNKNOWN"}, KindCase{0xFFFFFFFFu, "UNKNOWN"}})
    EXPECT_EQ(node_kind::name(NodeKindId{v}), want) << v;
  for (auto [v, want] : {KindCase{0, "UNKNOWN"}, KindCase{1, "DEFINES"}, KindCase{4, "CALLS"},
                         KindCase{36, "CO_CHANGES"}, KindCase{37, "UNKNOWN"}})
    EXPECT_EQ(edge_category::name(EdgeCategoryId{v}), want) << v;
}

}  // namespace
}  // namespace vesk_code_domain

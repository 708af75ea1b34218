/*
 * Runs errors through one table that fixes the display text, the optional rebuild reason and the
 * needs_rebuild flag. The flag must be true exactly when a reason exists, so a new error kind has
 * to settle both together. Io errors divide by kind: not found calls for a rebuild, permission
 * denied does not.
 */
#include <gtest/gtest.h>

#include "vesk/store/error.h"

using namespace vesk_store;

TEST(StoreError, DisplayNeedsRebuildAndReason) {
  struct Case {
    StoreError e;
    std::string display;
    std::optional<std::string> reason;
  };
  // The reason is not simply the message without its ending: "corrupt .gmap: x y" shortens to
  // "corrupt: x y", and an archive error drops its detail altogether.
  std::vector<Case> cases = {
      {store_error::OldFormat{}, "old format (no preamble, written by vesk < 0.5.0) - rebuild the graph",
       "old format (no preamble, written by vesk < 0.5.0)"},
      {store_error::OldFormat{2}, "old format v2 (this build reads v3) - rebuild the graph",
       "old format v2 (this build reads v3)"},
      {store_error::NewerFormat{4}, "newer format v4 (this build reads v3; written by a newer vesk) - rebuild the graph",
       "newer format v4 (this build reads v3; written by a newer vesk)"},
      {StoreError::corrupt("x y"), "corrupt .gmap: x y - rebuild the graph", "corrupt: x y"},
      {StoreError::io(IoKind::NotFound, "gone"), "io: gone", "not found: gone"},
      {StoreError::io(IoKind::PermissionDenied, "denied"), "io: denied", std::nullopt},
      {StoreError::invalid_cell_write("no"), "invalid cell write: no", std::nullopt},
      {store_error::BadMagic{{'G', 'M', 'A', 'P'}, {'G', 'M', 'A', 'Q'}},
       "bad magic bytes \u2014 expected [71, 77, 65, 80], got [71, 77, 65, 81]", "bad header magic [71, 77, 65, 81]"},
      {store_error::UnsupportedVersion{9, 3}, "unsupported format version 9 (this build supports 3)",
       "header format v9, this build reads v3"},
      {StoreError::archive("boom"), "archive: boom", "archive does not deserialize"},
      {store_error::ManifestJson{"bad"}, "manifest json: bad", "manifest.json does not parse: bad"},
      {store_error::UnsupportedManifestSchema{1, 2}, "unsupported manifest schema version 1 (this build supports 2)",
       "manifest schema 1, this build reads 2"},
      {store_error::ContentHashMismatch{"s", "aa", "bb"},
       "content hash mismatch on shard s \u2014 manifest says aa, file is bb", "shard s does not match its manifest hash"},
      {store_error::MissingShard{"s"}, "manifest references shard s but the file is missing", "shard s is missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.display);
    // Compared as optionals, so having no reason differs from having an empty one.
    EXPECT_EQ(c.e.rebuild_reason(), c.reason) << c.display;
    EXPECT_EQ(c.e.needs_rebuild(), c.reason.has_value()) << c.display;
  }
  // Checks that errno values reach the same outcome as the kinds in the table: ENOENT behaves like
  // NotFound and EACCES like PermissionDenied.
  EXPECT_TRUE(StoreError::io_errno(ENOENT, "f").needs_rebuild());
  EXPECT_FALSE(StoreError::io_errno(EACCES, "f").needs_rebuild());
}

/*
 * Checks config_document, a TOML document that can be edited while the bytes nobody touched stay
 * as they were. Text is parsed into a tree of tables, keys and values that keep their comments and
 * spacing; edits work on that tree and render writes it out again. The sample lists also go
 * through toml++, so both readers must agree on what is valid. Later tests cover the nesting
 * bound, reading the tree, removing, adding and copying items, and real files from the source
 * tree.
 */
#include "vesk/code_domain/config_document.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/temp_dir.h"
#include "vesk/code_domain/config.h"

namespace config_document_test {

namespace cd = vesk_code_domain::config_document;

// The second opinion on each sample: toml++ reports bad input by throwing parse_error, which
// becomes false here.
bool toml_reader_accepts(std::string_view text) {
  try {
    (void)toml::parse(text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

// For samples that must parse. An ASSERT cannot be used in a function that returns a value, and
// EXPECT carries on, so abort keeps the empty result from being dereferenced.
cd::Document parsed(std::string_view text) {
  auto d = cd::Document::parse(text);
  EXPECT_TRUE(d.has_value()) << text << "\n" << (d ? "" : d.error());
  if (!d) std::abort();
  return std::move(*d);
}

// Every TOML form, each rendered back byte for byte, and each accepted by the
// typed configuration's TOML reader too.
const char* const kForms[] = {
    "",
    "\n\n",
    "# only a comment",
    "a = 1",
    "a = 1\n",
    "a=1\r\nb = 2\r\n",
    "\xEF\xBB\xBF"
    "a = 1\n",
    "\xEF\xBB\xBF",
    "  a  =  1  # indented, spaced, commented\n\n\n",
    "a = \"basic \\\"esc\\\" \\t \\u00e9 \\U0001F600 \\\\\"\n",
    "a = 'literal \\no escape'\n",
    "a = \"\"\"\nmulti\n  line \\\n   joined\"\"\"\n",
    "a = \"\"\"two quotes \"\" inside and at the end\"\"\"\"\"\n",
    "a = '''\nliteral\nmulti ' '' line'''\n",
    "a = \"\"\"crlf\r\nlines\r\n\"\"\"\r\n",
    "a = \"\"\"\\  \n  trailing backslash with spaces\"\"\"\n",
    "a = \"tab\tinside\"\nb = 'tab\tinside'\n",
    "a = \"\"\n'' = 2\nb.\"\" . x = 3\n",
    "a.b.c = 1\na . b . d = 2\n\"a\".'e' = 3\n",
    "\"quoted key\" = 1\n'literal key' = 2\n\"esc\\u0041ped\" = 3\n1234 = 4\n-_- = 5\ntrue = 6\ninf = 7\n",
    "1.2 = 'dotted numeric key'\n",
    "i = [1_000, +7, -0, 0xDEAD_beef, 0o755, 0b1101, 9223372036854775807, -9223372036854775808]\n",
    "f = [1.0, -0.5, 6.626e-34, 5e+22, 1E6, 2_0.0_1, +inf, -inf, nan, +nan, -nan, 0e0, 1e-400]\n",
    "b = [true, false]\n",
    "d = [1979-05-27T07:32:00Z, 1979-05-27t00:32:00.999999-07:00, 1979-05-27 07:32:00, 1979-05-27, "
    "07:32:00, 00:32:00.5, 2000-02-29]\n",
    "d = 1979-05-27 \n",
    "arr = [ ]\nb = []\nc = [1,]\nd = [ 1 , 2 , ]\n",
    "nested = [[1, 2], [\"a\", 'b'], [[[]]], [{x = 1}, {y = [2]}]]\n",
    "ml = [\n  1, # one\n  2\n  , 3 # three\n\n  # before the end\n]\n",
    "mixed = [1, \"two\", 3.0, {four = 4}]\n",
    "it = {}\nit2 = { }\nit3 = {a = 1, b = \"x\", c.d = [1, 2], e = {f = true}}\n",
    "p = { x = 1 , y = 2 }  # spaced\n",
    "[table]\nkey = 1\n",
    "  [ spaced . \"header\" ]  # comment\n  k = 1\n",
    "[a]\n[a.b]\n[a.b.c]\nd = 1\n",
    "[a.b.c]\n[a]\nx = 1\n",
    "[a.b.c]\n[a]\nb.d = 1\n",
    "[fruit]\napple.color = 'red'\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n",
    "[[arr]]\nx = 1\n\n[[arr]]\nx = 2\n[arr.sub]\ny = 3\n[[arr.list]]\nz = 4\n[[arr.list]]\nz = 5\n",
    "[[ spaced ]]\n[[\"quoted\"]]\n",
    "# head\n\n# block\n[x] # after header\n# inside\ny = 1 # after value\n# tail\n",
    "[x]\ny = 1",
    "[x]\r\n# c\r\ny = \"v\"\r\n\r\n[[z]]\r\nw = 1",
    "a = 1\t\n\t[t]\t\n",
    "\xEF\xBB\xBF# bom and no final newline\n[t]\nk = 'v'",
    "s = \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"\n# comment caf\xC3\xA9\n",
};

// Texts every TOML reader refuses, with what each is about.
const char* const kInvalid[] = {
    "a = 1\na = 2\n",                    // duplicate key
    "a.b = 1\na.b = 2\n",                // duplicate dotted key
    "a = {b = 1, b = 2}\n",              // duplicate key in an inline table
    "[t]\n[t]\n",                        // redefined table
    "[t.u]\n[t]\n[t.u]\n",               // redefined sub-table
    "[[t]]\n[t]\n",                      // array of tables redefined as a table
    "t = []\n[[t]]\n",                   // static array extended
    "t = {a = 1}\n[t.b]\n",              // inline table extended
    "a.b = 1\n[a]\n",                    // dotted table given a header
    "[a.b.c]\nz = 9\n[a]\nb.c.t = 1\n",  // dotted keys into a table with a header
    "[a.b.c]\n[a]\nb.d = 1\n[a.b]\n",    // implied table taken by dotted keys, then a header
    "a = {b = {c = 1}, b.d = 2}\n",      // inline table extended by a dotted key
    "a = \"\\x41\"\n",                   // bad escape
    "a = \"\\e\"\n",                     // bad escape
    "a = \"\\uD800\"\n",                 // surrogate escape
    "a = \"\\U00110000\"\n",             // beyond unicode
    "a = \"\\u00G0\"\n",                 // not hex
    "a = \"unterminated\n",
    "a = 'unterminated\n",
    "a = \"\"\"unterminated\n",
    "a = \"\"\"six quotes\"\"\"\"\"\"\n",
    "a = \"bell\x07\"\n",
    "# bell \x07\n",
    "# del \x7F\n",
    "a = 1\rb = 2\n",
    "a = 1 b = 2\n",
    "a = 1,\n",
    "= 1\n",
    "a =\n",
    "a = 01\n",
    "a = +01\n",
    "a = 1__0\n",
    "a = 1_\n",
    "a = _1\n",
    "a = 0x\n",
    "a = 0X1\n",
    "a = +0x1\n",
    "a = 0x_1\n",
    "a = 0b2\n",
    "a = 0o8\n",
    "a = 9223372036854775808\n",
    "a = 0x8000000000000000\n",
    "a = 1.\n",
    "a = .5\n",
    "a = 1e\n",
    "a = 1.e5\n",
    "a = 00.1\n",
    "a = 1e400\n",
    "a = infinity\n",
    "a = truely\n",
    "a = TRUE\n",
    "a = 1979-02-30\n",
    "a = 1900-02-29\n",
    "a = 1979-13-01\n",
    "a = 1979-05-27T24:00:00\n",
    "a = 1979-05-27T07:60:00\n",
    "a = 1979-05-27T07:32:60\n",
    "a = 1979-05-27T07:32\n",
    "a = 07:32\n",
    "a = 07:32:00Z\n",
    "a = 1979-05-27T07:32:00.\n",
    "a = 1979-05-27T07:32:00+24:00\n",
    "a = 1979-05-27T07:32:00+07\n",
    "a = [1, 2\n",
    "a = [1 2]\n",
    "a = [,]\n",
    "a = {a = 1,}\n",
    "a = {a = 1\n, b = 2}\n",
    "a = {\n}\n",
    "[a\n",
    "[a]]\n",
    "[ [a] ]\n",
    "[[a]\n",
    "[]\n",
    "[a.]\n",
    "a. = 1\n",
    "\"\"\"multi\"\"\" = 1\n",
    "[a] b = 1\n",
    "a = \"x\" \"y\"\n",
    "\xEF\xBB\xBF\xEF\xBB\xBF a = 1\n",
    "a = \"\xFF\"\n",
};

TEST(ConfigDocument, EveryFormRendersBackByteForByte) {
  for (const char* text : kForms) {
    // Shows first that the sample is valid TOML. Some sit right at a limit: -9223372036854775808
    // is the smallest 64-bit integer, 1e-400 is below the range of a double, and 2000 is a leap
    // year.
    EXPECT_TRUE(toml_reader_accepts(text)) << text;
    const auto d = cd::Document::parse(text);
    // Stops at the first failure, because render needs a document.
    ASSERT_TRUE(d.has_value()) << text << "\n" << d.error();
    // Compares the whole text, so a lost carriage return, byte order mark or missing final newline
    // shows up.
    EXPECT_EQ(d->render(), text);
  }
}

TEST(ConfigDocument, RefusesWhatTomlRefuses) {
  for (const char* text : kInvalid) {
    // Guards the list itself: a sample that toml++ accepted would not belong here. Many are close
    // neighbours of valid forms, such as 9223372036854775808, 1e400 and 29 February 1900, which
    // was not a leap year.
    EXPECT_FALSE(toml_reader_accepts(text)) << text;
    const auto d = cd::Document::parse(text);
    EXPECT_FALSE(d.has_value()) << text;
  }
  // Lines and columns count from 1. In the third text the column is that of the backslash, the
  // tenth character of its line; for a header it is the name after the bracket, not the bracket.
  const struct {
    std::string_view text, error;
  } located[] = {
      {"a = 1\n\n  a = 2\n", "line 3, column 3: duplicate key `a`"},
      {"[t]\n[t]\n", "line 2, column 2: table `t` is defined more than once"},
      {"x = \"ok\"\ny = \"bad \\q\"\n", "line 2, column 10: unknown escape sequence \\q"},
      {"[[t]]\n[t]\n", "line 2, column 2: `t` is already defined as an array of tables"},
  };
  for (const auto& c : located) {
    const auto d = cd::Document::parse(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error(), c.error);
  }
}

// Deep nesting is refused at the bound, never by exhausting the stack.
TEST(ConfigDocument, NestingIsBounded) {
  // Far beyond the bound, so a parser that recursed without a limit would run out of stack here.
  const std::size_t deep = 100000;
  // Arrays and inline tables both nest, so each has to respect the bound by itself.
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    std::string text = "a = ";
    // An inline table needs a key at each level, so its opening text is longer than a single
    // bracket.
    for (std::size_t i = 0; i < deep; ++i) text += open == '{' ? "{b = " : "[";
    text += "1";
    for (std::size_t i = 0; i < deep; ++i) text.push_back(close);
    const auto d = cd::Document::parse(text);
    ASSERT_FALSE(d.has_value());
    // The message must name the bound; otherwise a plain syntax error would pass as well.
    EXPECT_NE(d.error().find("nested more than 128 deep"), std::string::npos) << d.error();
  }
  // Exactly kMaxDepth arrays are still allowed and render back unchanged, so the limit is
  // inclusive.
  std::string at_bound = "a = ";
  for (std::size_t i = 0; i < cd::kMaxDepth; ++i) at_bound += "[";
  for (std::size_t i = 0; i < cd::kMaxDepth; ++i) at_bound += "]";
  EXPECT_EQ(parsed(at_bound).render(), at_bound);

  // A dotted key makes a table for each part but the last, so 100,000 dots nest just as deeply
  // without a bracket. Both the key and the header form must be refused.
  std::string long_key = "a";
  for (std::size_t i = 0; i < deep; ++i) long_key += ".a";
  EXPECT_FALSE(cd::Document::parse(long_key + " = 1\n").has_value());
  EXPECT_FALSE(cd::Document::parse("[" + long_key + "]\n").has_value());
}

TEST(ConfigDocument, ReadsTheTree) {
  const cd::Document d = parsed(
      "v = 1\n"
      "# about c\n"
      "c.x = 'q'\n"
      "[t]\n"
      "s = \"a\\tb\"\n"
      "arr = [1, 'two']\n"
      "in = {k = 1}\n"
      "# first\n"
      "[[list]]\n"
      "n = 1\n"
      "[[list]]\n"
      "[deep.er]\n");
  // Entries come in the order they first appear. c counts as a table although it exists only
  // through the dotted key c.x, and the two list headers share one entry.
  const struct {
    std::string_view key;
    cd::Kind kind;
  } top[] = {{"v", cd::Kind::Integer},
             {"c", cd::Kind::Table},
             {"t", cd::Kind::Table},
             {"list", cd::Kind::ArrayOfTables},
             {"deep", cd::Kind::Table}};
  // Checked first and with ASSERT, as the loop below indexes by position.
  ASSERT_EQ(d.size(cd::Document::kRoot), std::size(top));
  for (std::size_t i = 0; i < std::size(top); ++i) {
    EXPECT_EQ(d.key(cd::Document::kRoot, i), top[i].key);
    EXPECT_EQ(d.kind(cd::Document::kRoot, i), top[i].kind) << top[i].key;
  }
  // Comment lines directly above a key belong to that key, newline included.
  EXPECT_EQ(d.key_decor(cd::Document::kRoot, 1), "# about c\n");
  const cd::TableId t = *d.table(cd::Document::kRoot, 2);
  // Positions number the headers in the text from 1: t is 1, the two list elements are 2 and 3,
  // and deep.er is 4. c has no header and takes no number.
  EXPECT_EQ(d.position(t), 1u);
  // string_value decodes: the text holds a backslash and a t, the result a real tab.
  EXPECT_EQ(*d.string_value(*d.value(t, 0)), "a\tb");
  const cd::Value& arr = *d.value(t, 1);
  ASSERT_EQ(arr.items().size(), 2u);
  // A value that is not a string gives nullopt rather than its text.
  EXPECT_EQ(d.string_value(arr.items()[0]), std::nullopt);
  EXPECT_EQ(*d.string_value(arr.items()[1]), "two");
  // value_toml gives the source text as written, with its single quotes.
  EXPECT_EQ(d.value_toml(arr), "[1, 'two']");
  EXPECT_EQ(cd::kind_name(d.kind(t, 2)), "inline table");
  const auto list = d.tables(cd::Document::kRoot, 3);
  ASSERT_EQ(list.size(), 2u);
  // The comment above the first header belongs to that element, not to the key before it.
  EXPECT_EQ(d.header_decor(list[0]), "# first\n");
  EXPECT_EQ(d.position(list[1]), 3u);
  const cd::TableId deep = *d.table(cd::Document::kRoot, 4);
  // deep is never written as a header; it exists only because of [deep.er]. It therefore has no
  // position of its own.
  EXPECT_TRUE(d.implied(deep));
  EXPECT_EQ(d.position(deep), std::nullopt);
  // max_position also looks at the tables below, so it finds the 4 of deep.er. Code that inserts
  // after a table with its subtables needs this value.
  EXPECT_EQ(d.max_position(deep), 4u);
  EXPECT_EQ(d.max_position(cd::Document::kRoot), 4u);
}

// A removed table takes its comment block with it and leaves every other
// byte where it was.
TEST(ConfigDocument, RemovesItemsWithTheirDecoration) {
  const std::string three =
      "# file head\n[a]\nx = 1\n\n# about b\n# more about b\n[b]\ny = 2\n[b.sub]\nz = 3\n\n# about c\n[c]\nw = 4\n";
  cd::Document d = parsed(three);
  // Removing b takes [b.sub] along, together with the blank line and the two comment lines above
  // [b]. The blank line above c belongs to c and stays.
  ASSERT_TRUE(d.remove(cd::Document::kRoot, "b").has_value());
  EXPECT_EQ(d.render(), "# file head\n[a]\nx = 1\n\n# about c\n[c]\nw = 4\n");

  cd::Document arr = parsed("[[e]]\nn = 1\n\n# two\n[[e]]\nn = 2\n[e.x]\n# three\n[[e]]\nn = 3\n");
  // Index 1 is the second element. Its subtable [e.x] goes with it, but the comment below that
  // belongs to the third element and must survive.
  ASSERT_TRUE(arr.remove_table(cd::Document::kRoot, "e", 1).has_value());
  EXPECT_EQ(arr.render(), "[[e]]\nn = 1\n# three\n[[e]]\nn = 3\n");
  // Later elements move down after a removal, so index 0 is removed twice to empty the array.
  ASSERT_TRUE(arr.remove_table(cd::Document::kRoot, "e", 0).has_value());
  ASSERT_TRUE(arr.remove_table(cd::Document::kRoot, "e", 0).has_value());
  // The key disappears with its last element, and removing again is then an error.
  EXPECT_EQ(arr.find(cd::Document::kRoot, "e"), std::nullopt);
  EXPECT_FALSE(arr.remove_table(cd::Document::kRoot, "e", 0).has_value());

  cd::Document keys = parsed("[k]\n# a\nA = 1\n# b\nB.x = 2\nB.y = 3\nC = 4 # c\n");
  const cd::TableId k = *keys.table(cd::Document::kRoot, 0);
  // B.x and B.y are two lines but one entry, so a single remove takes both and the comment above
  // them.
  ASSERT_TRUE(keys.remove(k, "B").has_value());
  ASSERT_TRUE(keys.remove(*keys.table(cd::Document::kRoot, 0), "A").has_value());
  // The comment after the value of C is on its own line and stays, while those above A and B went
  // with their keys.
  EXPECT_EQ(keys.render(), "[k]\nC = 4 # c\n");
  EXPECT_FALSE(keys.remove(cd::Document::kRoot, "missing").has_value());
}

TEST(ConfigDocument, AddsKeysTablesAndArrayElements) {
  cd::Document d = parsed("top = 1\n[t]\na = 1 # keep\n[d]\nx.y = 1\n[imp.sub]\n");
  const cd::TableId t = *d.table(cd::Document::kRoot, 1);
  // make_key adds quotes because the name contains a space, and the decoration is written above
  // the new line.
  ASSERT_TRUE(d.add_value(t, d.make_key("new key"), "# added\n",
                          [&] {
                            cd::Value v = d.make_string("q\"uote");
                            // A new value has no space of its own, so the one after the equals
                            // sign has to be set as its prefix.
                            v.prefix = d.add_text(" ");
                            return v;
                          }())
                  .has_value());
  // A key already in the table is refused, not overwritten.
  EXPECT_FALSE(d.add_value(t, d.make_key("a"), "", d.make_string("dup")).has_value());
  // A table made by dotted keys takes its new key the same way.
  const cd::TableId x = *d.table(*d.table(cd::Document::kRoot, 2), 0);
  cd::Value two = d.make_string("2");
  two.prefix = d.add_text(" ");
  ASSERT_TRUE(d.add_value(x, d.make_key("z"), "", two).has_value());
  // An implied table gets a header of its own before it takes keys.
  const cd::TableId imp = *d.table(cd::Document::kRoot, 3);
  // imp is known only from [imp.sub], so there is no header yet under which a key could be
  // written.
  EXPECT_FALSE(d.add_value(imp, d.make_key("k"), "", d.make_string("v")).has_value());
  // The existing headers take positions 1 to 3, so 9 puts [imp] after them, and 10 puts fresh
  // after that.
  ASSERT_TRUE(d.define(imp, 9).has_value());
  ASSERT_TRUE(d.add_value(imp, d.make_key("k"), "", two).has_value());
  const auto added = d.add_table(cd::Document::kRoot, "fresh", "\n", 10);
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(d.add_value(*added, d.make_key("f"), "", two).has_value());
  // A name in use is refused here as well.
  EXPECT_FALSE(d.add_table(cd::Document::kRoot, "t", "", 11).has_value());
  // The original lines come first and unchanged; each addition sits at the end of its own table.
  EXPECT_EQ(d.render(),
            "top = 1\n[t]\na = 1 # keep\n# added\n\"new key\" = \"q\\\"uote\"\n[d]\nx.y = 1\nx.z = \"2\"\n[imp.sub]\n"
            "\n[imp]\nk = \"2\"\n\n[fresh]\nf = \"2\"\n");
  // The edited text must still be valid, above all [imp] standing after [imp.sub].
  EXPECT_TRUE(cd::Document::parse(d.render()).has_value());

  // Array-of-tables elements copied from another document, with the tables
  // below them; a new element given the position of the last one lands
  // right after it.
  cd::Document base = parsed("[[w]]\nn = 1\n[w.sub]\ns = 1\n[other]\no = 1");
  // This text has no final newline, so copying it in front of [other] has to supply one.
  const cd::Document src = parsed("[[w]]\nn = 2 # two\n[w.sub]\ns = 2\n[[w.list]]\nl = 1");
  const cd::TableId from = src.tables(cd::Document::kRoot, 0)[0];
  const auto last = base.tables(cd::Document::kRoot, 0).back();
  const auto put = base.append_table(cd::Document::kRoot, "w", src, from, "\n# gap\n", base.max_position(last));
  // In base the last w reaches position 2 through [w.sub], and [other] is 3. Giving the copy
  // position 2 places it after [w.sub] and before [other].
  ASSERT_TRUE(put.has_value()) << put.error();
  // The copied header carries the decoration passed in, its subtables follow in order, and base
  // still ends without a newline.
  EXPECT_EQ(base.render(),
            "[[w]]\nn = 1\n[w.sub]\ns = 1\n\n# gap\n[[w]]\nn = 2 # two\n[w.sub]\ns = 2\n[[w.list]]\nl = 1\n"
            "[other]\no = 1");
  EXPECT_EQ(base.tables(cd::Document::kRoot, 0).size(), 2u);
  // other is an ordinary table, so an element cannot be appended to it.
  EXPECT_FALSE(base.append_table(cd::Document::kRoot, "other", src, from, "", 8).has_value());
}

TEST(ConfigDocument, RealFilesRoundTrip) {
  const char* source = std::getenv("VESK_SOURCE_DIR");
  // The files are found through the environment, so the test is skipped rather than failed when it
  // runs without a source tree.
  if (!source) GTEST_SKIP() << "VESK_SOURCE_DIR is not set";
  const std::filesystem::path root(source);
  std::vector<std::filesystem::path> files = {
      root / "tests/corpus/debian/librust-clap-dev/usr/share/cargo/registry/clap-4.0.32/Cargo.toml",
      root / "tests/corpus/debian/librust-reqwest-dev/usr/share/cargo/registry/reqwest-0.11.13/Cargo.toml",
  };
  // Every TOML fixture of the repository, the overlay files included.
  for (const char* dir : {"tests/fixtures", "examples"})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir))
      if (entry.is_regular_file() && entry.path().extension() == ".toml") files.push_back(entry.path());
  std::size_t overlays = 0;
  for (const auto& file : files) {
    // The two manifests named above are not found by a directory walk, so a missing one has to
    // fail here.
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    const std::string text = vesk_test::slurp(file);
    const auto d = cd::Document::parse(text);
    ASSERT_TRUE(d.has_value()) << file << ": " << d.error();
    EXPECT_EQ(d->render(), text) << file;
    // Other TOML files only need to render back; they need not be configuration files.
    if (file.parent_path().filename() != "overlay") continue;
    // The overlay fixtures are files the configuration reader takes whole.
    EXPECT_EQ(vesk_code_domain::vesk_config::parse_str(text).warnings, std::vector<std::string>{}) << file;
    ++overlays;
  }
  // Keeps the overlay check from passing unnoticed when the walk finds too few such files.
  EXPECT_GE(overlays, 3u);
}

}  // namespace config_document_test

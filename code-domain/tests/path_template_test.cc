/*
 * Exercises building URL path templates from literals, substitutions and format strings. A Builder
 * gathers the parts and gives two renderings of one path: text, where a substitution is the HOLE
 * marker, and written, where it shows as ${name}. The format readers hand each hole to a callback
 * that fills it or refuses, and a refusal fails the whole read. The tests finish a path with take,
 * which gives nothing for a lone variable, or look at the parts gathered so far through view.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/code_domain/path_template.h"

namespace ptl = vesk_code_domain::path_template;

namespace {

const std::string HOLE_TEXT(ptl::HOLE);

// The format read with arguments named "a0", "a1", ... (keyword holes by
// their name), each one substitution; none when the format cannot be read.
std::optional<ptl::PathTemplate> template_of(std::string_view format, ptl::FormatStyle style, std::size_t args) {
  ptl::Builder b;
  const bool ok = ptl::read_format(format, style, b, [&](std::size_t i, std::string_view name, ptl::Builder& out) {
    // A keyword hole uses up no positional argument, which is why {base}/x reads with args at 0.
    if (!name.empty()) {
      out.hole(name);
      return true;
    }
    // Refusing here fails the read: %s/%s with one argument stops at i = 1.
    if (i >= args) return false;
    out.hole("a" + std::to_string(i));
    return true;
  });
  if (!ok) return std::nullopt;
  return b.take();
}

}  // namespace

TEST(PathTemplate, PartsReadAsLiteralsAndSubstitutions) {
  ptl::Builder b;
  b.hole("BASE", "pkg.BASE");
  b.literal("/users/");
  b.hole("id");
  const auto t = b.take();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, HOLE_TEXT + "/users/" + HOLE_TEXT);
  EXPECT_EQ(t->written, "${BASE}/users/${id}");
  // A substitution added without a key leaves an empty string, so keys stays in step with the
  // holes.
  EXPECT_EQ(t->keys, (std::vector<std::string>{"pkg.BASE", ""}));
  EXPECT_FALSE(t->folded);

  // A constant's value is a literal part; a lone variable names no path.
  ptl::Builder c;
  c.constant("/api");
  c.literal("/items");
  EXPECT_EQ(c.take()->text, "/api/items");
  ptl::Builder lone;
  lone.hole("url");
  EXPECT_FALSE(lone.take());
}

TEST(PathTemplate, JoinsPutOneSlashBetweenPieces) {
  struct Case {
    std::vector<std::string> pieces;  // "$" reads as a substitution
    std::string want;
  } cases[] = {
      {{"$", "/users"}, HOLE_TEXT + "/users"},
      {{"$", "orders"}, HOLE_TEXT + "/orders"},
      {{"/api/", "/v1/", "items"}, "/api/v1/items"},
      {{"/api", "", "x"}, "/api/x"},
      {{"$", "$"}, HOLE_TEXT + "/" + HOLE_TEXT},
  };
  for (const Case& c : cases) {
    ptl::Builder b;
    for (const std::string& p : c.pieces) {
      // Each piece is joined through its view, because take would give nothing for a piece that is
      // a single substitution.
      ptl::Builder one;
      if (p == "$") one.hole("b");
      else one.literal(p);
      // Joining /api/, /v1/ and items merges the doubled slash into one and adds the missing one;
      // an empty piece adds no slash.
      b.join(one.view());
    }
    EXPECT_EQ(b.view().text, c.want) << c.want;
  }
}

TEST(PathTemplate, FormatsTakeTheirArguments) {
  struct Case {
    std::string_view format;
    ptl::FormatStyle style;
    std::size_t args;
    std::optional<std::string> want;
  } cases[] = {
      {"%s/cart", ptl::FormatStyle::Printf, 1, HOLE_TEXT + "/cart"},
      {"%s/items/%d", ptl::FormatStyle::Printf, 2, HOLE_TEXT + "/items/" + HOLE_TEXT},
      {"/rate/100%%/%-5v", ptl::FormatStyle::Printf, 1, "/rate/100%/" + HOLE_TEXT},
      {"%s/%s", ptl::FormatStyle::Printf, 1, std::nullopt},   // a hole takes no argument
      {"/x/%", ptl::FormatStyle::Printf, 1, std::nullopt},    // malformed
      {"{}/x/{}", ptl::FormatStyle::Braces, 2, HOLE_TEXT + "/x/" + HOLE_TEXT},
      {"{1}/x/{0!r}", ptl::FormatStyle::Braces, 2, HOLE_TEXT + "/x/" + HOLE_TEXT},
      {"{base}/x/{id:>4}", ptl::FormatStyle::Braces, 0, HOLE_TEXT + "/x/" + HOLE_TEXT},
      {"/{{literal}}", ptl::FormatStyle::Braces, 0, "/{literal}"},
      {"{0}/x/{1,8:x}", ptl::FormatStyle::Indexed, 2, HOLE_TEXT + "/x/" + HOLE_TEXT},
      {"{name}/x", ptl::FormatStyle::Indexed, 1, std::nullopt},  // .NET holes are numbered
      {"{0/x", ptl::FormatStyle::Indexed, 1, std::nullopt},
      {"/x}", ptl::FormatStyle::Braces, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = template_of(c.format, c.style, c.args);
    // Only text is compared, so {1}/x/{0!r} shows that both holes were filled, not which argument
    // went to which.
    EXPECT_EQ(got ? std::optional(got->text) : std::nullopt, c.want) << c.format;
  }
  EXPECT_EQ(template_of("{base}/x", ptl::FormatStyle::Braces, 0)->written, "${base}/x");
}

TEST(PathTemplate, JoinedTextAndAdmittedConstants) {
  // In these cases a slash is added only where a leading hole runs straight into a path segment. A
  // slash, a query or another hole after it leaves the text alone, as does a hole further along.
  EXPECT_EQ(ptl::joined_text(HOLE_TEXT + "pets/visits"), HOLE_TEXT + "/pets/visits");
  EXPECT_EQ(ptl::joined_text(HOLE_TEXT + "/cart"), HOLE_TEXT + "/cart");
  EXPECT_EQ(ptl::joined_text(HOLE_TEXT + "?q=1"), HOLE_TEXT + "?q=1");
  EXPECT_EQ(ptl::joined_text(HOLE_TEXT + HOLE_TEXT + "/x"), HOLE_TEXT + HOLE_TEXT + "/x");
  EXPECT_EQ(ptl::joined_text("/a" + HOLE_TEXT + "b"), "/a" + HOLE_TEXT + "b");

  EXPECT_EQ(ptl::admit_constant("API_PREFIX", "/api"), "/api");
  // The name alone can rule a constant out: this value has the same shape as the admitted /api.
  EXPECT_FALSE(ptl::admit_constant("API_TOKEN", "/t0ken"));
  EXPECT_FALSE(ptl::admit_constant("BASE", ""));
  EXPECT_FALSE(ptl::admit_constant("BASE", "/a\n/b"));
  EXPECT_FALSE(ptl::admit_constant("BASE", "${HOME}/x"));
  // User info in a URL is masked instead of causing a refusal, so the host and path stay usable.
  EXPECT_EQ(ptl::admit_constant("BASE", "https://user:pw@host/api"), "https://***@host/api");
}

TEST(PathTemplate, AFormatThatDoesNotReadLeavesThePathAsItWas) {
  const auto one_arg = [](std::size_t i, std::string_view, ptl::Builder& out) {
    if (i > 0) return false;
    out.hole("base");
    return true;
  };
  ptl::Builder b;
  b.literal("/api");
  // The first %s can be filled before the second is refused, so nothing of the half-read format
  // may stay in b.
  EXPECT_FALSE(ptl::append_format("%s/x/%s", ptl::FormatStyle::Printf, b, one_arg));
  EXPECT_EQ(b.view().written, "/api");
  EXPECT_TRUE(ptl::append_format("/%s/x", ptl::FormatStyle::Printf, b, one_arg));
  EXPECT_EQ(b.view().written, "/api/${base}/x");
}

TEST(PathTemplate, ANameHoldingAnOpenValueStandsAsThatName) {
  struct Case {
    const char* what;
    ptl::PathTemplate value;
    std::string written;
  } cases[] = {
      // os.Getenv("BASE"): the name, so a pin of it folds.
      {"open", {HOLE_TEXT, "${os.Getenv(\"BASE\")}", {""}, {"os.Getenv(\"BASE\")"}}, "${base}"},
      // An imported constant keeps its key, folded where it is declared.
      {"keyed", {HOLE_TEXT, "${cfg.Base}", {"go:cfg.Base"}, {"cfg.Base"}}, "${cfg.Base}"},
      {"parts", {HOLE_TEXT + "/v1", "${root}/v1", {""}, {"root"}, true}, "${root}/v1"},
  };
  for (const auto& c : cases) {
    ptl::Builder b;
    // A value that is one hole without a key takes the given name, base. A key, or literal text
    // beside the hole, makes the value keep its own written form.
    b.value_of("base", c.value);
    EXPECT_EQ(b.view().written, c.written) << c.what;
    EXPECT_EQ(b.view().holes(), 1u) << c.what;
  }
}

#include <gtest/gtest.h>

#include "vesk/code_domain/snapshots/redact.h"

using vesk_code_domain::snapshots::is_base64_byte;
using vesk_code_domain::snapshots::is_credential_byte;
using vesk_code_domain::snapshots::is_secret_name;
using vesk_code_domain::snapshots::mask_userinfo;
using vesk_code_domain::snapshots::redact_untrusted;
using vesk_code_domain::snapshots::Redaction;

namespace {
// Token-like test values are assembled at run time so the source holds no
// string that scanners take for a live credential.
std::string fake(std::string_view prefix, std::size_t n, char fill = 'a') { return std::string(prefix) + std::string(n, fill); }
}  // namespace

TEST(Redact, CleanTextIsUntouched) {
  for (std::string_view clean : {"", "plain text, nothing here", "GET /api/users?page=2 -> 200",
                                 "https://example.com/path", "token count: none", "a == b; x::y",
                                 "caf\xC3\xA9 \xE2\x80\x94 done"}) {
    Redaction r = redact_untrusted(clean);
    EXPECT_EQ(r.count, 0u) << clean;
    EXPECT_EQ(r.text, clean);
  }
}

TEST(Redact, PrivateKeyBlocks) {
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----\nMIIabc\n-----END RSA PRIVATE KEY-----";
  Redaction r = redact_untrusted("before\n" + key + "\nafter");
  EXPECT_EQ(r.text, "before\n***\nafter");
  EXPECT_EQ(r.count, 1u);

  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIabc\n-----END CERTIFICATE-----";
  EXPECT_EQ(redact_untrusted(cert), (Redaction{cert, 0}));

  Redaction open = redact_untrusted("x -----BEGIN PRIVATE KEY-----\nMIIabc never ends");
  EXPECT_EQ(open.text, "x ***");
  EXPECT_EQ(open.count, 1u);
}

TEST(Redact, PasswordsInUrls) {
  Redaction r = redact_untrusted("db=postgres://admin:hunter2@db.local:5432/app next");
  EXPECT_EQ(r.text, "db=postgres://***@db.local:5432/app next");
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(redact_untrusted("see https://user@host/x").count, 0u);
  Redaction two = redact_untrusted("a http://u:p@h1/x, b ftp://v:q@h2");
  EXPECT_EQ(two.text, "a http://***@h1/x, b ftp://***@h2");
  EXPECT_EQ(two.count, 2u);
  EXPECT_EQ(mask_userinfo("https://:pw@h"), "https://***@h");
  EXPECT_FALSE(mask_userinfo("https://h/p@x:y"));  // the "@" is past the authority
  // A scheme run without a letter is no URL.
  EXPECT_EQ(redact_untrusted("12://a:b@c").count, 0u);
}

TEST(Redact, TokensAtWordStarts) {
  const std::string gh = fake("gh" "p_", 36);
  Redaction r = redact_untrusted("push with " + gh + " now");
  EXPECT_EQ(r.text, "push with *** now");
  EXPECT_EQ(r.count, 1u);
  // Mid-word: not a word start.
  EXPECT_EQ(redact_untrusted("x" + gh).count, 0u);
  // Too short for its row.
  EXPECT_EQ(redact_untrusted(fake("gh" "p_", 19)).count, 0u);
  EXPECT_EQ(redact_untrusted("key " + fake("AK" "IA", 16, 'Z')).text, "key ***");

  const std::string jwt = fake("ey" "J", 10) + "." + fake("", 4, 'b') + "." + fake("", 3, 'c');
  EXPECT_EQ(redact_untrusted("t=" + jwt + " ok").text, "t=*** ok");
  EXPECT_EQ(redact_untrusted(fake("ey" "J", 6) + "." + fake("", 4, 'b') + ".c").count, 0u);  // first segment short
  EXPECT_EQ(redact_untrusted(fake("ey" "J", 10) + "." + fake("", 6, 'b')).count, 0u);       // ends inside segment two

  EXPECT_EQ(redact_untrusted("Authorization: Bearer abcdefgh").text, "Authorization: Bearer ***");
  EXPECT_EQ(redact_untrusted("BEARER   abc.def/g").text, "BEARER   ***");
  EXPECT_EQ(redact_untrusted("bearer abcdefg").count, 0u);
  EXPECT_EQ(redact_untrusted("Basic dXNlcjpwYXNz").text, "Basic ***");
  EXPECT_EQ(redact_untrusted("basic question").count, 0u);
}

TEST(Redact, SecretLikeAssignments) {
  EXPECT_EQ(redact_untrusted("DB_PASSWORD=hunter2 rest").text, "DB_PASSWORD=*** rest");
  EXPECT_EQ(redact_untrusted("X-Api-Key: abc123").text, "X-Api-Key: ***");
  EXPECT_EQ(redact_untrusted(R"({"password": "s3cr3t", "user": "bob"})").text,
            R"({"password": "***", "user": "bob"})");
  EXPECT_EQ(redact_untrusted("token => 'abc'").text, "token => '***'");
  EXPECT_EQ(redact_untrusted("secret := v;").text, "secret := ***;");
  EXPECT_EQ(redact_untrusted("if token == x").count, 0u);
  EXPECT_EQ(redact_untrusted("token =~ /x/").count, 0u);
  EXPECT_EQ(redact_untrusted("Token::new(x)").count, 0u);
  EXPECT_EQ(redact_untrusted("password: ").count, 0u);

  Redaction once = redact_untrusted("api_key=abc");
  EXPECT_EQ(once.text, "api_key=***");
  EXPECT_EQ(redact_untrusted(once.text).count, 0u);
}

TEST(Redact, SecretNamesAndByteClasses) {
  for (auto yes : {"TOKENIZER_MODEL", "salt_value", "X_SIGNING_KEY_ID", "db_password"}) EXPECT_TRUE(is_secret_name(yes)) << yes;
  for (auto no : {"DATABASE_URL", "PORT", ""}) EXPECT_FALSE(is_secret_name(no)) << no;
  EXPECT_TRUE(is_credential_byte('~'));
  EXPECT_FALSE(is_credential_byte(':'));
  EXPECT_TRUE(is_base64_byte('='));
  EXPECT_FALSE(is_base64_byte('-'));
}

TEST(Redact, LongHyphenatedRunsStayLinear) {
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "ab-";
  Redaction r = redact_untrusted(hostile);
  EXPECT_EQ(r.count, 0u);
  std::string jwtish;
  for (int i = 0; i < 200000; ++i) jwtish += "eyJ-";
  EXPECT_EQ(redact_untrusted(jwtish).count, 0u);
  // A secret name deep inside a run still fires at its own word start.
  EXPECT_EQ(redact_untrusted("x-y-db-password=abc").text, "x-y-db-password=***");
}

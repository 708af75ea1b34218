#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/ascii.h"

#include <array>

namespace vesk_code_domain::snapshots {

namespace {

constexpr std::string_view kMask = "***";

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;
bool is_alnum(unsigned char b) { return is_alpha(b) || is_digit(b); }
bool is_word_byte(unsigned char b) { return is_alnum(b) || b == '_'; }
bool is_token_byte(unsigned char b) { return is_alnum(b) || b == '-' || b == '_'; }
bool is_scheme_byte(unsigned char b) { return is_alnum(b) || b == '+' || b == '-' || b == '.'; }
using vesk_core::ascii::is_html_space;

unsigned char at(std::string_view t, std::size_t i) { return static_cast<unsigned char>(t[i]); }

bool starts_with_at(std::string_view t, std::size_t pos, std::string_view p) { return t.substr(pos, p.size()) == p; }

bool iequal_ascii_at(std::string_view t, std::size_t pos, std::string_view lower_word) {
  if (pos + lower_word.size() > t.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    unsigned char c = at(t, pos + i);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(lower_word[i])) return false;
  }
  return true;
}

template <class Pred>
std::size_t run_end(std::string_view t, std::size_t pos, Pred pred) {
  while (pos < t.size() && pred(at(t, pos))) ++pos;
  return pos;
}

// ---- pass 1: private key blocks ------------------------------------------

std::string redact_pem(std::string_view t, std::uint64_t& count) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  constexpr std::string_view kPrivate = "PRIVATE KEY";
  std::string out;
  out.reserve(t.size());
  std::size_t cur = 0;
  while (true) {
    const auto begin = t.find(kBegin, cur);
    if (begin == std::string_view::npos) {
      out.append(t.substr(cur));
      return out;
    }
    const std::size_t label_start = begin + kBegin.size();
    const auto close = t.find(kDashes, label_start);
    std::string_view label =
        close == std::string_view::npos ? std::string_view{} : t.substr(label_start, close - label_start);
    if (close == std::string_view::npos || label.size() < kPrivate.size() ||
        label.substr(label.size() - kPrivate.size()) != kPrivate) {
      out.append(t.substr(cur, label_start - cur));
      cur = label_start;
      continue;
    }
    out.append(t.substr(cur, begin - cur));
    out.append(kMask);
    ++count;
    const auto end_marker = t.find(kEnd, close + kDashes.size());
    if (end_marker == std::string_view::npos) return out;
    const auto end_close = t.find(kDashes, end_marker + kEnd.size());
    if (end_close == std::string_view::npos) return out;
    cur = end_close + kDashes.size();
  }
}

// ---- pass 2: passwords in URLs ---------------------------------------------

bool ends_url(unsigned char b) {
  if (is_html_space(b)) return true;
  switch (b) {
    case '"': case '\'': case '<': case '>': case '(': case ')':
    case '[': case ']': case '{': case '}': case '`': case ',':
      return true;
    default:
      return false;
  }
}

std::string redact_urls(std::string_view t, std::uint64_t& count) {
  std::string out;
  out.reserve(t.size());
  std::size_t copied = 0;    // bytes of t already in out
  std::size_t search = 0;    // where the next "://" search starts
  std::size_t last_end = 0;  // end of the last URL seen; schemes never reach before it
  while (true) {
    const auto sep = t.find("://", search);
    if (sep == std::string_view::npos) break;
    std::size_t url_end = sep + 3;
    while (url_end < t.size() && !ends_url(at(t, url_end))) ++url_end;
    std::size_t run_start = sep;
    while (run_start > last_end && is_scheme_byte(at(t, run_start - 1))) --run_start;
    std::size_t scheme_start = run_start;
    while (scheme_start < sep && !is_alpha(at(t, scheme_start))) ++scheme_start;
    search = url_end;
    if (scheme_start == sep) continue;  // no letter: not a URL
    last_end = url_end;
    if (auto masked = mask_userinfo(t.substr(scheme_start, url_end - scheme_start))) {
      out.append(t.substr(copied, scheme_start - copied));
      out.append(*masked);
      copied = url_end;
      ++count;
    }
  }
  out.append(t.substr(copied));
  return out;
}

// ---- pass 3: tokens at word starts -----------------------------------------

struct VendorRow {
  std::string_view prefix;
  std::size_t min_run;
};

// Published token prefixes of well-known services, tried in this order.
constexpr std::array<VendorRow, 24> kVendors{{
    {"sk_live_", 8},      // payment service secret key, live
    {"sk_test_", 8},      // payment service secret key, test
    {"rk_live_", 8},      // payment service restricted key, live
    {"rk_test_", 8},      // payment service restricted key, test
    {"whsec_", 16},       // webhook signing secret
    {"ghp_", 20},         // source host: personal token
    {"gho_", 20},         // source host: OAuth token
    {"ghu_", 20},         // source host: user-to-server token
    {"ghs_", 20},         // source host: server-to-server token
    {"ghr_", 20},         // source host: refresh token
    {"github_pat_", 20},  // source host: fine-grained personal token
    {"glpat-", 16},       // second source host: personal token
    {"xoxb-", 10},        // chat: bot token
    {"xoxp-", 10},        // chat: user token
    {"xapp-", 10},        // chat: app-level token
    {"xoxe-", 10},        // chat: refresh token
    {"xoxa-", 10},        // chat: workspace access token
    {"xoxs-", 10},        // chat: session token
    {"sk-", 20},          // AI service secret key
    {"AIza", 30},         // cloud API key
    {"npm_", 30},         // package registry token
    {"pypi-", 30},        // package registry token
    {"AKIA", 16},         // cloud access key id, long-term
    {"ASIA", 16},         // cloud access key id, temporary
}};

struct Span {
  std::size_t start;
  std::size_t end;
};

std::optional<Span> vendor_token(std::string_view t, std::size_t pos) {
  for (const auto& row : kVendors) {
    if (!starts_with_at(t, pos, row.prefix)) continue;
    const std::size_t run_start = pos + row.prefix.size();
    const std::size_t end = run_end(t, run_start, is_token_byte);
    if (end - run_start >= row.min_run) return Span{pos, end};
  }
  return std::nullopt;
}

// On a failure after the first run was measured, `scanned` is that run's end:
// every later start inside the run fails the same way.
std::optional<Span> json_web_token(std::string_view t, std::size_t pos, std::size_t& scanned) {
  if (!starts_with_at(t, pos, "eyJ")) return std::nullopt;
  std::size_t e1 = run_end(t, pos, is_token_byte);
  scanned = e1;
  if (e1 - pos < 10 || e1 >= t.size() || t[e1] != '.') return std::nullopt;
  std::size_t s2 = e1 + 1;
  std::size_t e2 = run_end(t, s2, is_token_byte);
  if (e2 - s2 < 4 || e2 >= t.size() || t[e2] != '.') return std::nullopt;
  std::size_t e3 = run_end(t, e2 + 1, is_token_byte);
  return Span{pos, e3};
}

// "<scheme> <credential>": the span is the credential run only.
template <class Pred>
std::optional<Span> scheme_credential(std::string_view t, std::size_t pos, std::string_view word, Pred pred,
                                      bool need_non_lower) {
  if (!iequal_ascii_at(t, pos, word)) return std::nullopt;
  std::size_t p = pos + word.size();
  if (p >= t.size() || t[p] != ' ') return std::nullopt;
  while (p < t.size() && t[p] == ' ') ++p;
  const std::size_t end = run_end(t, p, pred);
  if (end - p < 8) return std::nullopt;
  if (need_non_lower) {
    bool any = false;
    for (std::size_t i = p; i < end && !any; ++i) any = !(at(t, i) >= 'a' && at(t, i) <= 'z');
    if (!any) return std::nullopt;
  }
  return Span{p, end};
}

bool ends_bare_value(unsigned char b) {
  if (is_html_space(b)) return true;
  switch (b) {
    case ',': case ';': case '&': case ')': case '}': case ']':
    case '<': case '>': case '"': case '\'': case '`':
      return true;
    default:
      return false;
  }
}

// On a failure after the name was measured, `scanned` is the name's end: a
// later start inside the same name has a shorter name (no secret word if this
// one had none) and meets the same separator and value, so it fails too.
std::optional<Span> secret_assignment(std::string_view t, std::size_t pos, std::size_t& scanned) {
  if (!(is_alpha(at(t, pos)) || t[pos] == '_')) return std::nullopt;
  const std::size_t name_end = run_end(t, pos, is_token_byte);
  scanned = name_end;
  std::string name(t.substr(pos, name_end - pos));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  if (!is_secret_name(name)) return std::nullopt;
  std::size_t p = name_end;
  if (p < t.size() && (t[p] == '"' || t[p] == '\'')) ++p;
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
  if (p >= t.size()) return std::nullopt;
  const char next = p + 1 < t.size() ? t[p + 1] : '\0';
  if (t[p] == ':') {
    if (next == ':') return std::nullopt;
    p += next == '=' ? 2 : 1;
  } else if (t[p] == '=') {
    if (next == '=' || next == '~') return std::nullopt;
    p += next == '>' ? 2 : 1;
  } else {
    return std::nullopt;
  }
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
  std::size_t start = p;
  std::size_t end = p;
  if (p < t.size() && (t[p] == '"' || t[p] == '\'' || t[p] == '`')) {
    const char q = t[p];
    start = p + 1;
    end = start;
    while (end < t.size() && t[end] != q && t[end] != '\n') ++end;
  } else {
    while (end < t.size() && !ends_bare_value(at(t, end))) ++end;
  }
  std::string_view value = t.substr(start, end - start);
  if (value.empty() || value == kMask) return std::nullopt;
  return Span{start, end};
}

std::string redact_words(std::string_view t, std::uint64_t& count) {
  std::string out;
  out.reserve(t.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  // Known failures of the run-measuring rules, so hyphenated runs stay linear.
  std::size_t jwt_fails_before = 0;
  std::size_t name_fails_before = 0;
  while (pos < t.size()) {
    const bool word_start = at(t, pos) < 0x80 && (pos == 0 || !is_word_byte(at(t, pos - 1)));
    std::optional<Span> hit;
    if (word_start) {
      hit = vendor_token(t, pos);
      if (!hit && pos >= jwt_fails_before) {
        std::size_t scanned = 0;
        hit = json_web_token(t, pos, scanned);
        if (!hit) jwt_fails_before = scanned;
      }
      if (!hit) hit = scheme_credential(t, pos, "bearer", is_credential_byte, false);
      if (!hit) hit = scheme_credential(t, pos, "basic", is_base64_byte, true);
      if (!hit && pos >= name_fails_before) {
        std::size_t scanned = 0;
        hit = secret_assignment(t, pos, scanned);
        if (!hit) name_fails_before = scanned;
      }
    }
    if (!hit) {
      ++pos;
      continue;
    }
    out.append(t.substr(copied, hit->start - copied));
    out.append(kMask);
    ++count;
    copied = hit->end;
    pos = hit->end;
  }
  out.append(t.substr(copied));
  return out;
}

}  // namespace

bool is_credential_byte(unsigned char b) {
  return is_alnum(b) || b == '+' || b == '-' || b == '.' || b == '/' || b == '=' || b == '_' || b == '~';
}

bool is_base64_byte(unsigned char b) { return is_alnum(b) || b == '+' || b == '/' || b == '='; }

std::optional<std::string> mask_userinfo(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::size_t auth_start = sep + 3;
  auto auth_end = url.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_start, auth_end - auth_start);
  const auto at_sign = authority.rfind('@');
  if (at_sign == std::string_view::npos) return std::nullopt;
  std::string_view userinfo = authority.substr(0, at_sign);
  if (userinfo.empty() || userinfo.find(':') == std::string_view::npos) return std::nullopt;
  std::string out(url.substr(0, auth_start));
  out.append(kMask);
  out.append(url.substr(auth_start + at_sign));
  return out;
}

Redaction redact_untrusted(std::string_view text) {
  Redaction r;
  std::string a = redact_pem(text, r.count);
  std::string b = redact_urls(a, r.count);
  r.text = redact_words(b, r.count);
  return r;
}

}  // namespace vesk_code_domain::snapshots

/*
 * Fixes the order in which snapshot rows are sorted and decides which rows a window of runs keeps.
 * Text is compared by unsigned bytes, so the order does not depend on the locale, and the sorts
 * are stable, so rows that compare equal stay in input order. Both keep_window overloads apply the
 * one rule in survives_window.
 */
#include "vesk/code_domain/snapshots/orders.h"

#include <algorithm>
#include <string_view>

namespace vesk_code_domain::snapshots {
namespace {

// Unsigned byte order; a proper prefix first.
std::strong_ordering bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare orders as unsigned char
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering opt_bytes(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An absent value goes before a present one, even before an empty string.
  if (a.has_value() != b.has_value()) return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Both sides agree on presence by now, so testing `a` alone is enough to read both.
  return a ? bytes(*a, *b) : std::strong_ordering::equal;
}

template <class Row>
void keep_if_surviving(std::vector<Row>& rows, std::uint64_t window, std::uint32_t new_seq) {
  std::erase_if(rows, [&](const Row& r) { return !survives_window(r.seq, window, new_seq); });
}

}  // namespace

std::strong_ordering blame_order(const BlameFile& a, const BlameFile& b) { return bytes(a.p, b.p); }

std::strong_ordering lcov_order(const LcovFileRecord& a, const LcovFileRecord& b) {
  // sf stands in for a missing rel; comparing sf afterwards settles rows that share the same key.
  if (auto c = bytes(a.rel ? *a.rel : a.sf, b.rel ? *b.rel : b.sf); c != 0) return c;
  return bytes(a.sf, b.sf);
}

std::strong_ordering case_order(const TestCaseRecord& a, const TestCaseRecord& b) {
  // seq goes first, so the cases of one run stay together; each later field only breaks ties left
  // by those before it.
  if (auto c = a.seq <=> b.seq; c != 0) return c;
  if (auto c = bytes(a.report, b.report); c != 0) return c;
  if (auto c = opt_bytes(a.suite, b.suite); c != 0) return c;
  if (auto c = opt_bytes(a.classname, b.classname); c != 0) return c;
  if (auto c = bytes(a.name, b.name); c != 0) return c;
  if (auto c = opt_bytes(a.file, b.file); c != 0) return c;
  if (auto c = a.line <=> b.line; c != 0) return c;  // an absent optional orders first
  if (auto c = bytes(a.status, b.status); c != 0) return c;
  if (auto c = bytes(a.source, b.source); c != 0) return c;
  if (auto c = opt_bytes(a.message, b.message); c != 0) return c;
  if (auto c = opt_bytes(a.trace, b.trace); c != 0) return c;
  return a.redacted <=> b.redacted;
}

void sort_blame(std::vector<BlameFile>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return blame_order(a, b) < 0; });
}
void sort_lcov(std::vector<LcovFileRecord>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return lcov_order(a, b) < 0; });
}
void sort_cases(std::vector<TestCaseRecord>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return case_order(a, b) < 0; });
}

bool survives_window(std::uint32_t seq, std::uint64_t window, std::uint32_t new_seq) {
  // Exact: seq + window may pass 2^64.
  return static_cast<unsigned __int128>(seq) + window > new_seq;
}

void keep_window(std::vector<TestRun>& runs, std::uint64_t window, std::uint32_t new_seq) {
  keep_if_surviving(runs, window, new_seq);
}
void keep_window(std::vector<TestCaseRecord>& rows, std::uint64_t window, std::uint32_t new_seq) {
  keep_if_surviving(rows, window, new_seq);
}

}  // namespace vesk_code_domain::snapshots

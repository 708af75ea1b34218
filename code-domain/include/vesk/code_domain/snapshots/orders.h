#pragma once
// The orders the snapshot writers sort their rows by, and the run window of
// the test snapshot. Texts compare byte by byte (a proper prefix first), an
// absent value before every present one, numbers by value, false before true.
// Every sort that uses them is stable.
#include <compare>
#include <cstdint>
#include <vector>

#include "vesk/code_domain/snapshots/records.h"

namespace vesk_code_domain::snapshots {

// "blame.jsonl": by p alone.
std::strong_ordering blame_order(const BlameFile& a, const BlameFile& b);
// "lcov.jsonl": by rel when present (else sf), then by sf.
std::strong_ordering lcov_order(const LcovFileRecord& a, const LcovFileRecord& b);
// "cases.jsonl": seq, report, suite, classname, name, file, line, status,
// source, message, trace, redacted; the first difference decides.
std::strong_ordering case_order(const TestCaseRecord& a, const TestCaseRecord& b);

// Stable sorts by those orders.
void sort_blame(std::vector<BlameFile>& rows);
void sort_lcov(std::vector<LcovFileRecord>& rows);
void sort_cases(std::vector<TestCaseRecord>& rows);

// Whether a run (or a case row) numbered `seq` stays in a window of `window`
// runs when run `new_seq` is added: seq + window > new_seq, exactly.
bool survives_window(std::uint32_t seq, std::uint64_t window, std::uint32_t new_seq);

// Keeps, in order, the runs and the case rows that survive.
void keep_window(std::vector<TestRun>& runs, std::uint64_t window, std::uint32_t new_seq);
void keep_window(std::vector<TestCaseRecord>& rows, std::uint64_t window, std::uint32_t new_seq);

}  // namespace vesk_code_domain::snapshots

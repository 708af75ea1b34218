#pragma once
// Diagnostics on standard error and the once-per-process debug switches.
//
// Every diagnostic is one whole line written with a single write call under a
// process-wide lock, so lines from worker threads never interleave. Callers
// format the text themselves (fmt::format) and pass it here; the header stays
// free of fmt.
#include <optional>
#include <string>
#include <string_view>

namespace vesk_core::diag {

// Writes `line` to standard error as one line: a trailing '\n' is added when
// missing; embedded newlines are kept as written. Never throws; a failed write
// is ignored (there is nowhere to report it).
void diag_line(std::string_view line) noexcept;

// The raw value of an environment variable, read at its first request in the
// process and kept for the life of the process (thread-safe). nullopt when the
// variable is not set. The value is returned as raw bytes, unchecked.
const std::optional<std::string>& env_once(std::string_view var);

// How a debug switch decides that it is on.
enum class SwitchRule {
  // On exactly when the value is the single character "1".
  ExactlyOne,
  // On when the variable is set, is valid UTF-8, is not empty and is not
  // exactly "0".
  NonEmptyNotZero,
};

// Whether the debug switch `var` (the full variable name, e.g.
// "VESK_ALGO_DEBUG") is on under `rule`. The variable is read once per process
// (through env_once); later calls return the kept answer.
bool debug_switch(std::string_view var, SwitchRule rule);

}  // namespace vesk_core::diag

#pragma once
// Small UTF-8 building blocks shared by the text handling of every component.
#include <cstddef>
#include <string>

namespace vesk_core::utf8 {

// Appends the UTF-8 form of one code point. No check is made: callers pass
// scalar values (a lone surrogate would be written as its three bytes).
void append(std::string& out, char32_t cp);

// The byte length of the sequence that `lead` starts: 2, 3 or 4 for the
// multi-byte lead forms, 1 for ASCII and for any byte that starts no sequence
// (a continuation byte or 0xF8..0xFF), so a scan always moves forward.
std::size_t seq_len(unsigned char lead);

}  // namespace vesk_core::utf8

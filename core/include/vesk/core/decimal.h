#pragma once
// The engine's decimal display of a number in messages, query texts and marker
// lines: the shortest digits that read back to the same double, never an
// exponent, no ".0" on whole values ("1", "0.5", "-0"); NaN, inf and -inf.
#include <string>

namespace vesk_core {

std::string plain_decimal(double v);

}  // namespace vesk_core

/*
 * Writes a double as plain decimal text without an exponent: fmt's shortest round-trip text is
 * used directly when it has none, otherwise its digits are kept and the point is moved by editing
 * the string, so nothing is rounded again.
 */
#include "vesk/core/decimal.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace vesk_core {

std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", v);
  const std::size_t e = s.find_first_of("eE");
  if (e == std::string::npos) {
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }
  // stol takes the exponent's sign too, as in "e-07" or "e+20".
  const long exponent = std::stol(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  const std::size_t dot = mantissa.find('.');
  const long int_len = static_cast<long>(dot == std::string::npos ? mantissa.size() : dot);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // 1.5e-07 has digits "15" and point 1 - 7 = -6, giving "0.", six zeros, "15"; 1e+20 has point
  // 21, so twenty zeros follow the "1".
  const long point = int_len + exponent;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<long>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point - static_cast<long>(digits.size())), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

}  // namespace vesk_core

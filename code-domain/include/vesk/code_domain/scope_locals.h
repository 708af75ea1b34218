#pragma once
// The locals and parameters of a file's scopes, by the bytes each scope
// spans: a parser declares each name in the scope the language gives it (a
// block, a function with its parameters, a lambda, a comprehension) as it
// walks, then asks, for a bare call, whether a scope around the call declares
// its name. Such a name holds the value called, so the lookup stops there and
// the call binds no function of the module, package or imports.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/local_module_index.h"

namespace vesk_code_domain {

class ScopeLocals {
 public:
  // At most this many scopes are kept per name: past them a name is read as
  // declared nowhere more (a bound on what a hostile file can make us hold).
  static constexpr std::size_t MAX_SCOPES_PER_NAME = 4096;

  // `name` is declared in the scope spanning bytes [start, end).
  void declare(std::string_view name, std::uint32_t start, std::uint32_t end);
  // Whether a scope holding byte `at` declares `name`.
  bool declares(std::string_view name, std::uint32_t at) const;
  bool empty() const { return by_name_.empty(); }

 private:
  struct Span {
    std::uint32_t start = 0, end = 0;
  };
  std::unordered_map<std::string, std::vector<Span>, TextHash, std::equal_to<>> by_name_;
};

}  // namespace vesk_code_domain

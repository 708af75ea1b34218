/*
 * Reads JSON text into documents and takes range-checked integers out of them. The lenient reader
 * uses the library's own parser, while the strict one feeds parse events to `StrictSax`, which
 * builds the tree itself and stops at the first event it refuses. Failures, exceptions included,
 * come back as an empty optional.
 */
#include "json_read.h"

#include <string>
#include <vector>

namespace vesk_code_domain::json_read {

namespace {

// Nesting deeper than this is not a cell payload this system writes.
constexpr std::size_t kMaxDepth = 256;

using json = nlohmann::json;

// Builds the document like the library's own DOM parser, but refuses repeated
// keys and excessive depth.
class StrictSax : public nlohmann::json_sax<json> {
 public:
  json result;
  bool bad = false;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fail(); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    // Checked when the key arrives, before its value is parsed, because `emplace` would otherwise
    // quietly keep the first value.
    json* obj = stack_.back();
    if (obj->contains(k)) return fail();
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  // The open containers, outermost first, pointing into `result`. An array may move its elements
  // when it grows, but a child container is closed and popped before its next sibling is added, so
  // no pointer held here goes stale.
  std::vector<json*> stack_;
  // One slot is enough: a nested container uses up its key in `place` before its own keys arrive.
  std::string pending_key_;
  bool have_root_ = false;

  bool fail() {
    bad = true;
    return false;
  }
  json* place(json v) {
    if (stack_.empty()) {
      result = std::move(v);
      have_root_ = true;
      return &result;
    }
    json* top = stack_.back();
    if (top->is_object()) {
      auto [it, inserted] = top->get_ref<json::object_t&>().emplace(std::move(pending_key_), std::move(v));
      return &it->second;
    }
    auto& arr = top->get_ref<json::array_t&>();
    arr.push_back(std::move(v));
    return &arr.back();
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    // The root counts as the first level, so 256 open containers are accepted and the next one is
    // refused.
    if (stack_.size() >= kMaxDepth) return fail();
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

std::optional<json> parse_lenient(std::string_view text) {
  try {
    json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<json> parse_strict(std::string_view text) {
  StrictSax sax;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok || sax.bad) return std::nullopt;
  return std::move(sax.result);
}

std::optional<std::int64_t> as_int(const json& v) {
  // Tested first because the library's `is_number_integer` is also true for unsigned values;
  // 9223372036854775808 would otherwise turn negative instead of giving none.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_uint(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Reached only by signed values: -1 gives none, while a non-negative number stored as signed is
  // accepted.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

}  // namespace vesk_code_domain::json_read

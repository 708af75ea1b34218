#pragma once
// Calls and references in the parse cache's and the build memo's records (see
// codec_fields.h): how each names its callee (a variant of five records) and
// the call or reference around it.
#include <tuple>

#include "cache/codec_fields.h"
#include "vesk/code_domain/file_parse.h"

namespace vesk_engine::cache::codec {
namespace {

namespace cq = vesk_code_domain::call_qualifier;

template <>
struct Layout<cq::Bare> {
  static constexpr auto fields = std::tuple(&cq::Bare::name);
};
template <>
struct Layout<cq::SelfMethod> {
  static constexpr auto fields = std::tuple(&cq::SelfMethod::name);
};
template <>
struct Layout<cq::SuperMethod> {
  static constexpr auto fields = std::tuple(&cq::SuperMethod::name);
};
template <>
struct Layout<cq::Attribute> {
  static constexpr auto fields = std::tuple(&cq::Attribute::base, &cq::Attribute::name);
};
template <>
struct Layout<cq::ComplexReceiver> {
  static constexpr auto fields = std::tuple(&cq::ComplexReceiver::receiver, &cq::ComplexReceiver::name);
};

template <>
struct Layout<vesk_code_domain::CallSite> {
  using C = vesk_code_domain::CallSite;
  static constexpr auto fields = std::tuple(&C::from, &C::qualifier, &C::line, &C::labels, &C::local);
};

template <>
struct Layout<vesk_code_domain::UnresolvedRef> {
  using U = vesk_code_domain::UnresolvedRef;
  static constexpr auto fields = std::tuple(&U::from, &U::from_module, &U::qualifier, &U::category, &U::line);
};

}  // namespace
}  // namespace vesk_engine::cache::codec

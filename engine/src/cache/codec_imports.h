#pragma once
// Imports and exports in the parse cache's records (see codec_fields.h): an
// import names what it imports as a variant of two records, a module or a
// symbol of one.
#include <tuple>

#include "cache/codec_fields.h"
#include "vesk/code_domain/file_parse.h"

namespace vesk_engine::cache::codec {
namespace {

namespace it = vesk_code_domain::import_target;

template <>
struct Layout<it::Module> {
  static constexpr auto fields = std::tuple(&it::Module::path, &it::Module::alias);
};
template <>
struct Layout<it::Symbol> {
  static constexpr auto fields = std::tuple(&it::Symbol::module, &it::Symbol::name, &it::Symbol::alias,
                                            &it::Symbol::level);
};

template <>
struct Layout<vesk_code_domain::ImportStmt> {
  using I = vesk_code_domain::ImportStmt;
  static constexpr auto fields = std::tuple(&I::from_module, &I::target, &I::line, &I::outside, &I::testable,
                                            &I::scope, &I::hidden);
};

template <>
struct Layout<vesk_code_domain::ExportStmt> {
  using X = vesk_code_domain::ExportStmt;
  static constexpr auto fields = std::tuple(&X::from_module, &X::name, &X::local, &X::source, &X::line);
};

}  // namespace
}  // namespace vesk_engine::cache::codec

#pragma once
// A cached parse's record (see codec_fields.h): the parse's parts in stored
// order, each after its family's field list.
#include <tuple>

#include "cache/codec_calls.h"
#include "cache/codec_cells.h"
#include "cache/codec_fields.h"
#include "cache/codec_imports.h"
#include "cache/codec_nav.h"
#include "vesk/code_domain/file_parse.h"

namespace vesk_engine::cache::codec {
namespace {

template <>
struct Layout<vesk_code_domain::FileParse> {
  using P = vesk_code_domain::FileParse;
  static constexpr auto fields = std::tuple(&P::nodes, &P::edges, &P::imports, &P::calls, &P::unresolved, &P::nav,
                                            &P::properties, &P::first_error_row, &P::exports,
                                            &P::unread_calls);
};

}  // namespace
}  // namespace vesk_engine::cache::codec

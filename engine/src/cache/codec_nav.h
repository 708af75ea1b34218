/*
 * Fixes how the navigation index stands in bytes by listing each record's member pointers in byte
 * order; nothing here runs by itself. Wire in codec_fields.h turns each list into writer, reader,
 * scanner and size bounds. Control starts at the CodeNav list, passes through its maps in turn,
 * and from the facts map reaches a variant that puts an index and then the chosen record's own
 * list. Reordering a list therefore changes the stored format.
 */
#pragma once
// The navigation index in the parse cache's and the build memo's records (see
// codec_fields.h): ten maps keyed by node id, written in ascending id order,
// and the typed facts of a node, a variant of twenty-six records, two of them
// holding where a router's path prefix comes from (a variant of three).
#include <tuple>

#include "cache/codec_fields.h"
#include "vesk/code_domain/code_nav.h"

namespace vesk_engine::cache::codec {
namespace {

namespace mt = vesk_code_domain::mount;
namespace nf = vesk_code_domain::nav_fact;

// The mount records carry no tag of their own: the variant's 32-bit index, written before the
// fields, tells the reader which list to follow.
template <>
struct Layout<mt::Prefix> {
  static constexpr auto fields = std::tuple(&mt::Prefix::prefix);
};
template <>
struct Layout<mt::Param> {
  static constexpr auto fields = std::tuple(&mt::Param::fn_qname, &mt::Param::index, &mt::Param::suffix);
};
template <>
struct Layout<mt::Field> {
  static constexpr auto fields = std::tuple(&mt::Field::owner, &mt::Field::field, &mt::Field::suffix);
};

// A fact's index comes from the variant's declaration, so these specialisations may stand in any
// order, but reordering the variant's alternatives changes the bytes. Wire for a variant takes
// only types that satisfy Record, so an alternative without a Layout stops the build.
template <>
struct Layout<nf::DeclaresFn> {
  static constexpr auto fields = std::tuple(&nf::DeclaresFn::ns, &nf::DeclaresFn::name);
};
template <>
struct Layout<nf::UsingNamespace> {
  static constexpr auto fields = std::tuple(&nf::UsingNamespace::within, &nf::UsingNamespace::ns);
};
template <>
struct Layout<nf::UsingName> {
  static constexpr auto fields = std::tuple(&nf::UsingName::within, &nf::UsingName::ns, &nf::UsingName::name);
};
template <>
struct Layout<nf::MountArg> {
  // The mount is itself a variant, so two indexes nest here: the fact's own before line, and the
  // mount's after arg.
  static constexpr auto fields =
      std::tuple(&nf::MountArg::line, &nf::MountArg::callee, &nf::MountArg::arg, &nf::MountArg::mount);
};
template <>
struct Layout<nf::FieldMount> {
  static constexpr auto fields = std::tuple(&nf::FieldMount::owner, &nf::FieldMount::field, &nf::FieldMount::mount);
};
template <>
struct Layout<nf::StaticFn> {
  static constexpr auto fields = std::tuple(&nf::StaticFn::name);
};
template <>
struct Layout<nf::ClientHost> {
  static constexpr auto fields = std::tuple(&nf::ClientHost::via, &nf::ClientHost::host, &nf::ClientHost::line);
};
template <>
struct Layout<nf::ClientBase> {
  static constexpr auto fields = std::tuple(&nf::ClientBase::via, &nf::ClientBase::expr, &nf::ClientBase::line);
};
template <>
struct Layout<nf::ValueLiteral> {
  static constexpr auto fields = std::tuple(&nf::ValueLiteral::name, &nf::ValueLiteral::value);
};
template <>
struct Layout<nf::AbstractMethod> {
  // An empty list still satisfies Record and takes 0 bytes, so this fact is its 4-byte index
  // alone. That makes 4 the least size of the facts variant: a list claiming 100 facts is checked
  // against 400 bytes.
  static constexpr auto fields = std::tuple();
};
template <>
struct Layout<nf::UrlPrefix> {
  static constexpr auto fields = std::tuple(&nf::UrlPrefix::name);
};
template <>
struct Layout<nf::TypeAlias> {
  static constexpr auto fields = std::tuple(&nf::TypeAlias::name, &nf::TypeAlias::shape);
};
template <>
struct Layout<nf::Package> {
  static constexpr auto fields = std::tuple(&nf::Package::name);
};
template <>
struct Layout<nf::Parameters> {
  static constexpr auto fields = std::tuple(&nf::Parameters::labels, &nf::Parameters::kinds, &nf::Parameters::file,
                                            &nf::Parameters::file_only);
};
template <>
struct Layout<nf::RouterRoute> {
  static constexpr auto fields = std::tuple(&nf::RouterRoute::module, &nf::RouterRoute::router);
};
template <>
struct Layout<nf::RouterMount> {
  static constexpr auto fields =
      std::tuple(&nf::RouterMount::router, &nf::RouterMount::mounted, &nf::RouterMount::prefix,
                 &nf::RouterMount::router_prefix, &nf::RouterMount::written, &nf::RouterMount::keys);
};
template <>
struct Layout<nf::ParamRoute> {
  static constexpr auto fields = std::tuple(&nf::ParamRoute::name, &nf::ParamRoute::arg);
};
template <>
struct Layout<nf::PassesRouter> {
  static constexpr auto fields = std::tuple(&nf::PassesRouter::spec, &nf::PassesRouter::name, &nf::PassesRouter::arg,
                                            &nf::PassesRouter::via, &nf::PassesRouter::via_arg);
};
template <>
struct Layout<nf::RouteHandler> {
  static constexpr auto fields = std::tuple(&nf::RouteHandler::at);
};
template <>
struct Layout<nf::UrlPattern> {
  static constexpr auto fields = std::tuple(&nf::UrlPattern::module);
};
template <>
struct Layout<nf::UrlInclude> {
  static constexpr auto fields = std::tuple(&nf::UrlInclude::target, &nf::UrlInclude::prefix, &nf::UrlInclude::named);
};
template <>
struct Layout<nf::AgentMember> {
  static constexpr auto fields = std::tuple(&nf::AgentMember::name, &nf::AgentMember::global);
};
template <>
struct Layout<nf::PathHoles> {
  static constexpr auto fields = std::tuple(&nf::PathHoles::written, &nf::PathHoles::keys);
};

template <>
struct Layout<nf::ControllerRoute> {
  static constexpr auto fields =
      std::tuple(&nf::ControllerRoute::pattern, &nf::ControllerRoute::controller, &nf::ControllerRoute::action);
};
template <>
struct Layout<nf::Script> {
  // No bytes follow the index here either; that number alone tells this fact from an
  // AbstractMethod.
  static constexpr auto fields = std::tuple();
};

template <>
struct Layout<nf::TypeParameters> {
  static constexpr auto fields = std::tuple(&nf::TypeParameters::count);
};

template <>
struct Layout<vesk_code_domain::CodeNav> {
  using N = vesk_code_domain::CodeNav;
  // Each map starts with a 64-bit count, so an empty index takes 10 * 8 = 80 bytes. A member of
  // CodeNav left off this list would still compile, but would be neither written nor read, and
  // would come back as its default constructor made it.
  static constexpr auto fields = std::tuple(&N::names, &N::qnames, &N::kinds, &N::parents, &N::children,
                                            &N::field_types, &N::local_types, &N::facts, &N::return_types,
                                            &N::method_sigs);
};

}  // namespace
}  // namespace vesk_engine::cache::codec

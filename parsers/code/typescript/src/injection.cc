// Dependency injection: constructor parameters of injectable classes, fields
// initialised by inject(Type), and repositories injected with @InjectRepository.
#include <algorithm>
#include <array>

#include "internal.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_typescript {

namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_code_domain::di_stats::DiShape;

namespace {

// The array size is deduced, so one helper serves decorator lists of different lengths. An empty
// `names` gives false.
template <std::size_t N>
bool any_of_names(const std::vector<std::string>& names, const std::array<std::string_view, N>& wanted) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
  });
}

// Tested before the injectable list, so a class carrying decorators from both lists is counted as
// TsNestCtor.
constexpr std::array<std::string_view, 3> NEST_CLASS_DECORATORS = {"Resolver", "WebSocketGateway", "Controller"};
constexpr std::array<std::string_view, 4> INJECTABLE_CLASS_DECORATORS = {"Injectable", "Component", "Directive",
                                                                         "Pipe"};
// One of these on a single parameter is enough to treat the whole constructor as injected, even
// when the class has no known decorator.
constexpr std::array<std::string_view, 5> INJECT_PARAM_DECORATORS = {"Inject", "Self", "Host", "Optional",
                                                                     "SkipSelf"};

bool has_inject_param_decorator(TSNode params, std::string_view source) {
  for (TSNode p : named_children(params)) {
    for (TSNode d : children_by_field(p, "decorator")) {
      if (!is(d, "decorator")) continue;
      auto name = decorator_name(d, source);
      if (name && std::find(INJECT_PARAM_DECORATORS.begin(), INJECT_PARAM_DECORATORS.end(), *name) !=
                      INJECT_PARAM_DECORATORS.end())
        return true;
    }
  }
  return false;
}

}  // namespace

void collect_inject_repository(TSNode node, std::string_view source, NodeId owner, Acc& acc) {
  // Without the ORM import flag, a decorator that merely shares the name InjectRepository must not
  // create data access.
  if (!acc.typeorm.orm_import) return;
  if (TSNode type = field(node, "type"); present(type)) {
    auto t = annotated_class_type(type, source);
    // A field or parameter annotated as MongoRepository records no access, whatever model its
    // decorator names.
    if (t && *t == "MongoRepository") return;
  }
  for (TSNode d : named_children(node)) {
    // decorator_name may give no name; an empty optional differs from the string, so such a
    // decorator is skipped as well.
    if (!is(d, "decorator") || decorator_name(d, source) != "InjectRepository") continue;
    const auto kids = named_children(d);
    // `@InjectRepository` written without parentheses carries no model argument.
    if (kids.empty() || !is(kids.front(), "call_expression")) continue;
    TSNode call = kids.front();
    TSNode args = field(call, "arguments");
    if (!present(args)) continue;
    if (auto model = typeorm_model_arg(args, source)) emit_typeorm_access(*model, owner, acc);
  }
}

// Records a candidate rather than an edge: the callee's name is stored as written and not compared
// with "inject" here, so any call of a plain identifier on a class-like name gets through.
void inject_candidate_step(TSNode call, std::optional<std::string_view> field_name, bool typed, NodeId class_id,
                           NodeId module_id, std::string_view source, Acc& acc) {
  TSNode callee = call_callee(call);
  TSNode args = field(call, "arguments");
  if (!is(callee, "identifier") || !present(args)) return;
  TSNode first = first_named_non_comment(args);
  // A string, an arrow function or an object literal as first argument names no type, so no
  // candidate is made.
  if (!is(first, "member_expression") && !is(first, "identifier")) return;
  auto argument = heritage_type_name(first, source);
  // `undefined` can pass for a name but stands for no class.
  if (!argument || *argument == "undefined") return;

  std::optional<std::pair<std::string, std::string>> field_type;
  // An annotated field already has its type. Otherwise the type argument wins over the call's
  // argument: `store = inject<Store>(TOKEN)` types store as Store, and `store = inject(Store)`
  // does the same from the argument. A type argument that names no class leaves the field untyped,
  // with no fallback to the argument.
  if (field_name && !typed) {
    if (TSNode targs = field(call, "type_arguments"); present(targs)) {
      const auto types = named_children(targs);
      if (!types.empty()) {
        if (auto cls = class_type_name(types.front(), source))
          field_type.emplace(std::string(*field_name), std::move(*cls));
      }
    } else {
      // Copied, not moved, because the candidate below still needs the argument.
      field_type.emplace(std::string(*field_name), *argument);
    }
  }
  acc.injects.push_back(InjectFnCandidate{std::string(text(callee, source)), std::move(*argument),
                                          std::move(field_type), class_id, module_id, start_row(call)});
}

void constructor_injection_step(TSNode cls, std::optional<TSNode> ctor, NodeId class_id, NodeId module_id,
                                std::string_view source, Acc& acc) {
  if (!ctor) return;
  TSNode params = field(*ctor, "parameters");
  if (!present(params)) return;

  std::vector<std::string> names;
  for (TSNode d : class_decorators(cls))
    if (auto n = decorator_name(d, source)) names.push_back(std::move(*n));
  DiShape shape;
  // The shape only feeds the statistics; both shapes produce the same INJECTS references. The
  // parameters are scanned for decorators only when no class decorator has settled the matter.
  if (any_of_names(names, NEST_CLASS_DECORATORS)) {
    shape = DiShape::TsNestCtor;
  } else if (any_of_names(names, INJECTABLE_CLASS_DECORATORS) || has_inject_param_decorator(params, source)) {
    shape = DiShape::TsCtor;
  } else {
    // In an undecorated class, constructor parameters are ordinary arguments, so nothing is
    // recorded.
    return;
  }

  for (TSNode p : named_children(params)) {
    if (!is(p, "required_parameter") && !is(p, "optional_parameter")) continue;
    TSNode annotation = field(p, "type");
    if (!present(annotation)) continue;
    const auto kids = named_children(annotation);
    // A built-in type such as `string` cannot be a class: `constructor(users: UserService,
    // @Inject(KEY) key: string)` yields one reference, to UserService.
    if (kids.empty() || is(kids.front(), "predefined_type")) continue;
    auto name = heritage_type_name(kids.front(), source);
    if (!name) continue;
    // The type is known only by its bare name at this point, so it is queued as unresolved, citing
    // the parameter's own row rather than the constructor's.
    acc.unresolved.push_back({class_id, module_id, cq::Bare{std::move(*name)}, ec::INJECTS, start_row(p)});
    // Counted once per reference, so a constructor with three usable parameters adds three.
    vesk_code_domain::di_stats::record(shape);
  }
}

}  // namespace vesk_parser_typescript

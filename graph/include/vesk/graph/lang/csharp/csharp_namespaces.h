#pragma once
// C# namespaces: a type belongs to the namespace it is declared in, whatever
// file or folder holds it, and a name a file uses is looked up as the
// compiler does: in the namespace around the use, then in each namespace
// enclosing that one (a file in `namespace A.B.C` sees the types of A.B.C,
// A.B, A and of no namespace), then through the file's using directives
// (`using A.B;` the types of A.B, `using static A.B.Helpers;` the static
// members of Helpers, `using Store = A.B.OrderStore;` the one type). The
// first place holding the name decides; two types of the name there (two
// namespaces a file uses both declaring it) bind nothing.
//
// The index serves the call hook of the C# build, and the check every bound
// call of it passes: `new OrderService()`,
// `OrderService.Create()`, a call on a field or parameter whose stated type
// is named so, and a bare call of a `using static` type's method, bound by
// the rules "same_namespace" (the namespace around the use or one enclosing
// it), "using_namespace", "using_static" and "using_alias".
//
// A generic type is known by its name and arity: `Repo<T>` is "Repo<>", and
// `new Repo<int>()` (a site named "Repo<>") finds it where `new Repo()` does
// not, as in C#, where the two are different types.
//
// Each project compiles apart: where projects of the repository declare one
// type each (copies whose qualified names carry their project's owner tag,
// `Shop::Core::Greeter @src/Core`), a use in one of them finds its own
// project's copy, and a use in any other project finds none.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/types.h"

namespace vesk_graph::csharp {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_core::NodeId;

// Whether a C# call may bind to `target`: a namespace is never called, and a
// type made with `new` (a bare site, "Repo<>" for a generic one) only by a
// declaration of the arity it states. The admission of every rule of the C#
// build, the shared ones included.
bool admits_call(const RepoGraph& graph, const CallSite& site, NodeId target);

class CsharpNamespaces {
 public:
  // Reads the graph's namespaces (PACKAGE nodes, each file's Package facts),
  // the types declared directly in them, and each file's using directives
  // (`imports`) and aliases (its TypeAlias facts). `owners`: the "/"-separated
  // folders of the repository's projects, each owning the files below it.
  CsharpNamespaces(const RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                   std::span<const std::string> owners = {});

  bool empty() const { return types_.empty(); }

  // The call hook: a site the shared rules left, bound as above.
  std::optional<calls::HookHit> resolve(const RepoGraph& graph, const CallSite& site);

  // admits_call; a type copied into several projects (or a member of one)
  // only as the copy the caller's project sees; and a call on a receiver
  // whose type the code states (a field, parameter or local of type T,
  // `new T().M()`) only to a method of the type T names where the call
  // stands, as the hook finds it, never to a type of that name elsewhere in
  // the repository.
  bool admits(const RepoGraph& graph, const CallSite& site, NodeId target);

  // "[csharp-namespaces] same_namespace={} using_namespace={} using_static={} using_alias={}",
  // none while all are zero.
  std::optional<std::string> marker() const;

 private:
  static constexpr std::uint32_t NO_OWNER = UINT32_MAX;
  struct Declared {
    NodeId node;
    std::uint32_t owner = NO_OWNER;  // the project holding its file
  };
  // The declarations of one key: one node (partial ones merge), or several,
  // which only a project holding exactly one of them tells apart.
  struct Entry {
    std::vector<Declared> all;
  };
  // What a file's using directives name, "::"-joined.
  struct Usings {
    std::vector<std::string> namespaces;                    // using A.B;
    std::vector<NodeId> statics;                            // using static A.B.Helpers;
    std::vector<std::pair<std::string, std::string>> aliases;  // using X = A.B.T; (X, A::B::T)
  };
  enum Rule : std::uint8_t { SameNamespace, UsingNamespace, UsingStatic, UsingAlias, RULES };
  struct Found {
    NodeId node;
    Rule rule;
  };

  // The type `name` as the code around `from` (a file `home`) sees it; none
  // when no place holds it or the first place holding it holds two.
  std::optional<Found> type_named(const RepoGraph& graph, NodeId home, NodeId from, std::string_view name);
  // The type of full name `qname` ("::"-joined), or none.
  const Entry* full(std::string_view qname) const;
  // The declaration a file of project `owner` sees among the entry's.
  static std::optional<NodeId> pick(const Entry& entry, std::uint32_t owner);
  // The project owning the file `module` (NO_OWNER for none).
  std::uint32_t owner_of(const RepoGraph& graph, NodeId module);
  // The namespace around `from` ("" for none).
  std::string_view namespace_of(const RepoGraph& graph, NodeId home, NodeId from) const;

  std::unordered_map<std::string, Entry> types_;                // "ns::Name" (or "Name", "ns::Name<>") -> type
  std::unordered_map<NodeId, std::vector<std::string>> declared_;  // module -> namespaces it declares
  std::unordered_map<NodeId, Usings> usings_;                    // module -> its usings
  std::unordered_map<std::string, bool> namespaces_;             // every namespace and its leading parts
  std::unordered_map<NodeId, std::vector<std::string>> nested_;  // type -> names of the types nested in it
  std::vector<std::string> owners_;                              // the projects' folders, "::"-joined
  std::unordered_map<NodeId, std::uint32_t> module_owners_;      // file -> its project, once asked
  std::unordered_map<NodeId, const Entry*> entry_of_;            // declaration -> its key's entry
  mutable std::string key_;                                      // reused between lookups
  calls::EnclosingHome homes_;
  std::uint64_t bound_[RULES] = {};
};

}  // namespace vesk_graph::csharp

#pragma once
// Java and Kotlin packages: a file's `package` line puts its top-level
// declarations into that package, whatever folder holds the file (a Gradle
// module's src/main/java, src/main/kotlin, or none). The index reads every
// file's Package fact and the declarations directly under its module, so that
//  - an import by full name (`import com.x.b.domain.Currency`) binds the
//    declaration of the package it names, even where another package holds
//    one of the same short name;
//  - a name a file uses without importing it binds, as the compilers do, to a
//    declaration of the file's own package in another file (rule
//    "same_package"): a name the file declares, or imports by name, wins, and
//    two files of the package declaring the name bind nothing;
//  - a class nested in a class is in scope by its simple name in the class
//    around it (and the classes around that), before the file's names;
//  - a class and a function of one name in one package (Kotlin's
//    `class Context(…)` beside `fun Context(…)`) are both what the name
//    means: an import of it binds both, and a call reaches the one whose
//    parameters its arguments fit, or both when both or neither fit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/types.h"

namespace vesk_graph::jvm {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_core::NodeId;

class JvmPackages {
 public:
  // Reads the graph's Package facts and module children, and the names each
  // file's single-name imports bring in (bound or not: an import of an
  // outside class still hides the package's class of that name).
  JvmPackages(const RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports);

  bool empty() const { return packages_.empty(); }
  // Whether the module's file declares a package (the default one included).
  bool declares(NodeId module) const { return packages_.contains(module); }
  // The declaration named `name` directly in package `pkg` ("::"-joined): a
  // type, an object, a top-level function or property. None when no file of
  // the package declares one, or two files do.
  std::optional<NodeId> member(std::string_view pkg, std::string_view name) const;
  // The class and the functions of one name in package `pkg`, the class
  // first; none unless the package declares both.
  const std::vector<NodeId>* pair(std::string_view pkg, std::string_view name) const;
  // The class and the functions `node` is one of, or none.
  const std::vector<NodeId>* pair_of(NodeId node) const;

  // Whether the shared rules may bind the site to `target`: not to a name a
  // nested class of a class around the caller hides, nor to one of a class
  // and function pair, which the hook decides between.
  bool admits(const RepoGraph& graph, const CallSite& site, NodeId target);
  // Whether the admission has anything to refuse.
  bool scoped() const { return !nested_.empty() || !pair_of_.empty(); }

  // The call hook: a bare call, a call on a type or object named bare, or on
  // a value whose stated type is named bare, that the shared rules left, bound
  // to a declaration of the caller's own package.
  std::optional<calls::HookHit> resolve(const RepoGraph& graph, const CallSite& site);

  // Imports the binder bound through the index, for the tally line.
  std::uint64_t imports_bound = 0;
  // "[jvm-packages] imports by full name bound={} same-package calls bound={}",
  // none while both are zero.
  std::optional<std::string> marker() const;

 private:
  // A declaration of the package's; `node` is meaningless when two files declare the name.
  struct Entry {
    NodeId node;
    bool ambiguous = false;
  };
  // The type named `name` from the caller's package, unless the caller's file
  // imports that name or declares it.
  std::optional<NodeId> package_type(const RepoGraph& graph, NodeId home, const std::string& pkg,
                                     std::string_view name);
  bool imported(NodeId module, std::string_view name) const;
  // The class named `name` nested in a class around `from` (the nearest
  // first), or none.
  std::optional<NodeId> nested_type(const RepoGraph& graph, NodeId from, std::string_view name);
  // What a bare call of `name` from the file `home` of package `pkg` means
  // when it is a class and function pair: the members the call's arguments
  // fit (only the class for `new`, which has no arguments kept). None when
  // the name is no pair there, or when the arguments fit neither.
  std::optional<std::vector<NodeId>> pair_called(const RepoGraph& graph, const CallSite& site, NodeId home,
                                                 const std::string& pkg, std::string_view name) const;
  // What the hook answers for the site: the admission lets exactly that pass.
  void decide(const CallSite& site, std::vector<NodeId> nodes) {
    decided_site_ = &site;
    decided_ = std::move(nodes);
  }

  std::unordered_map<NodeId, std::string> packages_;                       // module -> its package
  std::unordered_map<std::string, Entry> members_;                         // "pkg::name" -> declaration
  std::unordered_map<NodeId, std::unordered_set<std::string>> imported_;  // module -> names imported by name
  std::unordered_map<std::string, std::vector<NodeId>> pairs_;             // "pkg::name" -> class, functions
  std::unordered_map<NodeId, const std::vector<NodeId>*> pair_of_;         // member -> its pair
  std::unordered_map<NodeId, std::unordered_map<std::string, NodeId>> nested_;  // class -> nested classes by name
  std::optional<NodeId> chain_from_;                                       // the caller whose classes are below
  std::vector<NodeId> chain_;                                              // its classes, nearest first
  const CallSite* decided_site_ = nullptr;                                 // the site the hook answered last
  std::vector<NodeId> decided_;                                            // and what it answered
  mutable std::string key_;                                                // reused between lookups
  calls::EnclosingHome homes_;
  std::uint64_t calls_bound_ = 0;
};

}  // namespace vesk_graph::jvm

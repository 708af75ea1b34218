#pragma once
// Elixir modules by their full names: `defmodule App.Accounts` (or a
// `defmodule Accounts` inside `defmodule App`) is the module App.Accounts
// wherever its file lies, and code names it by that name or by an alias of
// it. The index lets an alias (`alias App.Accounts`, each module of `alias
// App.{Accounts, Customers}`, `alias App.Accounts, as: Acc`) bind the module
// it names even where another module shares its last name, and binds calls
// through a full name (`App.Accounts.get_user(id)`) or through an alias
// followed by more of the name (`Accounts.User.new()`), rule "full_name".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/types.h"

namespace vesk_graph::elixir {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_core::NodeId;

class ElixirModules {
 public:
  // Reads the graph's modules, and the aliases each file's `alias`, `use`
  // and `import` statements make (an alias stands for a name, whether or
  // not a module has it: `alias App.Billing, as: B` makes `B.Invoice` the
  // module App.Billing.Invoice).
  ElixirModules(const RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports);

  bool empty() const { return modules_.empty(); }
  // The module of that full name ("App.Accounts"); none when no file
  // declares it, or two do.
  std::optional<NodeId> find(std::string_view full) const;

  // The call hook: a remote call through a full name, or an alias and more
  // of the name, bound to the function of the module it names.
  std::optional<calls::HookHit> resolve(const RepoGraph& graph, const CallSite& site);

  // Binds the route handlers left unbound that name a controller module by
  // its full name (`get "/t", TicketController, :index` under `scope "/api",
  // AppWeb`: AppWeb.TicketController.index), with HANDLED_BY edges.
  void bind_handlers(RepoGraph& graph);

  // Aliases the binder bound through the index, for the tally line.
  std::uint64_t aliases_bound = 0;
  // "[elixir-modules] modules={} aliases bound={} full-name calls bound={}",
  // none while nothing was bound.
  std::optional<std::string> marker() const;

 private:
  struct Entry {
    NodeId node;
    bool ambiguous = false;
  };
  std::unordered_map<std::string, Entry> modules_;  // full name -> module
  std::unordered_map<NodeId, std::string> names_;   // module -> its full name
  std::unordered_map<NodeId, std::unordered_map<std::string, std::string>> aliases_;  // file (or test) -> alias -> full name
  calls::EnclosingHome homes_;
  mutable std::string full_;  // reused between lookups
  std::uint64_t calls_bound_ = 0;
  std::uint64_t handlers_bound_ = 0;
};

}  // namespace vesk_graph::elixir

#pragma once
// The name-sharing resolvers: schema types and message types declared alike
// in several repositories ("shared_schema", "message_schema"), process
// launches with the commands they start ("cli"), data entities and data
// sources ("db"), and cron jobs, configuration keys, infrastructure
// resources and package dependencies shared by name ("cron", "config",
// "iac", "package").
#include <string>
#include <string_view>

#include "vesk/graph/cross/frame.h"

namespace vesk_graph::resolvers {

namespace schema {
// Row 7: SHARES_SCHEMA between data-shape types of one name.
class SharedSchemaResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};
// Row 8: SHARES_SCHEMA between MESSAGE_TYPE nodes of one qualified name.
class MessageSchemaResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};
}  // namespace schema

namespace cli {
// A non-empty ASCII word of lower-case letters, digits, "-", ":" and "_"
// that starts with a letter or digit.
bool is_command_word(std::string_view s);
// Row 9: CLI_INVOKES invocation -> command.
class CliInvocationResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};
}  // namespace cli

namespace db {
// 'public.users' -> 'user', '[OrderItems]' -> 'order_item'.
std::string canonical_entity_name(std::string_view name);
// The singular of one lower-case word by suffix rules.
std::string singularise(std::string_view word);
// Row 10: SHARES_DATA_ENTITY and SHARES_DATA_SOURCE.
class DbResolver final : public CrossGraphResolver {
 public:
  void resolve(MergedGraph& graph) override;
};
}  // namespace db

namespace shared_names {
// Rows 11-14: nodes of one kind grouped by exact qualified name, every two
// members of different repositories linked.
class SharedNameResolver final : public CrossGraphResolver {
 public:
  SharedNameResolver(NodeKindId kind, EdgeCategoryId category, bool iac_report = false)
      : kind_(kind), category_(category), iac_report_(iac_report) {}
  void resolve(MergedGraph& graph) override;

 private:
  NodeKindId kind_;
  EdgeCategoryId category_;
  bool iac_report_;
};
SharedNameResolver cron_resolver();
SharedNameResolver config_resolver();
SharedNameResolver iac_resolver();
SharedNameResolver package_resolver();
}  // namespace shared_names

}  // namespace vesk_graph::resolvers

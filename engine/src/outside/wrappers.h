#pragma once
// The wrapper pass of one repository: the declared ([[wrapper]] stanzas of
// the overlay) and inferred wrappers, their call sites found in the files'
// text, and the facts those sites mint into the files' parses (client
// endpoints, queue nodes, data-entity access), each naming its stanza.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outside/wrapper_sites.h"
#include "vesk/code_domain/config.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/ids.h"
#include "vesk/engine/assembly/grafts.h"
#include "vesk/engine/assembly/route.h"

namespace vesk_engine::outside::wrappers {

// A wrapper the inference found: its declaration, where its function is
// defined and how many wrappers deep it forwards (1 for a direct one).
struct InferredWrapper {
  vesk_code_domain::vesk_config::WrapperDecl decl;
  std::string file;
  std::uint32_t line = 0;  // 0-based
  std::uint32_t depth = 1;
};
struct InferredWrappers {
  std::vector<InferredWrapper> wrappers;
  std::uint64_t rejected = 0;      // names turned down
  std::uint64_t unattributed = 0;  // sites not attributed to a function
};

enum class WrapperKind : std::uint8_t { Http, QueueProducer, QueueConsumer, DataEntity };
std::optional<WrapperKind> wrapper_kind(std::string_view text);

struct Stanza {
  vesk_code_domain::vesk_config::WrapperDecl decl;
  bool inferred = false;
  std::uint64_t number = 0;  // declared: 1-based among all [[wrapper]] stanzas as written
  std::string def_file;      // inferred
  std::uint32_t def_line = 0;
  WrapperKind kind = WrapperKind::Http;
  // What a call leaving out the method argument sends: the default every
  // definition of the helper gives that parameter, when they agree.
  std::optional<std::string> default_method;

  vesk_core::Cell origin_cell() const;
  vesk_code_domain::evidence::Evidence evidence(std::string_view file, std::uint32_t line) const;
};

struct Site {
  Read read;
  std::size_t stanza = 0;
  std::size_t offset = 0;
  std::uint64_t column = 0;  // 1-based
  std::uint32_t line = 0;    // 0-based
  bool receiver = false;
};

struct FileSites {
  std::vector<Site> sites;
  std::string language;
  std::size_t file_index = 0;
};

// stanzas, sites, minted, duplicate, skipped_nonliteral, skipped_comment,
// skipped_invalid, http, queue_producer, queue_consumer, data_entity, receiver
using Tally = std::array<std::uint64_t, 12>;
namespace tally {
enum : std::size_t {
  STANZAS,
  SITES,
  MINTED,
  DUPLICATE,
  SKIPPED_NONLITERAL,
  SKIPPED_COMMENT,
  SKIPPED_INVALID,
  HTTP,
  QUEUE_PRODUCER,
  QUEUE_CONSUMER,
  DATA_ENTITY,
  RECEIVER
};
}

struct WrapperPass {
  std::vector<Stanza> stanzas;
  std::vector<FileSites> files;
  Tally declared{};
  Tally inferred{};
  std::uint64_t wrappers = 0, direct = 0, forwarding = 0, shadowed_by_overlay = 0, skipped_ambiguous = 0,
                skipped_unparsed = 0;
  bool has_declared = false;
};

// The lines of the overlay at which validation dropped a [[wrapper]] stanza.
std::vector<std::uint32_t> rejected_wrapper_lines(std::span<const std::string> warnings, std::string_view prefix);

// Finds and reads every site; none when there is no wrapper at all.
std::optional<WrapperPass> scan(const vesk_code_domain::vesk_config::LoadedConfig* config,
                                const InferredWrappers& inferred, std::span<const route::Source> sources,
                                std::vector<std::string>& errors);
// Phase false: HTTP sites; phase true: topics and entities.
void mint(WrapperPass& pass, assembly::grafts::ByLanguage& by_language, std::span<const route::Source> sources,
          vesk_core::RepoId repo, const route::ModuleQnames& plan, std::vector<std::string>& errors, bool topics);
// The "[overlay] wrappers" and "[wrappers] inferred" lines, as printed.
std::vector<std::string> report_lines(const WrapperPass& pass, std::string_view label);
void report(const WrapperPass& pass, std::string_view label);

}  // namespace vesk_engine::outside::wrappers

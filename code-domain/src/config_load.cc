// Loading the overlay file: file access, whole-file outcomes, the version
// gate, line lookup and the small accessors of the records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "config_internal.h"
#include "vesk/code_domain/input_caps.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/lines.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain::vesk_config {
namespace {

// The overlay is a small hand-written file; anything bigger is refused unread.
constexpr std::size_t kMaxOverlayBytes = external_inputs::MAX_OVERLAY_FILE_BYTES;

std::string whole(std::string_view message) { return fmt::format("{}: {}", OVERLAY_FILE, message); }
std::string at_line(std::uint32_t line, std::string_view message) {
  return fmt::format("{}:{}: {}", OVERLAY_FILE, line, message);
}

std::string cannot_read(std::string_view why) { return whole(fmt::format("cannot read: {}", why)); }

std::vector<std::uint64_t> index_lines(std::string_view text) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

// The line that assigns `version`, found by a plain text search that stops at
// the first table header.
std::optional<std::uint32_t> version_line(std::string_view text) {
  std::uint32_t number = 0;
  while (!text.empty()) {
    const std::string_view line = vesk_core::lines::take_line(text);
    ++number;
    const std::string_view rest = unicode_ws::trim_start(line);
    if (rest.empty()) continue;
    if (rest.front() == '[') return std::nullopt;
    if (rest.substr(0, 7) != "version") continue;
    const std::string_view after = unicode_ws::trim_start(rest.substr(7));
    if (!after.empty() && after.front() == '=') return number;
  }
  return std::nullopt;
}

LoadedConfig parse_unchecked(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  LoadedConfig out;
  out.line_starts = index_lines(text);
  auto report = [&](const detail::ReadError& e) {
    std::string message = e.message;
    std::string flat;
    flat.reserve(message.size());
    for (char c : message) {
      if (c == '\n') flat += "; ";
      else flat.push_back(c);
    }
    flat += "; the whole file is ignored";
    out.warnings.push_back(e.offset ? at_line(out.line_of(*e.offset), flat) : whole(flat));
    out.ignored = true;
  };
  if (auto deep = detail::prescan_nesting(text)) {
    report(*deep);
    return out;
  }
  auto read = detail::read_document(text, out.line_starts);
  if (!read) {
    report(read.error());
    return out;
  }
  out.config = std::move(*read);
  out.validate(text);
  return out;
}

}  // namespace

std::string_view origin_name(Origin o) { return o == Origin::human ? "human" : "llm"; }

LoadedConfig failed(std::string message) {
  LoadedConfig out;
  out.warnings.push_back(std::move(message));
  out.ignored = true;
  return out;
}

LoadedConfig parse_str(std::string_view text) {
  try {
    return parse_unchecked(text);
  } catch (const std::bad_alloc&) {
    return failed(whole("out of memory while reading; the whole file is ignored"));
  } catch (const std::exception& e) {
    return failed(whole(fmt::format("{}; the whole file is ignored", e.what())));
  }
}

std::optional<LoadedConfig> load(const std::filesystem::path& repo_root) {
  try {
    // `.vesk` must be a real directory of the repository, never a link.
    // Opened without following a link as a directory, and asked what it is
    // only when that fails (every build loads this: a stat first cost each a
    // system call).
    const std::filesystem::path dir = repo_root / ".vesk";
    struct stat st;
    int dfd;
    do {
      dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (dfd < 0 && errno == EINTR);
    if (dfd < 0) {
      const int open_err = errno;
      if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return failed(cannot_read(std::strerror(errno)));
      }
      if (S_ISLNK(st.st_mode)) return failed(cannot_read(".vesk is a symbolic link"));
      if (!S_ISDIR(st.st_mode)) return failed(cannot_read(std::strerror(ENOTDIR)));
      if (open_err == ENOENT) return std::nullopt;
      return failed(cannot_read(std::strerror(open_err)));
    }
    vesk_core::fs::UniqueFd owned_dir(dfd);
    int fd;
    do {
      fd = ::openat(dfd, "overlay.toml", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT) return std::nullopt;
      if (err == ELOOP) return failed(cannot_read("the file is a symbolic link"));
      return failed(cannot_read(std::strerror(err)));
    }
    vesk_core::fs::UniqueFd file(fd);
    if (::fstat(fd, &st) != 0) return failed(cannot_read(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return failed(cannot_read("not a regular file"));
    auto bytes = vesk_core::fs::read_fd_bounded(fd, kMaxOverlayBytes, OVERLAY_FILE);
    if (!bytes) {
      if (bytes.error().kind == vesk_core::fs::FsError::Kind::TooLarge)
        return failed(cannot_read(fmt::format("larger than {} bytes", kMaxOverlayBytes)));
      return failed(cannot_read(bytes.error().err ? std::strerror(bytes.error().err) : bytes.error().message.c_str()));
    }
    if (!vesk_core::json::is_valid_utf8(*bytes))
      return failed(whole("not valid UTF-8; the whole file is ignored"));
    return parse_str(*bytes);
  } catch (const std::exception& e) {
    return failed(cannot_read(e.what()));
  }
}

void LoadedConfig::validate(std::string_view text) {
  VeskConfig read = std::move(config);
  config = VeskConfig{};
  if (read.version != 1) {
    const std::string message =
        read.version == 0
            ? std::string("`version = 1` is missing; the whole file is ignored")
            : fmt::format("version = {} is not supported (this vesk reads version 1); the whole file is ignored",
                          read.version);
    const auto line = version_line(text);
    warnings.push_back(line ? at_line(*line, message) : whole(message));
    ignored = true;
    return;
  }
  std::vector<std::string> found;
  config = detail::validate_entries(std::move(read), line_starts, found, dropped);
  for (auto& w : found) warnings.push_back(std::move(w));
}

std::uint32_t LoadedConfig::line_of(std::uint64_t offset) const { return detail::line_for(line_starts, offset); }

std::string LoadedConfig::decl_of(std::uint64_t offset) const {
  return fmt::format("{}:{}", OVERLAY_FILE, line_of(offset));
}

std::vector<std::uint32_t> LoadedConfig::dropped_lines(std::string_view section) const {
  std::vector<std::uint32_t> out;
  for (const DroppedStanza& d : dropped)
    if (d.section == section) out.push_back(d.line);
  return out;
}

std::array<std::pair<std::string_view, std::size_t>, 12> LoadedConfig::section_counts() const {
  const VeskConfig& c = config;
  return {{{"walk", c.walk.skip.size() + c.walk.tests.size()},
           {"project", c.project.size()},
           {"entrypoints", c.entrypoints.qnames.size()},
           {"constants", c.constants.size()},
           {"route_prefix", c.route_prefix.size()},
           {"wrapper", c.wrapper.size()},
           {"edge", c.edge.size()},
           {"constraint", c.constraint.size()},
           {"decision", c.decision.size()},
           {"note", c.note.size()},
           {"component", c.component.size()},
           {"layer", c.layer.size()}}};
}

// ---- record queries

std::optional<TestPaths> WalkConfig::tests_matcher() const {
  if (tests.empty()) return std::nullopt;
  gitignore::Builder builder("/");
  for (const std::string& t : tests) (void)builder.add_line(t);
  auto built = builder.build();
  if (!built || built->empty()) return std::nullopt;
  return TestPaths(std::move(*built));
}

bool TestPaths::matches(std::string_view path) const {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string_view v = p;
  while (v.substr(0, 2) == "./") v.remove_prefix(2);
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  if (v.empty()) return false;
  return matcher_.matched_rel_or_any_parents(v, false) == gitignore::Verdict::Ignore;
}

std::string_view ProjectDecl::rel_path() const { return rel_path_of(path); }

std::optional<std::string_view> WrapperDecl::entity_flavor() const {
  static constexpr std::string_view kFlavors[] = {"sql", "nosql", "graph"};
  const std::string_view written = flavor ? std::string_view(*flavor) : std::string_view("nosql");
  for (std::string_view f : kFlavors)
    if (f == written) return f;
  return std::nullopt;
}

std::optional<vesk_core::EdgeCategoryId> EdgeDecl::category_id() const {
  const auto& names = vesk_core::edge_category::NAMES;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == category) return vesk_core::EdgeCategoryId{static_cast<std::uint32_t>(i + 1)};
  return std::nullopt;
}

std::vector<std::string> ComponentDecl::rel_paths() const {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    const std::string_view r = rel_path_of(p);
    out.emplace_back(r.empty() ? std::string_view(".") : r);
  }
  return out;
}

}  // namespace vesk_code_domain::vesk_config

/*
 * Reads Prisma schema text line by line and turns its models into data entity nodes. scan follows
 * brace depth and keeps one open block at a time, handing it to close_block when the depth returns
 * to zero. extract_prisma_models then builds a node, a nav record and an edge from the module for
 * each model found. The database kind comes from the file's own provider or from one passed in,
 * which shared_provider can work out beforehand from a set of files.
 */
#include "vesk/code_extractors/data/prisma.h"

#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::prisma {

bool is_prisma_schema(std::string_view path) {
  // Asked of every path: the suffix turns nearly all away before the last
  // separator is looked for.
  if (!path.ends_with(".prisma")) return false;
  const std::size_t sep = path.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  // The suffix is seven bytes, so a file called just .prisma is turned down. The match is case
  // sensitive.
  return last.size() >= 8 && last.ends_with(".prisma");
}

namespace {

using vesk_core::ascii::is_space;

std::string_view trim(std::string_view s) { return vesk_code_domain::unicode_ws::trim(s); }

enum class BlockKind { Other, Model, Datasource };
// The top-level block being read. Other covers every kind that yields nothing here, and also the
// state between blocks.
struct Block {
  BlockKind kind = BlockKind::Other;
  std::string name;
  std::optional<std::string> map;
};

// The first model of a name wins and later ones are dropped. The reset makes a second call
// harmless, which scan relies on when it closes again on blank lines and at the end of the text.
void close_block(Block& current, std::vector<PrismaModel>& models, std::unordered_set<std::string>& names) {
  if (current.kind == BlockKind::Model && names.insert(current.name).second)
    models.push_back(PrismaModel{current.name, current.map});
  current = Block{};
}

bool model_name_ok(std::string_view n) {
  if (n.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(n[0])) return false;
  for (char c : n)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

// A backslash is dropped and the byte after it kept as it stands, so \" gives a quote and \n gives
// the letter n. A string without its closing quote gives nothing.
std::optional<std::string> first_string(std::string_view text) {
  const std::size_t open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i >= text.size()) return std::nullopt;
      out += text[i];
      continue;
    }
    if (text[i] == '"') return out;
    out += text[i];
  }
  return std::nullopt;
}

PrismaScan scan(std::string_view text) {
  PrismaScan out;
  std::unordered_set<std::string> names;
  std::size_t depth = 0;
  Block current;
  std::size_t pos = 0;
  // The bound includes text.size(), so a last line without a line feed is read too; `last` is what
  // ends the loop there.
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    const bool last = lf == std::string_view::npos;
    if (last) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Code part: up to a // outside strings; braces counted outside strings.
    std::size_t opens = 0, closes = 0, code_end = line.size();
    // Starts anew on each line, so an unclosed quote cannot hide the braces of the lines after it.
    bool in_str = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (in_str) {
        if (c == '\\') ++i;
        else if (c == '"') in_str = false;
        continue;
      }
      if (c == '"') in_str = true;
      else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
        code_end = i;
        break;
      } else if (c == '{') ++opens;
      else if (c == '}') ++closes;
    }
    const std::string_view code = trim(line.substr(0, code_end));
    // A header counts only when its brace is on the same line. Splitting at '{' as well as at
    // spaces makes model User{ give the same two pieces as model User {.
    if (depth == 0 && opens > 0) {
      std::vector<std::string_view> pieces;
      std::size_t i = 0;
      while (i < code.size() && pieces.size() < 2) {
        while (i < code.size() && (is_space(code[i]) || code[i] == '{')) ++i;
        const std::size_t b = i;
        while (i < code.size() && !is_space(code[i]) && code[i] != '{') ++i;
        if (i > b) pieces.push_back(code.substr(b, i - b));
      }
      const std::string_view kw = pieces.empty() ? std::string_view{} : pieces[0];
      const std::string_view name = pieces.size() > 1 ? pieces[1] : std::string_view{};
      if (kw == "datasource") current = Block{BlockKind::Datasource, {}, {}};
      else if (kw == "model" && model_name_ok(name)) current = Block{BlockKind::Model, std::string(name), {}};
      else current = Block{};
    } else if (depth == 1) {
      if (current.kind == BlockKind::Model && !current.map && code.starts_with("@@map")) {
        // The first @@map with a name that is not blank wins; a blank one leaves the field unset
        // for a later line.
        if (auto m = first_string(code.substr(5)); m && !trim(*m).empty()) current.map = std::move(*m);
      } else if (current.kind == BlockKind::Datasource && !out.provider && code.starts_with("provider")) {
        // Eight is the length of provider. Requiring '=' after the spaces turns away longer words
        // that begin the same way.
        std::size_t i = 8;
        while (i < code.size() && is_space(code[i])) ++i;
        if (i < code.size() && code[i] == '=') {
          ++i;
          while (i < code.size() && is_space(code[i])) ++i;
          // A list gives its first string, so ["postgresql", "mysql"] gives postgresql. A call
          // such as env("DB") is not taken, since its string is not a provider name.
          if (i < code.size() && (code[i] == '[' || code[i] == '"')) out.provider = first_string(code.substr(i));
        }
      }
    }
    const std::size_t old = depth;
    depth += opens;
    // Clamped at zero because depth is unsigned: a stray closing brace would otherwise wrap it to
    // a huge value.
    depth = closes >= depth ? 0 : depth - closes;
    if (depth > 8) break;
    // True when the line brings the depth back to zero. For model A { } on one line, 0 + 1 <= 1
    // holds, so the block opened above is closed at once.
    if (old + opens <= closes) close_block(current, out.models, names);
    if (last) break;
  }
  // Records a model still open when the text ends or the depth limit stops the loop.
  close_block(current, out.models, names);
  return out;
}

PrismaSchema extract_prisma_models(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo,
                                   const std::optional<std::string>& shared) {
  PrismaScan s = scan(text);
  PrismaSchema out;
  // Tells whether this file itself gave a readable provider, not merely whether it has a
  // datasource block.
  out.datasource = s.provider.has_value();
  out.provider = s.provider ? s.provider : shared;
  // Everything except mongodb counts as sql, an unknown provider included. The flavor is part of
  // the qualified name, as in data_entity:sql:User, so it changes the node's id as well.
  const std::string_view flavor = out.provider && *out.provider == "mongodb" ? "nosql" : "sql";
  for (const PrismaModel& m : s.models) {
    const std::string qname = fmt::format("data_entity:{}:{}", flavor, m.name);
    const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::DATA_ENTITY, qname);
    vesk_core::Node node{id, repo, vesk_core::Confidence::Strong, {}};
    // The id rests on the model's name; the mapped table name is only attached as a cell.
    if (m.map) {
      node.cells.push_back(vesk_code_domain::data_entity::table_cell(*m.map, "prisma"));
      ++out.mapped;
    }
    out.nodes.push_back(std::move(node));
    out.nav.record(id, m.name, qname, vesk_core::node_kind::DATA_ENTITY, module);
    out.edges.push_back(
        vesk_core::Edge{module, id, vesk_core::edge_category::ACCESSES_DATA, vesk_core::Confidence::Strong, {}});
    ++out.models;
  }
  return out;
}

std::string PrismaSchema::marker(std::string_view path) const {
  // repo means that the provider came from the shared value and not from this file.
  const std::string_view where = datasource ? "here" : (provider ? "repo" : "none");
  return fmt::format("[orm-prisma] models={} mapped={} provider={} datasource={} file={}", models, mapped,
                     provider ? *provider : std::string("-"), where, path);
}

// Schemas without a provider have no say. postgresql, none, postgresql gives postgresql, while
// postgresql and mysql give nothing, since neither can speak for the whole set.
std::optional<std::string> shared_provider(std::span<const std::pair<std::string, std::string>> files) {
  std::optional<std::string> found;
  for (const auto& [path, text] : files) {
    if (!is_prisma_schema(path)) continue;
    auto p = scan(text).provider;
    if (!p) continue;
    if (!found) found = std::move(p);
    else if (*found != *p) return std::nullopt;
  }
  return found;
}

}  // namespace vesk_code_extractors::prisma

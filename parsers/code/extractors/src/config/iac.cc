// Infrastructure resources read line by line from YAML files and Dockerfiles.
#include "vesk/code_extractors/config/iac.h"

#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::iac {

namespace {

namespace uws = vesk_code_domain::unicode_ws;

// One line as views into the scanned text, with raw lacking its line ending. The indent is counted
// in bytes.
struct IacLine {
  std::string_view raw;
  std::size_t indent = 0;
  std::string_view trimmed;
};

std::vector<IacLine> iac_lines(std::string_view text) {
  std::vector<IacLine> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view rest = uws::trim_start(line);
    out.push_back({line, line.size() - rest.size(), uws::trim(line)});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string_view strip_quotes(std::string_view s) {
  s = uws::trim(s);
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

using vesk_code_domain::path_text::ascii_lower;

// Must build the id from the same parts as emit_resource, or edges would point at nodes that do
// not exist.
vesk_core::NodeId infra_id(vesk_core::RepoId repo, std::string_view kind, std::string_view name) {
  return vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::INFRA_RESOURCE,
                                       vesk_code_domain::infra::qname(kind, name));
}

void reference(IacNodes& out, vesk_core::NodeId from, vesk_core::NodeId to) {
  out.edges.push_back({from, to, vesk_core::edge_category::INFRA_REFERENCES, vesk_core::Confidence::Medium, {}});
}

constexpr std::string_view kKinds[] = {"Deployment", "StatefulSet", "DaemonSet", "ReplicaSet", "Job",
                                       "CronJob",    "Service",     "Ingress",   "ConfigMap",  "Secret"};

// Takes one resource from a document: the first known kind, then the first non-empty name below a
// "metadata:" line. Without both, nothing is emitted, not even the images.
void kubernetes_document(std::string_view doc, IacNodes& out, vesk_core::NodeId module, vesk_core::RepoId repo) {
  const std::vector<IacLine> lines = iac_lines(doc);
  std::string_view kind;
  for (const IacLine& l : lines) {
    const std::string_view body = l.raw.substr(l.indent);
    if (l.trimmed.empty() || body.starts_with('-') || body.size() < 5 || !body.starts_with("kind:")) continue;
    const std::string_view value = strip_quotes(body.substr(5));
    // An unknown kind does not end the search, so with "kind: List" on top the kind of a listed
    // item can still be found. The result points at the constant table, not at the text.
    for (std::string_view k : kKinds)
      if (value == k) kind = k;
    if (!kind.empty()) break;
  }
  if (kind.empty()) return;
  std::string_view name;
  bool inside = false;
  std::size_t meta_indent = 0;
  for (const IacLine& l : lines) {
    if (!inside) {
      if (l.trimmed.size() >= 9 && l.trimmed.starts_with("metadata:")) {
        inside = true;
        meta_indent = l.indent;
      }
      continue;
    }
    if (l.trimmed.empty()) continue;
    // A line at or left of the "metadata:" indent ends the block, yet it may open another one
    // itself, hence the second test.
    if (l.indent <= meta_indent) {
      inside = false;
      if (l.trimmed.size() >= 9 && l.trimmed.starts_with("metadata:")) {
        inside = true;
        meta_indent = l.indent;
      }
      continue;
    }
    if (l.trimmed.size() >= 5 && l.trimmed.starts_with("name:")) {
      name = strip_quotes(l.trimmed.substr(5));
      if (!name.empty()) break;
    }
  }
  if (name.empty()) return;
  // The lowered kind goes into both the node and the id below; they must agree for the image edges
  // to start at this resource.
  const std::string lowered = ascii_lower(kind);
  emit_resource(out, lowered, name, module, repo);
  const vesk_core::NodeId resource = infra_id(repo, lowered, name);
  // Every image line in the document is tied to the one resource found above, whatever its depth,
  // so init containers are covered as well.
  for (const IacLine& l : lines) {
    std::string_view item = l.trimmed;
    if (item.starts_with("- ")) item.remove_prefix(2);
    if (!item.starts_with("image:")) continue;
    const std::string_view value = strip_quotes(item.substr(6));
    // Values starting with a brace or bracket, such as template placeholders, give no usable image
    // name.
    if (value.empty() || value.front() == '{' || value.front() == '[') continue;
    const std::string image = image_basename(value);
    if (image.empty()) continue;
    emit_resource(out, "image", image, module, repo);
    reference(out, resource, infra_id(repo, "image", image));
  }
}

// Keys with a fixed meaning in compose files, which are never taken as service names.
constexpr std::string_view kComposeKeys[] = {"image",   "build",   "ports",    "labels",   "deploy",     "version",
                                             "volumes", "configs", "secrets",  "command",  "logging",    "restart",
                                             "networks", "services", "depends_on", "healthcheck", "environment"};

bool service_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  for (std::string_view k : kComposeKeys)
    if (key == k) return false;
  return true;
}

// Follows the "services:" block line by line. The first acceptable key below it sets the indent of
// all services, and an image line is tied to the service seen last.
void compose_services(std::string_view text, IacNodes& out, vesk_core::NodeId module, vesk_core::RepoId repo) {
  bool inside = false;
  std::size_t services_indent = 0;
  std::optional<vesk_core::NodeId> current;
  std::optional<std::size_t> service_indent;
  for (const IacLine& l : iac_lines(text)) {
    if (!inside) {
      if (l.trimmed == "services:") {
        inside = true;
        services_indent = l.indent;
      }
      continue;
    }
    if (!l.trimmed.empty() && l.indent <= services_indent) {
      inside = false;
      continue;
    }
    if (l.trimmed.ends_with(':')) {
      const std::string_view key = l.trimmed.substr(0, l.trimmed.size() - 1);
      // With "services:" at 0 and "web:" at 2, services are expected at exactly 2 from then on, so
      // a "build:" or "args:" at 4 is not one.
      const bool at_level = service_indent ? l.indent == *service_indent : l.indent > services_indent;
      if (at_level && service_key(key)) {
        emit_resource(out, "service", key, module, repo);
        current = infra_id(repo, "service", key);
        service_indent = l.indent;
        continue;
      }
    }
    if (current && l.trimmed.starts_with("image:")) {
      const std::string_view value = strip_quotes(l.trimmed.substr(6));
      // A value starting with '$' is a variable whose content is not known here, so it names no
      // image.
      if (value.empty() || value.front() == '$') continue;
      const std::string image = image_basename(value);
      if (image.empty()) continue;
      emit_resource(out, "image", image, module, repo);
      reference(out, *current, infra_id(repo, "image", image));
    }
  }
}

}  // namespace

// Adds the node, its navigation record and the module's edge together, once for each id. Callers
// may therefore emit the same image repeatedly, and the first call decides the record.
void emit_resource(IacNodes& out, std::string_view kind, std::string_view name, vesk_core::NodeId module,
                   vesk_core::RepoId repo) {
  const std::string qname = vesk_code_domain::infra::qname(kind, name);
  const vesk_core::NodeId id =
      vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::INFRA_RESOURCE, qname);
  for (const auto& n : out.nodes)
    if (n.id == id) return;
  out.nodes.push_back({id, repo, vesk_core::Confidence::Medium, {}});
  out.nav.record(id, name, qname, vesk_core::node_kind::INFRA_RESOURCE, module);
  out.edges.push_back({module, id, vesk_core::edge_category::DEFINES, vesk_core::Confidence::Medium, {}});
}

std::string image_basename(std::string_view image) {
  const std::size_t slash = image.rfind('/');
  // The path is cut before the tag, because a registry port also uses a colon:
  // "host:5000/team/app:1.2" becomes "app:1.2" and then "app".
  const std::string_view last = slash == std::string_view::npos ? image : image.substr(slash + 1);
  return std::string(last.substr(0, last.find(':')));
}

// Each document is tried as a Kubernetes object, then the whole text once as a compose file. Both
// write to the same result, so an image found by both becomes a single node.
IacNodes extract_yaml(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo) {
  IacNodes out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = text.find("\n---", start);
    std::string_view doc = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    while (!doc.empty() && doc.front() == '\n') doc.remove_prefix(1);
    if (!doc.empty()) kubernetes_document(doc, out, module, repo);
    if (sep == std::string_view::npos) break;
    start = sep + 4;
  }
  compose_services(text, out, module, repo);
  return out;
}

// Emits one image node for the Dockerfile, named after its location, and a reference from it to
// the base image of the first FROM line.
IacNodes extract_dockerfile(std::string_view text, std::string_view path, vesk_core::NodeId module,
                            vesk_core::RepoId repo) {
  IacNodes out;
  std::optional<std::string_view> base;
  for (const IacLine& l : iac_lines(text)) {
    std::string_view line = uws::trim_start(l.raw);
    line = uws::trim(line.substr(0, line.find('#')));
    // The shortest line that passes has 6 characters: the keyword in any letter case, a space and
    // one character of the name.
    if (line.size() < 6 || ascii_lower(line.substr(0, 4)) != "from" || line[4] != ' ') continue;
    const std::string_view rest = uws::trim_start(line.substr(5));
    std::size_t w = 0;
    while (w < rest.size() && !uws::ws_len_at(rest, w)) ++w;
    if (w != 0) base = rest.substr(0, w);
    // Stops at the first match, so later build stages are not looked at.
    break;
  }
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  // These are views into p, which must stay unchanged while they are in use. The loop adds at
  // least one part even for an empty path, so parts.back() is valid.
  std::vector<std::string_view> parts;
  for (std::size_t s = 0;;) {
    const std::size_t slash = p.find('/', s);
    parts.push_back(std::string_view(p).substr(s, slash == std::string::npos ? std::string::npos : slash - s));
    if (slash == std::string::npos) break;
    s = slash + 1;
  }
  std::string name;
  // The parent directory names the image, so "services/api/Dockerfile" gives "api". A bare file
  // name or one below "." falls back to the file name.
  if (parts.size() >= 2 && !parts[parts.size() - 2].empty() && parts[parts.size() - 2] != ".") {
    name = std::string(parts[parts.size() - 2]);
  } else if (parts.back().empty()) {
    name = "image";
  } else {
    const std::string file = ascii_lower(parts.back());
    if (file.ends_with(".dockerfile")) {
      // Both affixes are 11 characters long: "web.dockerfile" and "Dockerfile.web" each give
      // "web".
      name = file.substr(0, file.size() - 11);
    } else if (file.starts_with("dockerfile.")) {
      name = file.substr(11);
    } else {
      name = "image";
    }
  }
  // Reached with an empty name when the file is called just ".dockerfile" or "dockerfile."; the
  // base image is then left out too.
  if (name.empty()) return out;
  emit_resource(out, "image", name, module, repo);
  if (base) {
    const std::string base_name = image_basename(*base);
    // A base with the same name has the same id, so the edge would lead from the node to itself.
    if (!base_name.empty() && base_name != name) {
      emit_resource(out, "image", base_name, module, repo);
      reference(out, infra_id(repo, "image", name), infra_id(repo, "image", base_name));
    }
  }
  return out;
}

}  // namespace vesk_code_extractors::iac

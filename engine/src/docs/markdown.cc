#include "docs/markdown.h"

#include <optional>
#include <unordered_map>

#include "vesk/code_domain/unicode_ws.h"

namespace vesk_engine::docs {

namespace ws = vesk_code_domain::unicode_ws;

BoundText bound_section(std::string_view text) {
  std::string_view t = ws::trim(text);
  if (t.size() <= kSectionBound) return {std::string(t), false};
  std::size_t n = kSectionBound;
  // Back to the first byte of the character that the bound falls in.
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  std::string_view head = t.substr(0, n);
  if (std::size_t lf = head.rfind('\n'); lf != std::string_view::npos) head = head.substr(0, lf);
  return {std::string(ws::trim_end(head)), true};
}

std::string heading_slug(std::string_view heading) {
  std::string slug;
  bool prev_sep = false;
  for (char ch : heading) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(ch);
      prev_sep = false;
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
      prev_sep = false;
    } else {
      // Every byte of a non-ASCII character is a separator too; runs collapse.
      if (!slug.empty() && !prev_sep) slug.push_back('-');
      prev_sep = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

namespace {

struct Chunker {
  std::vector<DocChunk> chunks;
  std::unordered_map<std::string, std::uint32_t> slug_uses;
  std::optional<std::string> heading;
  std::vector<std::string_view> lines;
  std::uint32_t unnamed = 0;

  void flush(std::uint32_t start, std::uint32_t end) {
    std::string joined;
    std::size_t total = 0;
    for (auto l : lines) total += l.size() + 1;
    joined.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined.push_back('\n');
      joined.append(lines[i]);
    }
    BoundText b = bound_section(joined);
    if (b.text.empty()) return;
    std::string base;
    if (heading) {
      base = *heading;
    } else {
      base = unnamed == 0 ? std::string("overview") : "section-" + std::to_string(unnamed);
      ++unnamed;
    }
    std::string candidate = base;
    while (slug_uses.contains(candidate)) {
      std::uint32_t& count = slug_uses[base];
      ++count;
      candidate = base + "-" + std::to_string(count);
    }
    slug_uses.emplace(candidate, 0);
    chunks.push_back(DocChunk{std::move(candidate), std::move(b.text), start, end, b.truncated});
  }
};

}  // namespace

std::vector<DocChunk> chunk_markdown(std::string_view text) {
  Chunker c;
  std::string_view fence;  // empty: no fence open
  std::uint32_t start = 0;
  std::uint32_t last_non_blank = 0;
  bool has_content = false;
  std::uint32_t i = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, lf - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = lf + 1;
    }
    std::string_view t = ws::trim_start(line);
    if (!fence.empty()) {
      if (t.size() >= 3 && t.substr(0, 3) == fence) fence = {};
    } else {
      if (t.starts_with("```"))
        fence = "```";
      else if (t.starts_with("~~~"))
        fence = "~~~";
      if (t.starts_with("# ") || t.starts_with("## ")) {
        c.flush(start, has_content ? last_non_blank : start);
        c.lines.clear();
        std::string_view h = t;
        while (!h.empty() && h.front() == '#') h.remove_prefix(1);
        std::string slug = heading_slug(ws::trim(h));
        if (slug.empty())
          c.heading.reset();
        else
          c.heading = std::move(slug);
        has_content = false;
        start = i;
      }
    }
    c.lines.push_back(line);
    if (!ws::trim(line).empty()) {
      has_content = true;
      last_non_blank = i;
    }
    ++i;
  }
  c.flush(start, has_content ? last_non_blank : start);
  return std::move(c.chunks);
}

}  // namespace vesk_engine::docs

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
  slug.reserve(heading.size());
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
  std::uint32_t unnamed = 0;

  // `section` is the section's lines as they stand in the document; `crlf`
  // when a line of it ended in "\r\n", whose '\r' the section's text leaves out.
  void flush(std::string_view section, bool crlf, std::uint32_t start, std::uint32_t end) {
    std::string joined;
    if (crlf) {
      joined.reserve(section.size());
      std::size_t from = 0;
      for (std::size_t lf; (lf = section.find('\n', from)) != std::string_view::npos; from = lf + 1) {
        std::size_t stop = lf;
        if (stop > from && section[stop - 1] == '\r') --stop;
        joined.append(section.substr(from, stop - from));
        joined.push_back('\n');
      }
      joined.append(section.substr(from));
      section = joined;
    }
    BoundText b = bound_section(section);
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
  // The current section: its lines are text[sec_begin, sec_end) (the last
  // line's '\r' before its line feed left out), joined by line feeds once
  // each "\r\n" inside is one.
  std::size_t sec_begin = 0, sec_end = 0;
  bool sec_crlf = false;
  while (pos < text.size()) {
    const std::size_t line_begin = pos;
    std::size_t lf = text.find('\n', pos);
    std::string_view line;
    bool crlf = false;
    if (lf == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, lf - pos);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        crlf = true;
      }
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
        c.flush(text.substr(sec_begin, sec_end - sec_begin), sec_crlf, start, has_content ? last_non_blank : start);
        sec_begin = line_begin;
        sec_crlf = false;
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
    sec_end = line_begin + line.size();
    sec_crlf = sec_crlf || crlf;
    // A line is blank when nothing is left once its leading white space is.
    if (!t.empty()) {
      has_content = true;
      last_non_blank = i;
    }
    ++i;
  }
  c.flush(text.substr(sec_begin, sec_end - sec_begin), sec_crlf, start, has_content ? last_non_blank : start);
  return std::move(c.chunks);
}

}  // namespace vesk_engine::docs

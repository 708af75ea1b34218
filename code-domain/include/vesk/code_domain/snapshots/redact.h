#pragma once
// Redaction of untrusted text (test output, CI logs, commit subjects, notes,
// sidecar entries) before it is stored: every span that looks like a secret
// becomes "***". Three passes, each over the previous pass's output: private
// key blocks, passwords in URLs, then tokens and credentials at word starts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_domain/secret_names.h"

namespace vesk_code_domain::snapshots {

using vesk_code_domain::is_secret_name;

struct Redaction {
  std::string text;         // the redacted text; equal to the input when count is 0
  std::uint64_t count = 0;  // spans replaced, over all three passes
  bool operator==(const Redaction&) const = default;
};

// Never fails; bytes that are not secret-like are copied unchanged.
Redaction redact_untrusted(std::string_view text);

// The URL with a password-bearing user-info replaced by "***", or none when
// there is nothing to replace (no "@", empty user-info, or no ":" in it).
std::optional<std::string> mask_userinfo(std::string_view url);

// ASCII letters, digits and + - . / = _ ~
bool is_credential_byte(unsigned char b);
// ASCII letters, digits and + / =
bool is_base64_byte(unsigned char b);

}  // namespace vesk_code_domain::snapshots

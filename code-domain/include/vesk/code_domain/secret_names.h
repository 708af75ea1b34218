#pragma once
// The secret-name test shared by the configuration extractors and the
// redaction of untrusted text.
#include <string_view>

namespace vesk_code_domain {

// True when the name, ASCII-uppercased, contains one of SECRET, PASSWORD,
// PASSWD, TOKEN, APIKEY, API_KEY, PRIVATE_KEY, CREDENTIAL, ACCESS_KEY,
// SESSION_KEY, SALT or SIGNING anywhere (a plain substring test).
bool is_secret_name(std::string_view name);

}  // namespace vesk_code_domain

#pragma once
// Whether a call's arguments fit a declaration's parameters, read from the
// texts the parsers record: a call site's labels and a Parameters fact.
//
// A call's text holds one piece per argument, each ended by ':': "_"
// positional, "name" named, "*" a spread (`*args`, `...xs`, `xs...`, `**kw`:
// any number of arguments), "{" a trailing lambda (Kotlin). A declaration's
// labels hold one "name:" per parameter ("_:" for one a call cannot name)
// and its kinds one byte per parameter: 'r' required, 'd' with a default,
// 'v' taking every positional argument left (varargs, `*args`, `...xs`),
// 'k' taking every named argument no parameter has (`**kwargs`), 's' the
// receiver a method call passes for it (Python's `self`), which a call
// through the class may write as its first argument.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"

namespace vesk_code_domain {

// The pieces of an argument or parameter label text ("a:_:{:"), one per
// ':'-ended piece.
std::vector<std::string_view> label_pieces(std::string_view text);

// Named arguments fill the parameter of their name (else a 'k' one), a
// trailing lambda the last parameter, and the positional ones those left:
// as many as those without a default at least, and no more than all of
// them unless a 'v' one takes the rest. A
// call that spreads fits any declaration, and so does a declaration text this
// reading cannot take apart (labels and kinds of different counts).
// `receiver_written`: the call may pass the 's' parameter as its first
// positional argument (a call `Type.method(obj, ...)`), so it fits either way.
bool arguments_fit(std::string_view call, const nav_fact::Parameters& declared, bool receiver_written = false);

// Whether a call of these arguments fits one of the parameter lists `target`
// declares (its Parameters facts in `nav`): arguments not recorded, or a
// target that declares no list, fit.
bool fits_declared(const CodeNav& nav, NodeId target, const std::optional<std::string>& call,
                   bool receiver_written = false);

// The call text of `count` positional arguments ("_:_:" for two).
std::string positional_labels(std::size_t count);

}  // namespace vesk_code_domain

// The language's text forms of values: str(), repr() and ascii().
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "dyn/value.hpp"

namespace dyn {

// Objects nested deeper than the recursion limit (dyn/recursion.hpp) raise RecursionError "maximum
// recursion depth exceeded while getting the repr of an object", as the language's text forms do.
std::string repr(const Value& v);
std::string str(const Value& v);
std::string ascii(const Value& v);
void repr_into(std::string& out, const Value& v);
void str_into(std::string& out, const Value& v);
// The text forms of `items` joined by `separator` (the language's separator.join(map(str, items))).
void join_str_into(std::string& out, std::span<const Value> items, std::string_view separator);
std::string join_str(std::span<const Value> items, std::string_view separator);

// The representation of a text: single quotes unless it holds a single quote and no double
// quote; backslash, the quote, \t \n \r escaped; other non-printable characters as \xNN, \uNNNN or
// \UNNNNNNNN; printable non-ASCII kept (escaped too when `ascii_only`).
void repr_text_into(std::string& out, std::string_view text, bool ascii_only = false);
std::string repr_text(std::string_view text);

}  // namespace dyn

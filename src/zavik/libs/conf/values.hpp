// The values that configuration builds put into device commands: checks that refuse what would
// change the meaning of a command (a line break in a configuration line, a word that is not an
// address), and the quoting of a shell word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dyn/object.hpp"

namespace zavik::libs::conf {

// "192.0.2.1", "2001:db8::1".
bool is_ipv4_address(std::string_view text);
bool is_ipv6_address(std::string_view text);
// An address of either family, a "/" and a prefix length that fits it: "192.0.2.1/26".
bool is_ip_prefix(std::string_view text);

// The text of `value` when it is a text of one line, for a configuration line; ValueError
// "{what} must be a text of one line, not {value!r}" otherwise.
std::string one_line(const dyn::Value& value, std::string_view what);
// `value` as an IP prefix text; ValueError "{what} must be an IP prefix such as '192.0.2.1/24', not
// {value!r}" otherwise.
std::string ip_prefix(const dyn::Value& value, std::string_view what);
// `value` when it is a flag; TypeError "{what} must be True or False, not {value!r}" otherwise.
bool flag(const dyn::Value& value, std::string_view what);

// The texts of a single value or of a list or tuple of them (an interface's addresses).
std::vector<dyn::Value> one_or_many(const dyn::Value& value);

// `text` as one word of a shell command line: unchanged when the shell takes every character of it
// literally, else between single quotes (a single quote inside written as '"'"').
std::string shell_quote(std::string_view text);

}  // namespace zavik::libs::conf

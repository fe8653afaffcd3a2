/*
 * Checks values before they become part of a device command, and quotes words for the shell. The
 * address tests rest on `inet_pton`, and the prefix test adds a length check on top of them. The
 * functions taking a `dyn::Value` either return the plain C++ value or throw an error naming the
 * offending setting, so a builder can use the result directly.
 */
#include "zavik/libs/conf/values.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

namespace zavik::libs::conf {

namespace {

bool parses_as(int family, std::string_view text) {
  // Sixteen bytes hold an IPv6 address, the larger of the two families; the parsed bytes are
  // discarded.
  unsigned char buffer[16];
  // `inet_pton` needs a terminated string, which a view does not promise, hence the copy. It
  // returns 0 for malformed text and -1 for an unknown family, so the result is compared with 1.
  return inet_pton(family, std::string(text).c_str(), buffer) == 1;
}

}  // namespace

bool is_ipv4_address(std::string_view text) {
  return parses_as(AF_INET, text);
}

bool is_ipv6_address(std::string_view text) {
  return parses_as(AF_INET6, text);
}

bool is_ip_prefix(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view address = text.substr(0, slash), length = text.substr(slash + 1);
  int bits = -1;
  auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bits);
  // The whole rest must be a number: "24x" and "24/8" stop before the end, and an empty length
  // fails to parse. "-1" does parse, and is refused by the range tests below.
  if (error != std::errc() || end != length.data() + length.size() || length.empty()) return false;
  if (is_ipv4_address(address)) return bits >= 0 && bits <= 32;
  return is_ipv6_address(address) && bits >= 0 && bits <= 128;
}

std::string one_line(const dyn::Value& value, std::string_view what) {
  if (!value.is_str() || value.as_str().find_first_of("\r\n") != std::string::npos)
    throw dyn::ValueError(std::string(what) + " must be a text of one line, not " + dyn::repr(value));
  return value.as_str();
}

std::string ip_prefix(const dyn::Value& value, std::string_view what) {
  if (!value.is_str() || !is_ip_prefix(value.as_str()))
    throw dyn::ValueError(std::string(what) + " must be an IP prefix such as '192.0.2.1/24', not " +
                          dyn::repr(value));
  return value.as_str();
}

bool flag(const dyn::Value& value, std::string_view what) {
  if (!value.is_bool())
    throw dyn::TypeError(std::string(what) + " must be True or False, not " + dyn::repr(value));
  return value.as_bool();
}

std::vector<dyn::Value> one_or_many(const dyn::Value& value) {
  if (value.as<dyn::List>() || value.as<dyn::Tuple>()) return dyn::iterate(value);
  return {value};
}

std::string shell_quote(std::string_view text) {
  auto literal = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
  };
  // An empty text must be quoted as '', or the word would vanish from the command line.
  bool plain = !text.empty();
  for (char c : text) plain = plain && literal(c);
  if (plain) return std::string(text);
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, the quote is
  // written in double quotes, and the quoting is reopened: it's becomes 'it'"'"'s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return quoted + "'";
}

}  // namespace zavik::libs::conf

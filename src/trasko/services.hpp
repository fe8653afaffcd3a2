// The services of a connection: `execute`, `configure` and `traceroute`, objects that are called
// to run commands and that carry, as plain attributes, a settable `timeout` (seconds) and an
// `error_pattern` list of regular expressions (output matching one makes the call raise
// SubCommandFailure).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dyn/containers.hpp"

namespace trasko {

class Connection;

// The list of a service's error patterns: a list that callers extend through the object protocol
// (`append`, `extend`, `remove`, `clear`) as well as from C++.
class ErrorPatterns : public dyn::List {
  DYN_CLASS_DECL
};

class Service : public dyn::Object {
  DYN_CLASS_DECL
 public:
  enum class Kind { Execute, Configure, Traceroute };

  static dyn::Value make(Kind kind, const std::shared_ptr<Connection>& connection);
  // The connection, or ConnectionError when it no longer exists.
  std::shared_ptr<Connection> connection() const;

 private:
  // Weak: the connection holds its services.
  std::weak_ptr<Connection> connection_;
};

// Sets the services `execute`, `configure` and `traceroute` of the connection.
void install_services(Connection& connection);

// Configuration lines from a text (one per line, blank lines dropped) or an iterable of texts.
std::vector<std::string> config_lines(const dyn::Value& config);

}  // namespace trasko

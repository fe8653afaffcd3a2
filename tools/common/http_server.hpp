// The start-up that the HTTP test peers share (the controller simulator, ...): a server on a
// loopback port, plain or with TLS, that says where it listens and serves until it is told to
// stop.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

namespace peer_http {

struct ServeOptions {
  std::string name;  // the program's name, first word of its first line
  int port = 0;      // 0: any free port
  // Both given: HTTPS with this certificate chain and key (PEM); neither: plain HTTP.
  std::string cert_file = {}, key_file = {};
};

// Makes the server, lets `routes` declare its handlers, binds it to 127.0.0.1, prints
// "<name> listening on <scheme>://127.0.0.1:<port>" as the first line of standard output, and
// serves until SIGTERM or SIGINT. Every request is logged on standard error as "<method> <path>
// <status>". Returns the exit status: 0 after a stop, 1 when the server cannot start (the reason
// on standard error).
int serve(const ServeOptions& options, const std::function<void(httplib::Server&)>& routes);

}  // namespace peer_http

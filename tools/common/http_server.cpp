#include "http_server.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace peer_http {

namespace {

std::unique_ptr<httplib::Server> make_server(const ServeOptions& o) {
  if (o.cert_file.empty() != o.key_file.empty()) {
    std::fprintf(stderr, "%s: a certificate needs its key, and a key its certificate\n", o.name.c_str());
    return nullptr;
  }
  if (o.cert_file.empty()) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(o.cert_file.c_str(), o.key_file.c_str());
  if (!server->is_valid()) {
    std::fprintf(stderr, "%s: cannot use the certificate %s with the key %s\n", o.name.c_str(),
                 o.cert_file.c_str(), o.key_file.c_str());
    return nullptr;
  }
  return server;
}

// SIGTERM and SIGINT are taken by one thread that stops the server; every other thread (the
// server's workers among them) has them blocked.
void stop_on_signals(httplib::Server& server) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([stop, &server] {
    int signal = 0;
    sigwait(&stop, &signal);
    server.stop();
  }).detach();
}

}  // namespace

int serve(const ServeOptions& options, const std::function<void(httplib::Server&)>& routes) {
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<httplib::Server> server = make_server(options);
  if (!server) return 1;
  // The library's default also shares the port with other servers (SO_REUSEPORT): a second
  // simulator started on a port in use would then take half of the first one's requests.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  routes(*server);
  server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });
  int port = options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                               : (server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d\n", options.name.c_str(), options.port);
    return 1;
  }
  stop_on_signals(*server);
  std::printf("%s listening on %s://127.0.0.1:%d\n", options.name.c_str(),
              options.cert_file.empty() ? "http" : "https", port);
  std::fflush(stdout);
  return server->listen_after_bind() ? 0 : 1;
}

}  // namespace peer_http

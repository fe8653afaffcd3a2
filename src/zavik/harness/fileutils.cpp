#include "zavik/harness/fileutils.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "trasko/dialog.hpp"
#include "trasko/errors.hpp"

namespace zavik::harness {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.harness.fileutils";
constexpr int kRetries = 3;
constexpr int kWaitSeconds = 3;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxFile = 16 << 20;

struct Target {
  std::string host, port = "69", path;
};

Target parse_url(const std::string& url) {
  static const auto re = dyn::re::compile(R"(tftp://([^/:\s]+)(?::(\d+))?/(.+))");
  auto m = re->fullmatch(url);
  if (!m) throw dyn::ValueError("not a tftp:// URL: " + dyn::repr_text(url));
  Target t{std::string(m.group(1)), "69", std::string(m.group(3))};
  if (m.has(2)) t.port = std::string(m.group(2));
  return t;
}

// A UDP address and its length.
struct Peer {
  sockaddr_storage address{};
  socklen_t length = 0;
};

bool same_host(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.ss_family != AF_INET6) return false;
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
  const auto& b6 = reinterpret_cast<const sockaddr_in6&>(b);
  return std::memcmp(&a6.sin6_addr, &b6.sin6_addr, sizeof a6.sin6_addr) == 0 &&
         a6.sin6_scope_id == b6.sin6_scope_id;
}

in_port_t port_of(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                 : reinterpret_cast<const sockaddr_in&>(a).sin_port;
}

// A UDP socket for talking to the server of `t`; closes itself.
class Socket {
 public:
  explicit Socket(const Target& t, const std::string& url) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found) != 0 || !found)
      throw dyn::OSError("cannot copy " + url + ": unknown server " + t.host);
    std::memcpy(&server.address, found->ai_addr, found->ai_addrlen);
    server.length = found->ai_addrlen;
    fd_ = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    freeaddrinfo(found);
    if (fd_ < 0) throw dyn::OSError("cannot copy " + url + ": no socket");
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void send_to(const std::string& packet, const Peer& to) {
    sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to.address), to.length);
  }

  // The next packet from the host of `from` (from its port too, with `same_port`), waiting at most
  // kWaitSeconds in all; empty when none came in time. `from` becomes the sender. Packets from
  // anyone else are dropped unanswered, and a signal that interrupts the wait does not shorten it.
  std::string receive(Peer& from, bool same_port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    std::array<char, kBlock + 4> buf;
    while (true) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd readable{fd_, POLLIN, 0};
      int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      Peer sender;
      sender.length = sizeof sender.address;
      ssize_t n = recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&sender.address), &sender.length);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) return {};
      if (!same_host(sender.address, from.address) ||
          (same_port && port_of(sender.address) != port_of(from.address)))
        continue;
      from = sender;
      return std::string(buf.data(), static_cast<std::size_t>(n));
    }
  }

  Peer server;

 private:
  int fd_ = -1;
};

std::string opcode(unsigned op, unsigned block) {
  return {static_cast<char>(op >> 8), static_cast<char>(op & 0xff), static_cast<char>(block >> 8),
          static_cast<char>(block & 0xff)};
}

unsigned number_at(const std::string& packet, std::size_t at) {
  return (static_cast<unsigned char>(packet[at]) << 8) | static_cast<unsigned char>(packet[at + 1]);
}

}  // namespace

// Only the server asked takes part in a transfer: it answers the request from a port of its own, and
// from then on the transfer is between that port and ours. Packets from any other host, or from
// another port once the transfer has begun, are dropped, whatever block they claim to carry.
std::string tftp_fetch(const std::string& url) {
  Target target = parse_url(url);
  Socket sock(target, url);
  std::string request = std::string("\0\1", 2) + target.path + '\0' + "octet" + '\0';
  std::string last = request;
  Peer peer = sock.server;
  bool started = false;  // whether the server has answered from its transfer port
  std::string content;
  unsigned expected = 1;
  for (int tries = 0;;) {
    sock.send_to(last, peer);
    Peer from = peer;
    std::string packet = sock.receive(from, started);
    if (packet.size() < 4) {
      if (++tries == kRetries) throw dyn::OSError("cannot copy " + url + ": the server does not answer");
      continue;
    }
    unsigned op = number_at(packet, 0);
    if (op == 5) throw dyn::OSError("cannot copy " + url + ": " + std::string(packet.c_str() + 4));
    if (op != 3 || number_at(packet, 2) != (expected & 0xffff)) continue;
    tries = 0;
    peer = from;
    started = true;
    content.append(packet, 4);
    if (content.size() > kMaxFile) throw dyn::OSError("cannot copy " + url + ": the file is too large");
    last = opcode(4, expected & 0xffff);
    if (packet.size() < kBlock + 4) {
      sock.send_to(last, peer);
      return content;
    }
    ++expected;
  }
}

namespace {

std::string os_of(const Value& device) {
  Value os = dyn::getattr(device, "os", Value());
  return os.is_str() ? os.as_str() : "";
}

Value destination_dialog() {
  Value statement = dyn::call(trasko::Statement::class_object()->self(), {},
                              {{"pattern", Value(R"(Destination filename.*\? ?$)")},
                               {"action", Value("")},
                               {"loop_continue", Value(true)},
                               {"continue_timer", Value(false)}});
  return dyn::call(trasko::Dialog::class_object()->self(), {Value(dyn::List::make({statement}))});
}

// The line of `output` that shows the copy failed, if any.
std::string failure_in(const std::string& output, const Value& invalid) {
  std::vector<std::string> patterns{kFileErrorPattern};
  if (!invalid.is_none())
    for (const Value& p : dyn::iterate(invalid)) patterns.push_back("(?m)^.*(?:" + dyn::str(p) + ").*$");
  for (const std::string& p : patterns)
    if (auto m = dyn::re::compile(p)->search(output)) return std::string(m.group(0));
  return {};
}

[[noreturn]] void copy_failed(const Value& device, const Value& source, const Value& destination,
                              const std::string& why, const std::string& output) {
  throw trasko::SubCommandFailure("Copy of '" + dyn::str(source) + "' to '" + dyn::str(destination) +
                                      "' on '" + dyn::str(dyn::getattr(device, "name")) + "' failed: " + why,
                                  output);
}

// copyfile(self, device, source, destination, invalid=None, config_file=None, **kwargs)
Value copyfile(dyn::Args& a) {
  Value device = a[1], source = a[2], destination = a[3], invalid = a[4];
  if (os_of(device) == "frr") {
    if (dyn::str(destination) != "running-config")
      copy_failed(device, source, destination, "only the running configuration takes files", "");
    std::string text = tftp_fetch(dyn::str(source));
    Value output = dyn::call_method(device, "configure", {Value(text)});
    if (std::string why = failure_in(dyn::str(output), invalid); !why.empty())
      copy_failed(device, source, destination, why, dyn::str(output));
    return Value();
  }
  if (os_of(device) == "linux")
    copy_failed(device, source, destination, "a Linux host has no copy command", "");
  std::string command = "copy " + dyn::str(source) + " " + dyn::str(destination);
  Value output = dyn::call_method(device, "execute", {Value(command)}, {{"reply", destination_dialog()}});
  if (std::string why = failure_in(dyn::str(output), invalid); !why.empty())
    copy_failed(device, source, destination, why, dyn::str(output));
  return Value();
}

dyn::Class* file_utils_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("FileUtils", {dyn::Object::class_object()}, kModule);
    k->def("copyfile",
           {{"self"},
            {"device"},
            {"source"},
            {"destination"},
            {"invalid", Value()},
            {"config_file", Value()},
            {"kwargs", std::nullopt, dyn::Param::Kind::VarKeyword}},
           copyfile);
    k->set_member("from_device", Value(std::make_shared<dyn::StaticMethod>(
                                     Value(dyn::Function::make("from_device", {{"device"}}, [](dyn::Args& a) {
                                       Value utility = dyn::call(file_utils_class()->self());
                                       dyn::setattr(utility, "device", a[0]);
                                       return utility;
                                     })))));
    return k;
  }();
  return c;
}

}  // namespace

void init_fileutils_module(dyn::Module& m) {
  m.set("FileUtils", file_utils_class()->self());
  m.set("tftp_fetch", Value(dyn::Function::make("tftp_fetch", {{"url"}}, [](dyn::Args& a) {
          return Value(tftp_fetch(dyn::str(a[0])));
        })));
}

}  // namespace zavik::harness

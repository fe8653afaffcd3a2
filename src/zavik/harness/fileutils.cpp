/*
 * Copies a file to a device and reports failure by what the device prints. `copyfile` chooses by
 * the device's `os`: for FRR the file is fetched here over TFTP and its text sent as
 * configuration, Linux is refused, and other systems run their own copy command with a dialog for
 * its prompt. Output is searched for error patterns, and a hit is raised as a SubCommandFailure
 * carrying that output. The TFTP client is a small blocking one that holds the whole file in
 * memory, and it is also published for direct use.
 */
#include "zavik/harness/fileutils.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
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
// Three time-outs of three seconds in a row end a transfer, so a silent server costs about nine
// seconds.
constexpr int kRetries = 3;
constexpr int kWaitSeconds = 3;
// The standard TFTP data size; a shorter block marks the end of the file.
constexpr std::size_t kBlock = 512;
// 16 << 20 is 16,777,216 bytes, the limit on what is kept in memory.
constexpr std::size_t kMaxFile = 16 << 20;

struct Target {
  std::string host, port = "69", path;
};

// Splits the URL into host, port and path and throws a ValueError when it has another form. The
// path loses its leading slash, and the port is 69 when none is given.
Target parse_url(const std::string& url) {
  static const auto re = dyn::re::compile(R"(tftp://([^/:\s]+)(?::(\d+))?/(.+))");
  auto m = re->fullmatch(url);
  if (!m) throw dyn::ValueError("not a tftp:// URL: " + dyn::repr_text(url));
  Target t{std::string(m.group(1)), "69", std::string(m.group(3))};
  if (m.has(2)) t.port = std::string(m.group(2));
  return t;
}

// A UDP socket bound for the server of `t`, with a receive time limit; closes itself.
class Socket {
 public:
  // Resolves the server and opens a socket of the matching address family. Both failures throw
  // while no descriptor is open, so nothing is left to close.
  explicit Socket(const Target& t, const std::string& url) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found) != 0 || !found)
      throw dyn::OSError("cannot copy " + url + ": unknown server " + t.host);
    // The address must be copied before `freeaddrinfo` releases the list it lies in.
    std::memcpy(&server_, found->ai_addr, found->ai_addrlen);
    server_len_ = found->ai_addrlen;
    fd_ = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    freeaddrinfo(found);
    if (fd_ < 0) throw dyn::OSError("cannot copy " + url + ": no socket");
    timeval wait{kWaitSeconds, 0};
    // With this limit a silent server makes `recvfrom` fail, which `receive` reports as an empty
    // packet.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Socket() { close(fd_); }
  // A copy would close the same descriptor twice.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  void send_to(const std::string& packet, const sockaddr_storage& to, socklen_t len) {
    sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), len);
  }
  // One packet, and who sent it; empty on time-out.
  std::string receive(sockaddr_storage& from, socklen_t& len) {
    // Room for the four header bytes and one full block.
    std::array<char, kBlock + 4> buf;
    len = sizeof from;
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
  }

  sockaddr_storage server_{};
  socklen_t server_len_ = 0;

 private:
  int fd_ = -1;
};

// Packs two 16-bit numbers, high byte first. Operation 4 with block 258 gives the bytes 0, 4, 1,
// 2.
std::string opcode(unsigned op, unsigned block) {
  return {static_cast<char>(op >> 8), static_cast<char>(op & 0xff), static_cast<char>(block >> 8),
          static_cast<char>(block & 0xff)};
}

// Reads a 16-bit number, high byte first; `at + 1` must lie inside the packet. The casts keep
// bytes above 127 from turning negative.
unsigned number_at(const std::string& packet, std::size_t at) {
  return (static_cast<unsigned char>(packet[at]) << 8) | static_cast<unsigned char>(packet[at + 1]);
}

}  // namespace

// Fetches one block at a time: each round sends the last packet again or the next acknowledgement,
// then waits for the block numbered `expected`.
std::string tftp_fetch(const std::string& url) {
  Target target = parse_url(url);
  Socket sock(target, url);
  // The length 2 is given because the literal starts with a zero byte, at which a plain C string
  // would end.
  std::string request = std::string("\0\1", 2) + target.path + '\0' + "octet" + '\0';
  std::string last = request;
  sockaddr_storage peer = sock.server_;
  socklen_t peer_len = sock.server_len_;
  std::string content;
  unsigned expected = 1;
  for (int tries = 0;;) {
    sock.send_to(last, peer, peer_len);
    sockaddr_storage from{};
    socklen_t from_len = 0;
    std::string packet = sock.receive(from, from_len);
    // A packet too short for a header is treated like a time-out, and the next round sends `last`
    // again.
    if (packet.size() < 4) {
      if (++tries == kRetries) throw dyn::OSError("cannot copy " + url + ": the server does not answer");
      continue;
    }
    unsigned op = number_at(packet, 0);
    // The server's message starts after the header and ends at its zero byte; `c_str()` also ends
    // it when the packet has none.
    if (op == 5) throw dyn::OSError("cannot copy " + url + ": " + std::string(packet.c_str() + 4));
    // A repeated or unrelated packet is not appended, so no block enters the content twice.
    if (op != 3 || number_at(packet, 2) != (expected & 0xffff)) continue;
    tries = 0;
    peer = from;  // the server answers from a port of its own for the transfer
    peer_len = from_len;
    content.append(packet, 4);
    if (content.size() > kMaxFile) throw dyn::OSError("cannot copy " + url + ": the file is too large");
    last = opcode(4, expected & 0xffff);
    // The end is a block of fewer than 512 bytes, possibly none: 1300 bytes arrive as 512, 512 and
    // 276, and 1024 bytes as 512, 512 and 0. The last acknowledgement is sent here because the
    // loop will not come round again.
    if (packet.size() < kBlock + 4) {
      sock.send_to(last, peer, peer_len);
      return content;
    }
    ++expected;
  }
}

namespace {

// A device whose `os` is missing or no text gives an empty name and so takes the general copy
// command.
std::string os_of(const Value& device) {
  Value os = dyn::getattr(device, "os", Value());
  return os.is_str() ? os.as_str() : "";
}

// Handles the file name prompt that the copy command may show; `execute` gets it as `reply`.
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
  // The built-in pattern is tried first, then the caller's. Each of those is widened to the whole
  // line, and the group keeps an alternation such as a|b inside it.
  std::vector<std::string> patterns{kFileErrorPattern};
  if (!invalid.is_none())
    for (const Value& p : dyn::iterate(invalid)) patterns.push_back("(?m)^.*(?:" + dyn::str(p) + ").*$");
  for (const std::string& p : patterns)
    if (auto m = dyn::re::compile(p)->search(output)) return std::string(m.group(0));
  return {};
}

// Does not return, so the callers need no return after it.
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
    // Errors of the fetch itself pass through as they are, and nothing has reached the device by
    // then.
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
  // Made once on first use. `from_device` calls `file_utils_class()` only when it runs, after this
  // initialisation has finished.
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

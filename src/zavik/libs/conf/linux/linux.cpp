// The configuration classes of Linux hosts (token package zavik.libs.conf.linux): a host has no
// configuration mode, so its configuration is a list of `ip` commands, each run by the shell, and
// unconfiguring gives the commands that undo them:
//
//   ip address add 192.0.2.1/26 dev eth0      ip address del 192.0.2.1/26 dev eth0
//   ip link set dev eth0 alias uplink         ip link set dev eth0 alias ''
//   ip link set dev eth0 down                 ip link set dev eth0 up
//
// Every value is one shell word, quoted when the shell would read anything into it.
#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "trasko/services.hpp"
#include "zavik/libs/conf/build.hpp"
#include "zavik/libs/conf/library.hpp"
#include "zavik/libs/conf/values.hpp"

namespace zavik::libs::conf::linux_host {

using base::AttributesHelper;
using base::CliConfigBuilder;
using dyn::Value;

namespace {

// What `ip` prints when it refuses a change.
constexpr const char* kIpErrors[] = {R"((?m)^RTNETLINK answers: .*)", R"((?m)^Error: .*)",
                                     R"((?m)^Cannot find device .*)"};

void add(CliConfigBuilder& lines, const std::string& command, const std::string& undo) {
  add_line(lines, command, Value(undo));
}

dyn::Ref<CliConfigBuilder> interface_lines(const Value&, AttributesHelper& attributes, bool unconfig) {
  auto lines = CliConfigBuilder::make(unconfig);
  Value name = dyn::getattr(attributes.obj(), "name");
  std::string dev = " dev " + shell_quote(one_line(name, "an interface name"));
  for (const char* family : {"ipv4", "ipv6"}) {
    Value addresses = attributes.value(family);
    if (addresses.is_none()) continue;
    for (const Value& address : one_or_many(addresses)) {
      std::string prefix =
          shell_quote(ip_prefix(address, std::string("the ") + family + " address of " + dyn::str(name)));
      add(*lines, "ip address add " + prefix + dev, "ip address del " + prefix + dev);
    }
  }
  Value description = attributes.value("description");
  if (!description.is_none())
    add(*lines, "ip link set" + dev + " alias " + shell_quote(one_line(description, "a description")),
        "ip link set" + dev + " alias ''");
  Value shutdown = attributes.value("shutdown");
  if (!shutdown.is_none()) {
    if (flag(shutdown, "shutdown"))
      add(*lines, "ip link set" + dev + " down", "ip link set" + dev + " up");
    else
      add(*lines, "ip link set" + dev + " up", "");
  }
  return lines;
}

// apply_config(self, config): each line run as a command, stopping at the first that fails.
Value apply_commands(dyn::Args& a) {
  Value execute = dyn::getattr(a[0], "execute");
  auto errors = dyn::List::make(dyn::iterate(dyn::getattr(execute, "error_pattern")));
  for (const char* pattern : kIpErrors) errors->append(Value(pattern));
  for (const std::string& command : trasko::config_lines(Value(dyn::str(a[1]))))
    dyn::call(execute, {Value(command)}, {{"error_pattern", Value(errors)}});
  return dyn::None;
}

}  // namespace

dyn::Class* device_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Device", {conf::device_class()}, "zavik.libs.conf.linux.device");
    k->def("apply_config", {{"self"}, {"config"}}, apply_commands);
    return k;
  }();
  return c;
}

dyn::Class* interface_class() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::make("Interface", {conf::interface_class()}, "zavik.libs.conf.linux.interface");
    def_builds(k, interface_lines);
    return k;
  }();
  return c;
}

}  // namespace zavik::libs::conf::linux_host

// Ready-made values for test configurations (module zavik.conf.base.sprinkler): free interface
// names on a device, MAC addresses derived from IP addresses, and supplies of successive IPv4 and
// IPv6 networks with their host addresses.
//
// The network supplies (`Ip`, `Ipv6`) hold a current network, which starts as the root given at
// construction; `next_network` moves to the next network of the same prefix length and `next_ip`
// hands out the current network's hosts one at a time; `reset` starts over. The walk from one
// network to the next advances a single octet (IPv4) or group (IPv6): the one in which the prefix
// ends, or the last one of the prefix when it ends on a boundary. It never carries to the left, so
// from 10.1.1.0/24 the last network is 10.1.254.0/24. Both sequences are lazy: one network per
// `next_network`, one host per `next_ip`; a used-up sequence raises StopIteration, and a walk
// that ended or failed once keeps raising StopIteration until `reset`.
//
// `reset`, `next_network` and `next_ip` of both supplies, and `Ipv6.add_hex` and `Ipv6.diff_hex`,
// are traced (entry and exit records at debug level, see decorator.hpp); the IPv6 walk calls the
// two hexadecimal operations through their traced form, so each walk step leaves records.
#pragma once

#include <string>

#include "dyn/generator.hpp"
#include "dyn/ipaddr.hpp"

namespace zavik::conf::base {

// Free names made of a prefix and the first number of a candidate sequence that no interface of
// the device uses ("loopback" and 7 give "loopback7"). The dynamic class offers the class
// operations `loopback`, `vlan`, `port_channel` and their shared worker `_generate`, which a
// derived class may replace.
class InterfaceName : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // The first "{name}{number}" over `candidates` (any iterable of numbers, pulled lazily: the rest
  // is not consumed) that the device's `interfaces` container does not hold, compared exactly.
  // ValueError "No name available for {name} on {device}" when there is none.
  static std::string generate(const dyn::Value& device, const dyn::Value& name, const dyn::Value& candidates);
};

// MAC values from IP addresses: the Ethernet group address of a multicast group, else a value
// made from the address's own bits.
class IpUtils : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // `host_addr` is an address text of either family, a whole number or an address value. The
  // result's text dialect is the dotted one ("0100.5e6a.172d").
  static dyn::Ref<dyn::ipaddr::Eui48> ip_to_mac(const dyn::Value& host_addr);
};

// The walk from a network to its successors, as a lazy iterator of network values.
class NetworkWalk : public dyn::Iterator {
 public:
  std::optional<dyn::Value> next() final;

 protected:
  // Works out where and by how much the walk advances; runs at the first request.
  virtual void start() = 0;
  // One advance step: the next network, or nothing when this step produces none.
  virtual std::optional<dyn::Value> step() = 0;
  long steps_left_ = 0;

 private:
  bool started_ = false;
  bool done_ = false;
};

// The host addresses of a network in ascending order, as a lazy iterator of address values.
class HostIterator : public dyn::Iterator {
 public:
  explicit HostIterator(const dyn::ipaddr::Network& network);
  std::optional<dyn::Value> next() override;
  // The next host's raw value; nothing at the end.
  std::optional<dyn::ipaddr::U128> next_value();

 private:
  dyn::ipaddr::Version version_;
  dyn::ipaddr::U128 next_, last_;
  bool done_;
};

// What `Ip` and `Ipv6` share: the root, the current network, its hosts and the walk.
class AddressSupply : public dyn::Object {
 public:
  // Makes the root network current again, with fresh hosts and a fresh walk. ValueError, with
  // nothing changed, when "{network}/{mask}" is no valid network.
  void reset();
  // Makes the walk's next network current, with fresh hosts.
  void next_network();
  // The next host of the current network, with the network's prefix length.
  dyn::Ref<dyn::ipaddr::Interface> next_ip();
  // A new walk over the successors of `network`; nothing of it runs before the first request.
  virtual dyn::Ref<NetworkWalk> _networks(const dyn::Ref<dyn::ipaddr::Network>& network) const = 0;

  const dyn::Ref<dyn::ipaddr::Network>& network() const { return network_; }
  // The hosts of the current network not yet handed out. Made on first use: moving from network to
  // network costs no host iteration.
  const dyn::Ref<HostIterator>& hosts();
  dyn::Value getattribute(std::string_view name) override;

  // Sets the root as given (only its text forms are used) and resets; for the creation step.
  void init(dyn::Value network, dyn::Value mask);

 protected:
  virtual dyn::ipaddr::Version version() const = 0;

 private:
  dyn::Value root_network_, root_mask_;
  dyn::Ref<dyn::ipaddr::Network> network_;
  dyn::Ref<HostIterator> hosts_;
  dyn::Ref<NetworkWalk> generator_;
};

// IPv4 networks and hosts; the defaults give the root 1.1.1.0/24.
class Ip final : public AddressSupply {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Ip> make(dyn::Value network = dyn::Value("1.1.1.0"), dyn::Value mask = dyn::Value("24"));
  dyn::Ref<NetworkWalk> _networks(const dyn::Ref<dyn::ipaddr::Network>& network) const override;

 protected:
  dyn::ipaddr::Version version() const override { return dyn::ipaddr::Version::V4; }
};

// IPv6 networks and hosts; the defaults give the root 1::/64.
class Ipv6 final : public AddressSupply {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<Ipv6> make(dyn::Value network = dyn::Value("1::0"), dyn::Value mask = dyn::Value("64"));
  dyn::Ref<NetworkWalk> _networks(const dyn::Ref<dyn::ipaddr::Network>& network) const override;

  // Sum and difference of two hexadecimal texts ("0db8", "0x1", "FF"), written "0x…" in lower
  // case ("-0x1" when negative). ValueError for a text that is no hexadecimal number, TypeError
  // for anything but a text. Traced.
  static std::string add_hex(const dyn::Value& hex1, const dyn::Value& hex2);
  static std::string diff_hex(const dyn::Value& hex1, const dyn::Value& hex2);

 protected:
  dyn::ipaddr::Version version() const override { return dyn::ipaddr::Version::V6; }
};

// Registers the module `zavik.conf.base.sprinkler` in the module catalog.
void register_sprinkler_module();

}  // namespace zavik::conf::base

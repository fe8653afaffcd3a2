/*
 * Supplies test values: unused interface names, MAC addresses computed from IP addresses, and
 * successive networks with their hosts. A supply keeps a current network, an iterator over its
 * hosts and a walk that yields the networks after it; a reset rebuilds these from the root, and
 * moving on replaces the network and drops the old hosts. A walk first decides from the netmask
 * which octet or group advances and by how much, then yields one network per request. The
 * registration code at the end exposes the C++ methods to dynamic callers, and tracing sits inside
 * the methods so that both kinds of caller leave records.
 */
#include "zavik/conf/base/sprinkler.hpp"

#include <array>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/format.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/conf/base/decorator.hpp"

namespace zavik::conf::base {

using dyn::Args;
using dyn::Kwargs;
using dyn::Param;
using dyn::Value;
using dyn::ipaddr::Network;
using dyn::ipaddr::U128;
using dyn::ipaddr::Version;

namespace {

constexpr const char* kModule = "zavik.conf.base.sprinkler";

// Runs `body` as the traced operation `name` called with `args`. The arguments of the traced
// operations of this module are the supply itself and texts, whose representations cannot fail,
// so the lines are only built when they are logged.
template <class Body>
Value traced(std::string_view name, const Args& args, Body&& body) {
  if (!tracing_enabled()) return body();
  return log_call(name, args, {}, std::forward<Body>(body));
}

// The "#x" form keeps the prefix and lower case, so 255 becomes "0xff".
std::string hex_text(dyn::Int value) {
  return dyn::format(Value(value), "#x");
}

// The language's int(text, 16) of a hexadecimal operand; TypeError for anything but a text.
dyn::Int hex_value(const Value& text) {
  if (!text.is_str()) throw dyn::TypeError("int() can't convert non-string with explicit base");
  return dyn::parse_int(text.as_str(), 16);
}

// The IPv4 walk: the octet in which the prefix ends (or the last one of the prefix) grows by the
// block size at each step; a value of 255 or more produces no network.
class V4Walk final : public NetworkWalk {
 public:
  explicit V4Walk(Network network) : network_(std::move(network)) {}

 private:
  void start() override {
    // Read as the walk reads them, in the network's own notation: a network of the other family
    // fails here, at its mask.
    std::string mask_text = text(network_.netmask()), address_text = text(network_.network_address());
    auto mask = dyn::unicode::split(mask_text, '.');
    for (auto octet : mask) dyn::parse_int(octet);
    for (auto octet : dyn::unicode::split(address_text, '.')) octets_.push_back(dyn::parse_int(octet));
    std::size_t count = 0;
    for (; count < mask.size(); ++count) {
      // An octet strictly between 0 and 255 is where the prefix ends. For /26 the mask octet 192
      // gives a block of 256 - 192 = 64 in the last octet.
      dyn::Int m = dyn::parse_int(mask[count]);
      if (m > 0 && m < 255) {
        index_ = count;
        diff_ = 256 - m;
        // This is 255 / diff_ rounded up: a block of 64 gives (255 + 63) / 64 = 4 steps. From
        // octet 0 they reach 64, 128, 192 and 256, and the last yields nothing.
        steps_left_ = static_cast<long>((255 + diff_ - 1) / diff_);
        return;
      }
    }
    // No partial octet means that the prefix ends on a boundary, so the non-zero octets are
    // counted to find its last one. A /24 stops at count 3, which makes the third octet (index 2)
    // advance by 1.
    for (count = 0; count < mask.size() && dyn::parse_int(mask[count]) != 0; ++count) {
    }
    // Only /32 gets here with a last octet of 255, since /25 to /31 were settled by the loop
    // above.
    if (mask.size() == 4 && dyn::parse_int(mask[3]) == 255)
      throw dyn::ValueError("Subnet mask cannot be /32 for network");
    if (count == 0) throw dyn::ValueError("Subnet mask cannot be /0 for network");
    index_ = count - 1;
    diff_ = 1;
    steps_left_ = 255;
  }

  std::optional<Value> step() override {
    // The sum is kept even when it is out of range, so once the limit is reached the remaining
    // steps yield nothing either.
    octets_[index_] += diff_;
    if (octets_[index_] >= 255) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < octets_.size(); ++i) {
      if (i) text += '.';
      text += dyn::int_text(octets_[i]);
    }
    text += '/' + std::to_string(network_.prefixlen());
    // The octet starts on a multiple of the block and grows by whole blocks, so the text never has
    // host bits set.
    return Value(dyn::ipaddr::ip_network(text));
  }

  std::string text(U128 value) const { return dyn::ipaddr::Address(network_.version(), value).text(); }

  Network network_;
  // Octets of the latest network, starting with the root's; only the one at index_ ever changes.
  std::vector<dyn::Int> octets_;
  std::size_t index_ = 0;
  dyn::Int diff_ = 1;
};

// The IPv6 walk: the same rule over 16-bit groups, with the arithmetic on hexadecimal texts done
// through the traced operations of Ipv6.
//
// The advanced group is held as a number together with the form of the text the walk has for it:
// the exploded "0db8" it starts as, the "0x…" that the hexadecimal operations return, or the plain
// "db9" that a produced network rewrites it to. The texts are made, and the traced operations
// called with them, only while their records are logged; otherwise the same arithmetic is done on
// the number, with the same networks as the result.
class V6Walk final : public NetworkWalk {
 public:
  explicit V6Walk(Network network) : network_(std::move(network)) {}

 private:
  enum class Form : unsigned char { Exploded, Prefixed, Plain };

  void start() override {
    std::string mask_text = exploded(network_.netmask());
    // The exploded form always has eight four-digit groups for IPv6, which the "ffff" comparison
    // below relies on. A dotted IPv4 mask stays in one piece and fails to parse as hexadecimal.
    auto mask = dyn::unicode::split(mask_text, ':');
    std::size_t count = 0;
    for (; count < mask.size(); ++count) {
      dyn::Int a = dyn::parse_int(mask[count], 16);
      if (a > 0 && a < 0xffff) {
        cidr_ = true;
        advance(count);
        if (tracing_enabled())
          diff_ = dyn::parse_int(Ipv6::diff_hex(Value(hex_text(0xffff)), Value(hex_text(a))), 16);
        else
          diff_ = 0xffff - a;
        // An upper bound on the steps, not a count of networks: 0xff gives 257, while a /56 whose
        // group starts at 0 yields 255 networks before the limit in step() cuts in.
        steps_left_ = static_cast<long>((0xffff + diff_ - 1) / diff_);
        return;
      }
    }
    // As in the IPv4 walk, a prefix ending on a boundary advances its last group: a /64 counts
    // four groups and moves the fourth (index 3) by 1.
    for (count = 0; count < mask.size() && dyn::parse_int(mask[count], 16) != 0; ++count) {
    }
    if (mask.size() == 8 && mask[7] == "ffff")
      throw dyn::ValueError("Subnet mask cannot be /128 for ipv6 network");
    if (count == 0) throw dyn::ValueError("Subnet mask cannot be /0 for ipv6 network");
    advance(count - 1);
    diff_ = 1;
    steps_left_ = 0xffff;
  }

  std::optional<Value> step() override {
    // With a partial group the block is added in two parts, and each leaves its own record while
    // tracing. For a /56 at group 0000 these are "0000" + "0xff" and "0xff" + "0x1", which make
    // 0x100.
    add(diff_);
    if (cidr_) add(1);
    // The group ffff is never produced. On this exit form_ stays Prefixed, so a later add starts
    // from the "0x…" text.
    if (value_ >= 0xffff) return std::nullopt;
    form_ = Form::Plain;
    // value_ is the whole group and not an increment, so it replaces the root's group each time
    // and leaves the other groups untouched.
    U128 address = (network_.network_address() & ~(U128(0xffff) << shift_)) | (U128(value_) << shift_);
    return Value(std::make_shared<Network>(Version::V6, address, network_.prefixlen()));
  }

  void advance(std::size_t index) {
    // Group 0 is the leftmost, so index 3 gives a shift of (7 - 3) * 16 = 64 bits.
    shift_ = static_cast<int>((7 - index) * 16);
    value_ = static_cast<dyn::Int>((network_.network_address() >> shift_) & 0xffff);
  }

  void add(dyn::Int operand) {
    // Both branches must give the same number, or turning tracing on would change the networks
    // produced.
    if (tracing_enabled())
      value_ = dyn::parse_int(Ipv6::add_hex(Value(group_text()), Value(hex_text(operand))), 16);
    else
      value_ += operand;
    form_ = Form::Prefixed;
  }

  std::string group_text() const {
    // The same number 0xdb8 is written "0db8", "0xdb8" or "db8" depending on form_; only the
    // records show the difference.
    switch (form_) {
      case Form::Exploded:
        return dyn::format(Value(value_), "04x");
      case Form::Prefixed:
        return hex_text(value_);
      case Form::Plain:
        break;
    }
    return dyn::format(Value(value_), "x");
  }

  // The exploded text of a value in the network's own family (dotted for IPv4).
  std::string exploded(U128 value) const {
    return dyn::ipaddr::Address(network_.version(), value).exploded();
  }

  Network network_;
  int shift_ = 0;
  // Current number of the advancing group; it can pass 0xffff once the walk has run out of
  // networks.
  dyn::Int value_ = 0;
  Form form_ = Form::Exploded;
  dyn::Int diff_ = 1;
  // Set when the prefix ends inside a group, which makes step() add 1 on top of diff_.
  bool cidr_ = false;
};

// The default candidates of the public operations: 0 to `count` - 1, pulled one at a time.
Value numbers_below(dyn::Int count) {
  // `next` lives in the closure, so each iterator made here counts for itself and can be used up
  // only once.
  dyn::Int next = 0;
  return Value(dyn::Iterator::from([next, count]() mutable -> std::optional<Value> {
    if (next >= count) return std::nullopt;
    return Value(next++);
  }));
}

// Pulls the items of any iterable one at a time: an iterator lazily, other containers as listed.
template <class Visit>
void each_item(const Value& iterable, Visit&& visit) {
  // A caller's own iterator stays just behind the accepted item: if 5 is refused and 6 accepted,
  // its next pull gives 7.
  if (auto* it = iterable.as<dyn::Iterator>()) {
    while (auto item = it->next())
      if (!visit(*item)) return;
    return;
  }
  for (const Value& item : dyn::iterate(iterable))
    if (!visit(item)) return;
}

}  // namespace

// --- InterfaceName ------------------------------------------------------------------------------

dyn::Class* InterfaceName::class_object() {
  static dyn::Class* c = dyn::Class::builtin("InterfaceName", kModule, {dyn::Object::class_object()},
                                             [] { return std::make_shared<InterfaceName>(); });
  return c;
}

std::string InterfaceName::generate(const Value& device, const Value& name, const Value& candidates) {
  std::optional<std::string> found;
  // Returning true asks for the next candidate, false ends the search. `interfaces` is read again
  // for each candidate.
  each_item(candidates, [&](const Value& number) {
    std::string candidate = dyn::str(name) + dyn::str(number);
    if (dyn::contains(dyn::getattr(device, "interfaces"), Value(candidate))) return true;
    found = std::move(candidate);
    return false;
  });
  if (!found)
    throw dyn::ValueError("No name available for " + dyn::str(name) + " on " +
                          dyn::str(dyn::getattr(device, "name")));
  return *found;
}

// --- IpUtils ------------------------------------------------------------------------------------

dyn::Class* IpUtils::class_object() {
  static dyn::Class* c = dyn::Class::builtin("IpUtils", kModule, {dyn::Object::class_object()},
                                             [] { return std::make_shared<IpUtils>(); });
  return c;
}

dyn::Ref<dyn::ipaddr::Eui48> IpUtils::ip_to_mac(const Value& host_addr) {
  auto address = dyn::ipaddr::ip_address(host_addr);
  U128 n = address->value();
  std::uint64_t mac;
  if (address->version() == Version::V4)
    mac = address->is_multicast() ? 0x01005E000000u + static_cast<std::uint64_t>(n & 0x7FFFFF)
                                  : static_cast<std::uint64_t>(n);
  else if (address->is_multicast())
    mac = 0x333300000000u + static_cast<std::uint64_t>(n & 0xFFFFFFFF);
  else
    mac = static_cast<std::uint64_t>((n & 0xFFFFFF) | ((n >> 8) & 0xFFFFFF000000));
  return dyn::ipaddr::Eui48::make(mac, dyn::ipaddr::mac_norvik());
}

// --- Walks and hosts ----------------------------------------------------------------------------

std::optional<Value> NetworkWalk::next() {
  if (done_) return std::nullopt;
  try {
    if (!started_) {
      started_ = true;
      start();
    }
    while (steps_left_ > 0) {
      --steps_left_;
      if (auto network = step()) return network;
    }
  } catch (...) {
    // Marking the walk as done before rethrowing means a failed start() or step() is never tried
    // again.
    done_ = true;
    throw;
  }
  done_ = true;
  return std::nullopt;
}

// done_ is computed from next_ and last_, so it must stay declared after them in the class. A
// range whose first host lies above its last is finished from the beginning.
HostIterator::HostIterator(const Network& network)
    : version_(network.version()),
      next_(network.first_host()),
      last_(network.last_host()),
      done_(next_ > last_) {}

std::optional<U128> HostIterator::next_value() {
  if (done_) return std::nullopt;
  // The end is noted before the increment. When last_ is the highest possible address, comparing
  // after the increment could miss it.
  done_ = next_ == last_;
  return next_++;
}

std::optional<Value> HostIterator::next() {
  auto value = next_value();
  if (!value) return std::nullopt;
  return Value(dyn::ipaddr::Address::make(version_, *value));
}

// --- The supplies -------------------------------------------------------------------------------

dyn::Class* Ip::class_object() {
  // The factory makes a supply without a root; `__init__` or make() must run init() before it is
  // used, because the network and the walk are null until then.
  static dyn::Class* c = dyn::Class::builtin("Ip", kModule, {dyn::Object::class_object()},
                                             [] { return std::make_shared<Ip>(); });
  return c;
}
dyn::Class* Ipv6::class_object() {
  static dyn::Class* c = dyn::Class::builtin("Ipv6", kModule, {dyn::Object::class_object()},
                                             [] { return std::make_shared<Ipv6>(); });
  return c;
}

void AddressSupply::init(Value network, Value mask) {
  root_network_ = std::move(network);
  root_mask_ = std::move(mask);
  reset();
}

void AddressSupply::reset() {
  traced("reset", {self()}, [&] {
    // The root is parsed into a local first, so a text that is no network throws before a field
    // changes. A root of the other family is accepted here and fails later, in the walk or in
    // next_ip().
    auto root = dyn::ipaddr::ip_network(dyn::str(root_network_) + "/" + dyn::str(root_mask_));
    network_ = root;
    hosts_ = nullptr;
    generator_ = _networks(root);
    return Value();
  });
}

void AddressSupply::next_network() {
  traced("next_network", {self()}, [&] {
    auto next = generator_->next();
    // Thrown before any assignment, so after the last network that network and its remaining hosts
    // stay current.
    if (!next) throw dyn::StopIteration();
    network_ = std::static_pointer_cast<Network>(next->object());
    hosts_ = nullptr;
    return Value();
  });
}

dyn::Ref<dyn::ipaddr::Interface> AddressSupply::next_ip() {
  Value result = traced("next_ip", {self()}, [&] {
    auto host = hosts()->next_value();
    if (!host) throw dyn::StopIteration();
    // In the usual case the interface is built straight from the number, without going through
    // text.
    if (network_->version() == version())
      return Value(std::make_shared<dyn::ipaddr::Interface>(version(), *host, network_->prefixlen()));
    // A root of the other family: reading the host as this family's interface fails.
    std::string text = dyn::str(Value(dyn::ipaddr::Address::make(network_->version(), *host)));
    return Value(dyn::ipaddr::ip_interface(version(), text + "/" + std::to_string(network_->prefixlen())));
  });
  return std::static_pointer_cast<dyn::ipaddr::Interface>(result.object());
}

const dyn::Ref<HostIterator>& AddressSupply::hosts() {
  if (!hosts_) hosts_ = std::make_shared<HostIterator>(*network_);
  return hosts_;
}

Value AddressSupply::getattribute(std::string_view name) {
  if (name == "network") return Value(network_);
  // This hands out the iterator that next_ip() pulls from, so a host taken through `hosts` is not
  // given again by next_ip().
  if (name == "hosts") return Value(hosts());
  if (name == "_generator") return Value(generator_);
  if (name == "_root_network") return root_network_;
  if (name == "_root_mask") return root_mask_;
  return dyn::Object::getattribute(name);
}

dyn::Ref<Ip> Ip::make(Value network, Value mask) {
  auto ip = std::make_shared<Ip>();
  // init() cannot move into the base constructor, because reset() calls the virtual _networks(),
  // which only the finished object provides.
  ip->init(std::move(network), std::move(mask));
  return ip;
}

dyn::Ref<NetworkWalk> Ip::_networks(const dyn::Ref<Network>& network) const {
  return std::make_shared<V4Walk>(*network);
}

dyn::Ref<Ipv6> Ipv6::make(Value network, Value mask) {
  auto ip = std::make_shared<Ipv6>();
  ip->init(std::move(network), std::move(mask));
  return ip;
}

dyn::Ref<NetworkWalk> Ipv6::_networks(const dyn::Ref<Network>& network) const {
  return std::make_shared<V6Walk>(*network);
}

// The operands are converted inside the traced body, so a bad text fails within the traced call.
std::string Ipv6::add_hex(const Value& hex1, const Value& hex2) {
  return traced("add_hex", {hex1, hex2}, [&] { return Value(hex_text(hex_value(hex1) + hex_value(hex2))); })
      .as_str();
}

std::string Ipv6::diff_hex(const Value& hex1, const Value& hex2) {
  return traced("diff_hex", {hex1, hex2}, [&] { return Value(hex_text(hex_value(hex1) - hex_value(hex2))); })
      .as_str();
}

// --- The dynamic surface ------------------------------------------------------------------------

namespace {

template <class T>
T& self_of(const Value& v) {
  auto* self = v.as<T>();
  if (!self) throw dyn::TypeError("descriptor requires a '" + T::class_object()->name() + "' object");
  return *self;
}

// As a class method, the body gets the class in a[0] and the caller's arguments from a[1] on.
Value class_method(std::string name, std::vector<Param> params, std::function<Value(Args&)> body) {
  return Value(std::make_shared<dyn::ClassMethod>(
      Value(dyn::Function::make(std::move(name), std::move(params), std::move(body)))));
}

void def_interface_name(dyn::Class& k) {
  k.set_member("_generate",
               class_method("_generate", {{"cls"}, {"device"}, {"name"}, {"iterable"}},
                            [](Args& a) { return Value(InterfaceName::generate(a[1], a[2], a[3])); }));
  struct Public {
    const char* name;
    dyn::Int candidates;
  };
  // The numbers are exclusive limits: loopback tries 0 to 1023, vlan 0 to 4094 and port_channel 0
  // to 4096.
  for (Public op : {Public{"loopback", 1024}, Public{"vlan", 4095}, Public{"port_channel", 4097}}) {
    k.set_member(op.name,
                 class_method(op.name, {{"cls"}, {"device"}, {"name"}, {"iterable", Value()}}, [op](Args& a) {
                   Value iterable = a[3].is_none() ? numbers_below(op.candidates) : a[3];
                   // The worker is looked up by name on the calling class, not called directly in
                   // C++, so that a replacement in a derived class takes effect.
                   return dyn::call_method(a[0], "_generate", {},
                                           Kwargs{{"device", a[1]}, {"name", a[2]}, {"iterable", iterable}});
                 }));
  }
}

// These members use plain `def` because the C++ methods trace themselves; a traced definition here
// would record each call twice.
void def_supply(dyn::Class& k, Value default_network, Value default_mask) {
  k.def("__init__", {{"self"}, {"network", default_network}, {"mask", default_mask}}, [](Args& a) {
    self_of<AddressSupply>(a[0]).init(a[1], a[2]);
    return Value();
  });
  k.def("reset", {{"self"}}, [](Args& a) {
    self_of<AddressSupply>(a[0]).reset();
    return Value();
  });
  k.def("next_network", {{"self"}}, [](Args& a) {
    self_of<AddressSupply>(a[0]).next_network();
    return Value();
  });
  k.def("next_ip", {{"self"}}, [](Args& a) { return Value(self_of<AddressSupply>(a[0]).next_ip()); });
  k.def("_networks", {{"self"}, {"network"}}, [](Args& a) {
    auto* network = a[1].as<Network>();
    // The type must be checked here, since the pointer cast below does not check it. The walk
    // returned is separate from the supply's own and does not move it.
    if (!network) throw dyn::TypeError("a network value is required, not '" + dyn::type_name(a[1]) + "'");
    return Value(self_of<AddressSupply>(a[0])._networks(std::static_pointer_cast<Network>(a[1].object())));
  });
}

void def_hex_operations(dyn::Class& k) {
  for (auto [name, op] : {std::pair{"add_hex", &Ipv6::add_hex}, std::pair{"diff_hex", &Ipv6::diff_hex}}) {
    auto fn =
        dyn::Function::make(name, {{"hex1"}, {"hex2"}}, [op](Args& a) { return Value(op(a[0], a[1])); });
    // As static methods these take no object, so a[0] and a[1] are the two operands.
    k.set_member(name, Value(std::make_shared<dyn::StaticMethod>(Value(fn))));
  }
}

void init_module(dyn::Module& m) {
  dyn::import_module("zavik.conf.base.decorator");
  namespace ip = dyn::ipaddr;
  m.set("EUI", ip::Eui48::class_object()->self());
  m.set("mac_norvik", ip::mac_norvik());
  m.set("ip_address", Value(dyn::Function::make("ip_address", {{"address"}},
                                                [](Args& a) { return Value(ip::ip_address(a[0])); })));
  m.set("ip_network",
        Value(dyn::Function::make("ip_network", {{"address"}, {"strict", Value(true)}}, [](Args& a) {
          // The address goes through its text form, so whatever prints as a network is accepted,
          // while `ip_address` above passes its argument on unconverted.
          return Value(ip::ip_network(dyn::str(a[0]), dyn::truthy(a[1])));
        })));
  m.set("IPv4Address", ip::Address::v4_class()->self());
  m.set("IPv4Interface", ip::Interface::v4_class()->self());
  m.set("IPv6Interface", ip::Interface::v6_class()->self());
  m.set("log_it", dyn::getattr(Value(dyn::import_module("zavik.conf.base.decorator")), "log_it"));
  for (dyn::Class* c :
       {InterfaceName::class_object(), IpUtils::class_object(), Ip::class_object(), Ipv6::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace

void register_sprinkler_module() {
  // The members are set directly on the classes here, not in init_module, which only publishes
  // names in the module.
  def_interface_name(*InterfaceName::class_object());
  IpUtils::class_object()->set_member("ip_to_mac",
                                      class_method("ip_to_mac", {{"cls"}, {"host_addr"}},
                                                   [](Args& a) { return Value(IpUtils::ip_to_mac(a[1])); }));
  def_supply(*Ip::class_object(), Value("1.1.1.0"), Value("24"));
  def_supply(*Ipv6::class_object(), Value("1::0"), Value("64"));
  def_hex_operations(*Ipv6::class_object());
  dyn::register_module({kModule, false, init_module});
}

}  // namespace zavik::conf::base

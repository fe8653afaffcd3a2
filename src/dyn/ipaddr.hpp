// IPv4 and IPv6 addresses, networks and interfaces, and 48-bit MAC values.
//
// Each value is an immutable heap object of the runtime, with the usual text forms:
//
//   str(address)    "10.1.1.1", "2001:db8::1" (compressed: the longest run of two or more zero
//                   groups becomes "::", the first run on a tie; lower case; no dotted tail)
//   str(network)    "10.1.1.0/24", "2001:db8:0:40::/58"
//   str(interface)  "10.1.1.1/24", "2001:db8::1/64"
//   str(mac)        "01-00-5E-6A-17-2D", or "0100.5e6a.172d" in the dotted dialect
//
// Addresses are read strictly: four decimal octets without leading zeros for IPv4; hexadecimal
// groups of at most four digits, one "::" at most and an optional dotted IPv4 tail for IPv6.
// Networks are read as "address/prefix" or, for IPv4, "address/dotted-netmask"; host bits set
// after the prefix are refused. Every malformed text raises ValueError naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dyn/object.hpp"

namespace dyn::ipaddr {

using U128 = unsigned __int128;

// 4 or 6; the number of value bits is 32 or 128.
enum class Version : unsigned char { V4 = 4, V6 = 6 };
constexpr int bits_of(Version v) {
  return v == Version::V4 ? 32 : 128;
}

// Text forms of a raw address value.
std::optional<std::uint32_t> parse_v4(std::string_view text);
std::optional<U128> parse_v6(std::string_view text);
std::string v4_text(std::uint32_t value);
std::string v6_compressed(U128 value);
std::string v6_exploded(U128 value);  // eight groups of four lower-case digits

// The mask of a prefix length: `prefix` leading one bits out of bits_of(version).
U128 prefix_mask(Version version, int prefix);

class Address : public Object {
 public:
  Address(Version version, U128 value) : version_(version), value_(value) {}
  static Ref<Address> make(Version version, U128 value) { return std::make_shared<Address>(version, value); }

  static Class* class_object();  // the common base of both kinds
  static Class* v4_class();      // IPv4Address
  static Class* v6_class();      // IPv6Address
  Class* cls() const override { return cls_override() ? cls_override() : kind_class(version_); }
  static Class* kind_class(Version version) { return version == Version::V4 ? v4_class() : v6_class(); }

  Version version() const { return version_; }
  U128 value() const { return value_; }
  // 224.0.0.0/4 for IPv4, ff00::/8 for IPv6.
  bool is_multicast() const;
  std::string text() const {
    return version_ == Version::V4 ? v4_text(static_cast<std::uint32_t>(value_)) : v6_compressed(value_);
  }
  std::string exploded() const { return version_ == Version::V4 ? text() : v6_exploded(value_); }

  void str_into(std::string& out) override { out += text(); }
  void repr_into(std::string& out) override;
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  bool less_than(const Value& other) override;
  Value getattribute(std::string_view name) override;
  bool has_own_attrs() const override { return false; }

 private:
  Version version_;
  U128 value_;
};

class Network : public Object {
 public:
  Network(Version version, U128 address, int prefix)
      : version_(version), address_(address), prefix_(prefix) {}

  static Class* class_object();
  static Class* v4_class();  // IPv4Network
  static Class* v6_class();  // IPv6Network
  Class* cls() const override {
    return cls_override() ? cls_override() : version_ == Version::V4 ? v4_class() : v6_class();
  }

  Version version() const { return version_; }
  U128 network_address() const { return address_; }
  U128 netmask() const { return prefix_mask(version_, prefix_); }
  U128 last_address() const;
  int prefixlen() const { return prefix_; }
  // The host addresses, first and last: IPv4 leaves out the network and broadcast addresses (a /31
  // has both of its addresses as hosts, a /32 its one); IPv6 leaves out the network address only
  // (a /128 has its one address). Empty when first > last.
  U128 first_host() const;
  U128 last_host() const;

  void str_into(std::string& out) override;
  void repr_into(std::string& out) override;
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  Value getattribute(std::string_view name) override;
  bool has_own_attrs() const override { return false; }

 private:
  Version version_;
  U128 address_;
  int prefix_;
};

// An address together with a prefix length, such as a port's "10.1.1.1/24".
class Interface : public Object {
 public:
  Interface(Version version, U128 address, int prefix)
      : version_(version), address_(address), prefix_(prefix) {}

  static Class* class_object();
  static Class* v4_class();  // IPv4Interface
  static Class* v6_class();  // IPv6Interface
  Class* cls() const override {
    return cls_override() ? cls_override() : version_ == Version::V4 ? v4_class() : v6_class();
  }

  Version version() const { return version_; }
  U128 address() const { return address_; }
  int prefixlen() const { return prefix_; }

  void str_into(std::string& out) override;
  void repr_into(std::string& out) override;
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  Value getattribute(std::string_view name) override;
  bool has_own_attrs() const override { return false; }

 private:
  Version version_;
  U128 address_;
  int prefix_;
};

// A text form of MAC values: how a 48-bit value is written.
class MacDialect : public Object {
  DYN_CLASS_DECL
 public:
  enum class Style : unsigned char { Dashed, Dotted };
  MacDialect(std::string name, Style style) : name_(std::move(name)), style_(style) {}
  const std::string& name() const { return name_; }
  Style style() const { return style_; }
  void repr_into(std::string& out) override;
  bool has_own_attrs() const override { return false; }

 private:
  std::string name_;
  Style style_;
};
// "01-00-5E-6A-17-2D": six upper-case pairs joined by dashes, the default.
const Value& mac_eui48();
// "0100.5e6a.172d": three lower-case groups of four digits joined by dots.
const Value& mac_norvik();

// A 48-bit MAC value (EUI-48). Its `dialect` attribute, which may be set, chooses its text form;
// `value` reads as the number.
class Eui48 : public Object {
  DYN_CLASS_DECL
 public:
  // ValueError when `value` does not fit in 48 bits.
  explicit Eui48(std::uint64_t value, Value dialect = mac_eui48());
  static Ref<Eui48> make(std::uint64_t value, Value dialect = mac_eui48()) {
    return std::make_shared<Eui48>(value, std::move(dialect));
  }

  std::uint64_t value() const { return value_; }
  const Value& dialect() const { return dialect_; }
  void set_dialect(Value dialect);

  void str_into(std::string& out) override;
  void repr_into(std::string& out) override;
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  bool has_own_attrs() const override { return false; }

 private:
  std::uint64_t value_;
  Value dialect_;
};

// The factories, as a test script calls them. Each raises ValueError for a malformed input.
//
// An address from a text of either family, from a whole number (below 2**32 an IPv4 address,
// else an IPv6 one; negative numbers are refused), or an address value unchanged.
Ref<Address> ip_address(const Value& value);
// A network from "address/prefix" (either family; for IPv4 the prefix may be a dotted netmask).
// With `strict`, host bits after the prefix are refused; otherwise they are cleared.
Ref<Network> ip_network(std::string_view text, bool strict = true);
// An interface of one family from "address/prefix" (the prefix defaults to the full length).
Ref<Interface> ip_interface(Version version, std::string_view text);

}  // namespace dyn::ipaddr

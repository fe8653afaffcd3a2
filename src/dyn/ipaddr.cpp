/*
 * Converts IPv4 and IPv6 addresses between text and numbers, and provides the dynamic address,
 * network, interface and MAC objects built on them. Both families are handled as a U128 beside a
 * Version, with IPv4 in the low 32 bits, so masks, bounds and hashes share one code path. The
 * factories at the end parse the text first and construct an object only from a valid result.
 * Networks are built from an address whose host bits are already cleared, both in ip_network and
 * in an interface's `network` attribute.
 */
#include "dyn/ipaddr.hpp"

#include <array>
#include <bit>
#include <charconv>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/generator.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn::ipaddr {

namespace {

constexpr const char* kModule = "ipaddr";
constexpr std::string_view kHexDigits = "0123456789abcdef";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One group of up to four hexadecimal digits.
std::optional<unsigned> parse_group(std::string_view text) {
  // Four digits at most keep the group within 16 bits, so parse_v6 can shift groups together
  // without masking them.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return value;
}

// Splits `text` at every `sep`; empty parts are kept.
// The groups of one side of an IPv6 text, appended to `out`; a dotted IPv4 tail counts as two
// groups and is allowed only where `tail_allowed`.
bool parse_groups(std::string_view side, bool tail_allowed, std::vector<unsigned>& out) {
  // An empty side is valid and adds no groups; "::1" has one on its left and "::" on both sides.
  if (side.empty()) return true;
  auto parts = unicode::split(side, ':');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A dotted part is accepted only at the very end. parse_v6 disallows it to the left of "::",
    // where it would not end the address.
    if (tail_allowed && i + 1 == parts.size() && parts[i].find('.') != std::string_view::npos) {
      auto v4 = parse_v4(parts[i]);
      if (!v4) return false;
      out.push_back(*v4 >> 16);
      out.push_back(*v4 & 0xffff);
      return true;
    }
    auto group = parse_group(parts[i]);
    // Empty parts fail here too, which rejects a stray colon as in "1:::2", whose right side is
    // ":2".
    if (!group) return false;
    out.push_back(*group);
  }
  return true;
}

// Fills the buffer from the lowest digit backwards. Without padding, leading zeros are skipped but
// the last digit stays: 0x00a0 gives "a0" and 0 gives "0".
void hex_group_into(std::string& out, unsigned group, bool padded) {
  char buf[4];
  for (int i = 3; i >= 0; --i) {
    buf[i] = kHexDigits[group & 0xf];
    group >>= 4;
  }
  int start = 0;
  if (!padded)
    while (start < 3 && buf[start] == '0') ++start;
  out.append(buf + start, 4 - start);
}

// Index 0 holds the most significant group, the order in which the text forms are written.
std::array<unsigned, 8> groups_of(U128 value) {
  std::array<unsigned, 8> groups{};
  for (int i = 7; i >= 0; --i) {
    groups[i] = static_cast<unsigned>(value & 0xffff);
    value >>= 16;
  }
  return groups;
}

U128 all_ones(Version version) {
  return version == Version::V4 ? U128(0xffffffffu) : ~U128(0);
}

std::string quoted(std::string_view text) {
  std::string out;
  repr_text_into(out, text);
  return out;
}

// A prefix length of decimal digits only ("24"), from 0 to the family's bits.
std::optional<int> parse_prefix(std::string_view text, Version version) {
  // The length limit also keeps the sum far from overflow. Leading zeros are accepted, so "024"
  // means 24.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int prefix = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > bits_of(version)) return std::nullopt;
  return prefix;
}

// A dotted IPv4 netmask ("255.255.255.0"): leading ones, then zeros only.
std::optional<int> parse_dotted_mask(std::string_view text) {
  auto mask = parse_v4(text);
  if (!mask) return std::nullopt;
  int prefix = std::countl_one(*mask);
  if (prefix_mask(Version::V4, prefix) != *mask) return std::nullopt;
  return prefix;
}

// The address part of "address/prefix", read as `version`.
std::optional<U128> parse_address(Version version, std::string_view text) {
  if (version == Version::V4) {
    auto v4 = parse_v4(text);
    return v4 ? std::optional<U128>(*v4) : std::nullopt;
  }
  return parse_v6(text);
}

// The prefix part of "address/prefix" (absent: the full length); ValueError when malformed.
int parse_prefix_part(Version version, std::string_view text, bool has_prefix) {
  if (!has_prefix) return bits_of(version);
  if (auto prefix = parse_prefix(text, version)) return *prefix;
  if (version == Version::V4)
    if (auto prefix = parse_dotted_mask(text)) return *prefix;
  throw ValueError(quoted(text) + " is not a valid netmask");
}

Class* derived(const char* name, Class* base) {
  return Class::builtin(name, kModule, {base});
}

template <class T>
T* as_same_kind(const Value& other, Version version) {
  auto* o = other.as<T>();
  return o && o->version() == version ? o : nullptr;
}

// Mixes in the family, both halves of the value and `prefix`. Callers without a prefix length pass
// a negative marker, and interfaces add an offset, so that different kinds of object with the same
// number feed different input.
std::size_t hash_of(Version version, U128 value, int prefix) {
  auto mix = [](std::size_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull; };
  std::size_t h = mix(0xcbf29ce484222325ull, static_cast<std::uint64_t>(version));
  h = mix(h, static_cast<std::uint64_t>(value));
  h = mix(h, static_cast<std::uint64_t>(value >> 64));
  return mix(h, static_cast<std::uint64_t>(prefix));
}

}  // namespace

// --- Text forms -----------------------------------------------------------------------------

std::optional<std::uint32_t> parse_v4(std::string_view text) {
  auto parts = unicode::split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  for (auto part : parts) {
    // A leading zero is refused, so "0" is valid and "01" is not. Three digits at most keep the
    // octet small until the range check.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned octet = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      octet = octet * 10 + static_cast<unsigned>(c - '0');
    }
    if (octet > 255) return std::nullopt;
    value = value << 8 | octet;
  }
  return value;
}

std::optional<U128> parse_v6(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<unsigned> head, tail;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    // Without "::" the groups must number exactly eight, a dotted tail counting as two.
    if (!parse_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    std::string_view left = text.substr(0, gap), right = text.substr(gap + 2);
    // A second "::" would leave it open how many zeros each one stands for.
    if (right.find("::") != std::string_view::npos) return std::nullopt;
    if (!parse_groups(left, false, head) || !parse_groups(right, true, tail)) return std::nullopt;
    // The gap has to stand for at least one group, so eight written groups together with "::" are
    // refused.
    if (head.size() + tail.size() > 7) return std::nullopt;
    // Zeros fill the gap before the tail is added. For "1::2:3" the head grows from one group to
    // six, and the two tail groups make eight.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  U128 value = 0;
  for (unsigned group : head) value = value << 16 | group;
  return value;
}

std::string v4_text(std::uint32_t value) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    char buf[4];
    auto end = std::to_chars(buf, buf + 4, (value >> shift) & 0xff).ptr;
    out.append(buf, end);
    if (shift) out += '.';
  }
  return out;
}

std::string v6_compressed(U128 value) {
  auto groups = groups_of(value);
  // The longest run of two or more zero groups, the first on a tie.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Starting `best_len` at 1 means a single zero group is not shortened, and the strict
    // comparison keeps the earlier of two equal runs.
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  std::string out;
  // Colons go only between the groups of one range. The "::" added between two calls therefore
  // needs no trimming, and an empty range adds nothing: zero prints as "::" and one as "::1".
  auto join = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (i > from) out += ':';
      hex_group_into(out, groups[i], false);
    }
  };
  if (best_start < 0) {
    join(0, 8);
    return out;
  }
  join(0, best_start);
  out += "::";
  join(best_start + best_len, 8);
  return out;
}

std::string v6_exploded(U128 value) {
  auto groups = groups_of(value);
  std::string out;
  out.reserve(39);
  for (int i = 0; i < 8; ++i) {
    if (i) out += ':';
    hex_group_into(out, groups[i], true);
  }
  return out;
}

// Ones in the top `prefix` bits of the family's width. For an IPv4 /24, all ones shifted right by
// 24 leaves 0xff, and its complement within 32 bits is 0xffffff00. Prefixes outside the range are
// treated as zero or as the full length.
U128 prefix_mask(Version version, int prefix) {
  int bits = bits_of(version);
  if (prefix <= 0) return 0;
  // The full length is handled apart because shifting a 128-bit value by 128 is undefined.
  return all_ones(version) & ~((prefix >= bits ? U128(0) : all_ones(version) >> prefix));
}

// --- Addresses ------------------------------------------------------------------------------

Class* Address::class_object() {
  // Built on first use and kept for the life of the program, so the family classes derive from one
  // and the same base object.
  static Class* c = Class::builtin("_BaseAddress", kModule, {Object::class_object()});
  return c;
}
Class* Address::v4_class() {
  static Class* c = derived("IPv4Address", class_object());
  return c;
}
Class* Address::v6_class() {
  static Class* c = derived("IPv6Address", class_object());
  return c;
}

bool Address::is_multicast() const {
  if (version_ == Version::V4) return (value_ >> 28) == 0xe;
  return (value_ >> 120) == 0xff;
}

void Address::repr_into(std::string& out) {
  out += cls()->name();
  out += '(';
  repr_text_into(out, text());
  out += ')';
}

bool Address::equals(const Value& other) {
  auto* o = as_same_kind<Address>(other, version_);
  return o && o->value_ == value_;
}

std::size_t Address::hash_value() {
  return hash_of(version_, value_, -1);
}

bool Address::less_than(const Value& other) {
  auto* o = as_same_kind<Address>(other, version_);
  // Another type or the other family has no order relative to this address, so the base class
  // decides what happens.
  if (!o) return Object::less_than(other);
  return value_ < o->value_;
}

// Computed attributes are matched by name first, and other names go to the ordinary lookup. The
// subclasses of Object below follow the same pattern.
Value Address::getattribute(std::string_view name) {
  if (name == "version") return Value(static_cast<int>(version_));
  if (name == "is_multicast") return Value(is_multicast());
  if (name == "compressed") return Value(text());
  if (name == "exploded") return Value(exploded());
  return Object::getattribute(name);
}

// --- Networks -------------------------------------------------------------------------------

Class* Network::class_object() {
  static Class* c = Class::builtin("_BaseNetwork", kModule, {Object::class_object()});
  return c;
}
Class* Network::v4_class() {
  static Class* c = derived("IPv4Network", class_object());
  return c;
}
Class* Network::v6_class() {
  static Class* c = derived("IPv6Network", class_object());
  return c;
}

U128 Network::last_address() const {
  return address_ | (~netmask() & all_ones(version_));
}

U128 Network::first_host() const {
  // An IPv4 /31 or /32 has no addresses to spare for network and broadcast, so its range starts at
  // the network address itself.
  if (version_ == Version::V4 && prefix_ >= 31) return address_;
  if (version_ == Version::V6 && prefix_ == 128) return address_;
  return address_ + 1;
}

U128 Network::last_host() const {
  U128 last = last_address();
  if (version_ == Version::V4 && prefix_ < 31) return last - 1;
  return last;
}

void Network::str_into(std::string& out) {
  out += Address(version_, address_).text();
  out += '/';
  out += std::to_string(prefix_);
}

void Network::repr_into(std::string& out) {
  out += cls()->name();
  out += '(';
  repr_text_into(out, str(self()));
  out += ')';
}

bool Network::equals(const Value& other) {
  auto* o = as_same_kind<Network>(other, version_);
  return o && o->address_ == address_ && o->prefix_ == prefix_;
}

std::size_t Network::hash_value() {
  return hash_of(version_, address_, prefix_);
}

Value Network::getattribute(std::string_view name) {
  if (name == "version") return Value(static_cast<int>(version_));
  if (name == "prefixlen") return Value(prefix_);
  if (name == "network_address") return Value(Address::make(version_, address_));
  if (name == "netmask") return Value(Address::make(version_, netmask()));
  if (name == "broadcast_address") return Value(Address::make(version_, last_address()));
  if (name == "hosts") {
    // The returned function can outlive the expression that fetched it, so it holds a reference to
    // the network.
    auto self_ref = std::static_pointer_cast<Network>(shared_from_this());
    return Value(Function::raw("hosts", [self_ref](Args&, Kwargs&) {
      U128 next = self_ref->first_host(), last = self_ref->last_host();
      bool done = next > last;
      Version version = self_ref->version_;
      // The iterator carries its own copies of the bounds and creates an address per request, so
      // even a huge network takes no memory up front. Calling `hosts` again starts a new pass.
      return Value(Iterator::from([next, last, done, version]() mutable -> std::optional<Value> {
        if (done) return std::nullopt;
        // The end is detected before the increment. In a range that reaches the highest IPv6
        // address `next` then wraps to 0, and a test of next <= last would start over.
        done = next == last;
        return Value(Address::make(version, next++));
      }));
    }));
  }
  return Object::getattribute(name);
}

// --- Interfaces -----------------------------------------------------------------------------

Class* Interface::class_object() {
  static Class* c = Class::builtin("_BaseInterface", kModule, {Object::class_object()});
  return c;
}
Class* Interface::v4_class() {
  static Class* c = derived("IPv4Interface", class_object());
  return c;
}
Class* Interface::v6_class() {
  static Class* c = derived("IPv6Interface", class_object());
  return c;
}

void Interface::str_into(std::string& out) {
  out += Address(version_, address_).text();
  out += '/';
  out += std::to_string(prefix_);
}

void Interface::repr_into(std::string& out) {
  out += cls()->name();
  out += '(';
  repr_text_into(out, str(self()));
  out += ')';
}

bool Interface::equals(const Value& other) {
  auto* o = as_same_kind<Interface>(other, version_);
  return o && o->address_ == address_ && o->prefix_ == prefix_;
}

std::size_t Interface::hash_value() {
  // The offset sets an interface apart from a network with the same address and prefix.
  return hash_of(version_, address_, prefix_ + 1000);
}

Value Interface::getattribute(std::string_view name) {
  if (name == "version") return Value(static_cast<int>(version_));
  if (name == "prefixlen") return Value(prefix_);
  if (name == "ip") return Value(Address::make(version_, address_));
  if (name == "network")
    return Value(std::make_shared<Network>(version_, address_ & prefix_mask(version_, prefix_), prefix_));
  if (name == "with_prefixlen") return Value(str(self()));
  return Object::getattribute(name);
}

// --- MAC values -----------------------------------------------------------------------------

Class* MacDialect::class_object() {
  static Class* c = Class::builtin("mac_dialect", kModule, {Object::class_object()});
  return c;
}
Class* Eui48::class_object() {
  static Class* c = [] {
    Class* k = Class::builtin("EUI", kModule, {Object::class_object()});
    k->set_member(
        "dialect",
        Value(Property::make([](const Value& s) { return self_as<Eui48>(s)->dialect(); },
                             [](const Value& s, Value v) { self_as<Eui48>(s)->set_dialect(std::move(v)); })));
    // Given a getter and no setter, unlike `dialect` above, whose setter goes through the type
    // check in set_dialect.
    k->set_member("value", Value(Property::make([](const Value& s) {
                    return Value(static_cast<Int>(self_as<Eui48>(s)->value()));
                  })));
    return k;
  }();
  return c;
}

void MacDialect::repr_into(std::string& out) {
  out += "<class '";
  out += kModule;
  out += '.';
  out += name_;
  out += "'>";
}

const Value& mac_eui48() {
  // One shared object, created on first use; the reference returned stays valid until static
  // objects are destroyed at exit.
  static const Value dialect(std::make_shared<MacDialect>("mac_eui48", MacDialect::Style::Dashed));
  return dialect;
}

const Value& mac_norvik() {
  static const Value dialect(std::make_shared<MacDialect>("mac_norvik", MacDialect::Style::Dotted));
  return dialect;
}

Eui48::Eui48(std::uint64_t value, Value dialect) : value_(value) {
  // str_into prints just the low 48 bits, so a larger value would lose digits unnoticed.
  if (value >> 48) throw ValueError("MAC value " + std::to_string(value) + " does not fit in 48 bits");
  set_dialect(std::move(dialect));
}

void Eui48::set_dialect(Value dialect) {
  // Checked before the assignment, so a refused dialect leaves the old one in place. str_into
  // relies on this when it uses the dialect without a null test.
  if (!dialect.as<MacDialect>())
    throw TypeError("a MAC dialect is required, not '" + type_name(dialect) + "'");
  dialect_ = std::move(dialect);
}

void Eui48::str_into(std::string& out) {
  // The value 0x001122334455 prints as "0011.2233.4455" in the dotted style and as
  // "00-11-22-33-44-55" in the dashed one; letters are lower case in the first and upper case in
  // the second.
  if (dialect_.as<MacDialect>()->style() == MacDialect::Style::Dotted) {
    for (int shift = 32; shift >= 0; shift -= 16) {
      hex_group_into(out, static_cast<unsigned>((value_ >> shift) & 0xffff), true);
      if (shift) out += '.';
    }
    return;
  }
  constexpr std::string_view upper = "0123456789ABCDEF";
  for (int shift = 40; shift >= 0; shift -= 8) {
    out += upper[(value_ >> (shift + 4)) & 0xf];
    out += upper[(value_ >> shift) & 0xf];
    if (shift) out += '-';
  }
}

void Eui48::repr_into(std::string& out) {
  out += "EUI(";
  repr_text_into(out, str(self()));
  out += ')';
}

bool Eui48::equals(const Value& other) {
  auto* o = other.as<Eui48>();
  // The dialect affects just the printed form, so it takes no part in equality or in the hash.
  return o && o->value_ == value_;
}

std::size_t Eui48::hash_value() {
  return hash_of(Version::V4, value_, -2);
}

// --- Factories ------------------------------------------------------------------------------

Ref<Address> ip_address(const Value& value) {
  // An existing address is handed back as the same object, not copied.
  if (value.as<Address>()) return std::static_pointer_cast<Address>(value.object());
  auto refuse = [&]() -> Ref<Address> {
    throw ValueError(repr(value) + " does not appear to be an IPv4 or IPv6 address");
  };
  if (value.is_int()) {
    Int n = value.as_int();
    if (n < 0) return refuse();
    if (n <= 0xffffffff) return Address::make(Version::V4, static_cast<U128>(n));
    return Address::make(Version::V6, static_cast<U128>(n));
  }
  if (!value.is_str()) return refuse();
  std::string_view text = value.as_str();
  if (auto v4 = parse_v4(text)) return Address::make(Version::V4, *v4);
  if (auto v6 = parse_v6(text)) return Address::make(Version::V6, *v6);
  return refuse();
}

Ref<Network> ip_network(std::string_view text, bool strict) {
  std::size_t slash = text.find('/');
  std::string_view address_text = text.substr(0, slash);
  std::string_view prefix_text =
      slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  for (Version version : {Version::V4, Version::V6}) {
    auto address = parse_address(version, address_text);
    if (!address) continue;
    // Once the address part fits a family, a bad prefix throws at once and the other family is not
    // tried.
    int prefix = parse_prefix_part(version, prefix_text, slash != std::string_view::npos);
    U128 mask = prefix_mask(version, prefix);
    if ((*address & ~mask) != 0) {
      if (strict) throw ValueError(std::string(text) + " has host bits set");
      *address &= mask;
    }
    return std::make_shared<Network>(version, *address, prefix);
  }
  throw ValueError(quoted(text) + " does not appear to be an IPv4 or IPv6 network");
}

Ref<Interface> ip_interface(Version version, std::string_view text) {
  std::size_t slash = text.find('/');
  // Without a slash the position is npos and substr takes the whole text. The caller fixes the
  // family, so the other one is not tried, and host bits are kept as given.
  auto address = parse_address(version, text.substr(0, slash));
  if (!address)
    throw ValueError(quoted(text) + " does not appear to be an IPv" +
                     std::to_string(static_cast<int>(version)) + " interface");
  std::string_view prefix_text =
      slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  int prefix = parse_prefix_part(version, prefix_text, slash != std::string_view::npos);
  return std::make_shared<Interface>(version, *address, prefix);
}

}  // namespace dyn::ipaddr

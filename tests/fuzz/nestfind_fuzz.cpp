// Arbitrary bytes as a textual query chain over a small learned-feature-like dictionary (texts,
// numbers of every kind, None, lists of leaves and of dicts, integer keys). The validator must
// answer without raising; running the chain must give a result or one of the language's ordinary
// errors, never crash, hang or run out of memory; a chain the validator refuses must fail to run;
// and the dictionary queried must come out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dyn/errors.hpp"
#include "dyn/literal.hpp"
#include "dyn/text.hpp"
#include "zavik/utils/nestfind.hpp"

namespace {

const char* kFeature =
    "{'info': {'vrf': {'default': {'interfaces': {"
    "'eth0': {'status': 'up', 'mtu': 1500, 'ipv4': ['192.0.2.1/24'], 'speed': 1e4, 'enabled': True},"
    "'eth1': {'status': 'down', 'mtu': '9000', 'ipv4': [], 'description': None}}},"
    "'red': {'routes': {'203.0.113.0/26': {'entries': {1: {'next_hop': [{'ip': '192.0.2.2', 'if': 'eth0'},"
    "{'ip': '192.0.2.6', 'if': 'eth1'}], 'metric': 20, 'active': False}, 2: {'metric': -1.5}}}}}}},"
    "'[0]': {'[1]': {}}}";

dyn::Value& feature() {
  static dyn::Value value = dyn::literal_eval(kFeature);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view query(reinterpret_cast<const char*>(data), size);
  static const std::string before = dyn::repr(feature());

  bool valid = zavik::utils::Nestfind::query_validator(query);
  bool ran = false;
  try {
    zavik::utils::Nestfind::str_to_nestfind_query(feature(), query);
    ran = true;
  } catch (const dyn::Exception&) {
  }
  if (ran && !valid) std::abort();
  if (dyn::repr(feature()) != before) std::abort();
  return 0;
}

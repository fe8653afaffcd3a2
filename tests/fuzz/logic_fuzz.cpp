// Arbitrary bytes into the selection parser: it must refuse them with LogicParseError or read
// them, never crash, hang or recurse without bound. Whatever it reads must read back equal from
// its representation, and must answer for a text and for a list without raising.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "tolvar/datastructures/logicparser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvar::datastructures::parse_logic;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  dyn::Value selection;
  try {
    selection = parse_logic(text);
  } catch (const tolvar::datastructures::LogicParseError&) {
    return 0;
  }
  if (!(parse_logic(dyn::repr(selection)) == selection)) std::abort();
  dyn::Value uid("TriggerClearBgp.uut.1");
  dyn::truthy(dyn::call(selection, {uid}));
  dyn::truthy(dyn::call(selection, {dyn::list({uid, dyn::Value(3)})}));
  return 0;
}

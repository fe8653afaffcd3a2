// Arbitrary bytes into the JSON reader: it must refuse them with one of the language's errors
// (JSONDecodeError, UnicodeError, OverflowError) or read them, never crash, hang or run out of
// memory. Whatever reads must be written again, in ASCII and in UTF-8, and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dyn/json.hpp"
#include "same_value.hpp"

namespace {

void check_round_trip(const dyn::Value& value, const dyn::json::DumpOptions& options) {
  dyn::Value again = dyn::json::loads(dyn::json::dumps(value, options));
  if (!fuzz::SameValue()(value, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dyn::Value value;
  try {
    value = dyn::json::loads(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const dyn::BaseException&) {
    return 0;
  }
  check_round_trip(value, {});
  dyn::json::DumpOptions utf8;
  utf8.ensure_ascii = false;
  utf8.indent = 1;
  check_round_trip(value, utf8);
  return 0;
}

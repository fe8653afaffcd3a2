// Arbitrary bytes into the YAML safe loader: it must refuse them with one of the language's errors
// (YAMLError for malformed or refused documents, ValueError for impossible dates, ...) or load
// them, never crash, hang or run out of memory. Whatever loads and can be dumped must load back
// the same; the dumper may refuse a value only with YAMLError.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec_classes.hpp"
#include "dyn/yaml.hpp"
#include "same_value.hpp"

namespace {

void check_round_trip(const dyn::Value& value) {
  dyn::yaml::DumpOptions options;
  options.sort_keys = false;  // keeps dict order, which the comparison checks
  std::string text;
  try {
    text = dyn::yaml::safe_dump(value, options);
  } catch (const dyn::yaml::YAMLError&) {
    return;
  }
  dyn::Value again = dyn::yaml::safe_load(text);
  bool same = fuzz::SameValue(true)(value, again);
  fuzz::break_cycles(again);
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dyn::Value value;
  try {
    value = dyn::yaml::safe_load(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const dyn::BaseException&) {
    return 0;
  }
  check_round_trip(value);
  fuzz::break_cycles(value);  // an alias inside its own anchor makes a cycle
  return 0;
}

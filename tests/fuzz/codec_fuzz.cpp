// Arbitrary bytes into the binary codec's decoder: it must refuse them with DecodeError or
// decode them, never crash, hang or run out of memory. Whatever decodes must encode again, and
// that encoding must be stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec_classes.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::register_codec_classes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dyn::Value value;
  try {
    value = dyn::codec::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const dyn::codec::DecodeError&) {
    return 0;
  }
  std::string once = dyn::codec::encode(value);
  dyn::Value again = dyn::codec::decode(once);
  if (dyn::codec::encode(again) != once) std::abort();
  fuzz::break_cycles(value);
  fuzz::break_cycles(again);
  return 0;
}

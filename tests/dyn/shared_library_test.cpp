#include "dyn/shared_library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dyn/errors.hpp"

namespace {

// The text of the OSError `body` raises; fails the test when it raises none.
template <class Body>
std::string os_error_text(Body body) {
  try {
    body();
  } catch (const dyn::OSError& e) {
    return e.text();
  }
  ADD_FAILURE() << "no OSError raised";
  return "";
}

TEST(SharedLibrary, LoadsTheFirstNameFoundAndResolvesItsFunctions) {
  auto lib = dyn::SharedLibrary::load({"libzavik-missing.so.0", "libm.so.6"});
  EXPECT_EQ(lib.name(), "libm.so.6");
  auto cosine = lib.function<double (*)(double)>("cos");
  EXPECT_EQ(cosine(0.0), 1.0);
}

TEST(SharedLibrary, FailuresNameWhatWasMissing) {
  std::string text = os_error_text([] {
    dyn::SharedLibrary::load({"libzavik-missing.so.0", "libzavik-missing.so"});
  });
  // The reason given is the loader's for the first name.
  EXPECT_EQ(
      text.rfind("cannot load libzavik-missing.so.0 or libzavik-missing.so: libzavik-missing.so.0: ", 0), 0u)
      << text;
  auto lib = dyn::SharedLibrary::load({"libm.so.6"});
  EXPECT_EQ(os_error_text([&] { lib.function<void (*)()>("zavik_missing_function"); }),
            "libm.so.6 has no function zavik_missing_function");
}

// libm's `signgam` is an int: asked for as a function it is refused, never handed out to be called.
TEST(SharedLibrary, DataIsNoFunction) {
  auto lib = dyn::SharedLibrary::load({"libm.so.6"});
  EXPECT_EQ(os_error_text([&] { lib.function<void (*)()>("signgam"); }),
            "libm.so.6: signgam is not a function");
  EXPECT_NE(lib.variable<int>("signgam"), nullptr);
}

}  // namespace

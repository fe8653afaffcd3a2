// Writes the feature library's package directory: the package's initialisation file and one
// sub-directory per feature, holding one per operating-system token that implements it. A
// directory written earlier (recognised by its initialisation file) is replaced as a whole, so a
// feature that left the library leaves no directory behind.
// Usage: ops_package <package directory>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "zavik/libs/ops/modules.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInit = "__init__";

void write_package(const fs::path& dir) {
  if (fs::exists(dir / kInit)) fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto* def : zavik::libs::ops::all_features())
    fs::create_directories(dir / def->feature / def->token);
  std::ofstream(dir / kInit) << "# The feature library: one package per feature, one per token inside it.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ops_package <package directory>\n";
    return 2;
  }
  try {
    write_package(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "ops_package: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

// Writes the package directories of registered library packages, as the catalog places them: a
// directory and its `__init__` per package, a file per module. A tree written earlier is replaced
// as a whole. Usage: package_tree <root package>...
#include <iostream>

#include "dyn/errors.hpp"
#include "zavik/library_package.hpp"
#include "zavik/modules.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: package_tree <root package>...\n";
    return 2;
  }
  try {
    zavik::register_modules();
    for (int i = 1; i < argc; ++i) zavik::libs::write_package_tree(argv[i]);
  } catch (...) {
    std::cerr << "package_tree: " << dyn::current_error()->kind_and_text() << '\n';
    return 1;
  }
  return 0;
}

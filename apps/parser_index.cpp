// Writes the parser library's index (parsers.json): every command that has a parser, mapped to the
// tokens that parse it, and the entry "tokens". Usage: parser_index <path of the index file>
#include <filesystem>
#include <iostream>

#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "zavik/libs/parser/registry.hpp"
#include "zavik/modules.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: parser_index <path of the index file>\n";
    return 2;
  }
  try {
    zavik::register_modules();
    std::filesystem::path path(argv[1]);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    dyn::json::DumpOptions options;
    options.indent = 2;
    dyn::json::dump(zavik::libs::parser::parser_index(), path.string(), options);
  } catch (const std::exception& e) {
    std::cerr << "parser_index: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

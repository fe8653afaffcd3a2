// The library index builder, for maintainers: builds the indexes of one group of kinds, each in a
// worker process of its own, from the index datafiles and into the files of the job table, both
// relative to the working directory. The environment must carry VIRTUAL_ENV.
// Usage: indexforge parsers|libs|docs|all
//   parsers  the parser index
//   libs     the device API, feature-model and clean-stage indexes
//   docs     the feature-model document, trigger and verification indexes
//   all      all seven
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "zavik/json/indexforge.hpp"
#include "zavik/modules.hpp"

namespace {

using Command = void (*)(const zavik::json::Datafiles&);

Command command_named(std::string_view name) {
  if (name == "parsers") return zavik::json::make_zavikparser;
  if (name == "libs") return zavik::json::make_zaviklibs;
  if (name == "docs") return zavik::json::make_zavik;
  if (name == "all") return zavik::json::make_all;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Command command = argc == 2 ? command_named(argv[1]) : nullptr;
  if (!command) {
    std::cerr << "usage: indexforge parsers|libs|docs|all\n";
    return 2;
  }
  if (!std::getenv("VIRTUAL_ENV")) {
    std::cerr << "indexforge: the environment must carry VIRTUAL_ENV\n";
    return 1;
  }
  try {
    zavik::register_modules();
    dyn::import_module("zavik.json.indexforge");  // the tool's logging
    command(zavik::json::DATAFILES());
  } catch (...) {
    std::cerr << "indexforge: " << dyn::current_error()->kind_and_text() << '\n';
    return 1;
  }
  return 0;
}

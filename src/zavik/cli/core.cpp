/*
 * Fills in the command tool's texts for one program name and, when the module loads, makes
 * deprecation warnings visible before issuing its own, which could otherwise stay hidden.
 */
#include "zavik/cli/core.hpp"

#include "dyn/module.hpp"
#include "dyn/warnings.hpp"
#include "tolvar/log/warnings.hpp"

namespace zavik::cli::core {

namespace {

constexpr const char* kProg = "zavik";

std::string with_prog(std::string text) {
  // The search resumes where the replacement begins; it ends because the inserted name holds no
  // "{prog}" itself.
  for (std::size_t at = text.find("{prog}"); at != std::string::npos; at = text.find("{prog}", at))
    text.replace(at, 6, kProg);
  return text;
}

}  // namespace

CLI::CLI() {
  dyn::import_module("zavik.cli.core");
  COMMANDS_ENTRYPOINT = "zavik.cli.commands";
  PROG = kProg;
  USAGE = with_prog("{prog} <command> [options]");
  EPILOG = with_prog("\n        Run '{prog} <command> --help' for more information on a command.\n    ");
}

void init_core_module(dyn::Module&) {
  tolvar::log::enable_deprecation_warnings("zavik\\..*|__main__");
  dyn::warnings::warn(kDeprecation, dyn::DeprecationWarning::class_object());
}

}  // namespace zavik::cli::core

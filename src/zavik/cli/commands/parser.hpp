// The `parse` command of the command tool (module zavik.cli.commands.parser): runs show commands on
// the devices of a testbed through their parsers (or raw, or as the running configuration's tree)
// and prints the parsed structures, or writes per-command console, parsed and exception files with
// a summary per device, optionally packed into one zip archive.
#pragma once

#include <string>
#include <vector>

#include "tolvar/cli/base.hpp"
#include "zavik/cli/commands/support.hpp"
#include "zavik/utils/summary.hpp"

namespace dyn {
class Module;
}

namespace zavik::cli::commands {

class ParserCommand : public tolvar::cli::Command {
  DYN_CLASS_DECL
 public:
  ParserCommand();

  // Declares the general options after the command's own, parses in known-arguments mode and
  // leaves the process argument vector holding the program name and the words not recognised.
  dyn::Ref<tolvar::cli::Namespace> parse_args(const std::vector<std::string>& argv) override;
  // Returns 1 (the exit status) when a command failed, found no parser or parsed empty, None
  // when every command of every device was parsed. An interrupt ends the run and what it started,
  // with the status 130 or 143.
  dyn::Value run(const dyn::Ref<tolvar::cli::Namespace>& args) override;

  // Runs one command on one connected device and reports it: the summary lines and files when
  // `directory` is given, standard output otherwise. Failures of the command are reported, not
  // raised.
  void parse(const dyn::Value& data, const dyn::Value& device, const dyn::Value& directory,
             const std::string& command, const dyn::Ref<utils::Summary>& summary,
             const dyn::Value& developer = dyn::None, dyn::Value kwargs = dyn::None);

  // The commands of the parser index that take no arguments and have a parser for the device's os.
  static std::vector<std::string> _filter_all_commands(const dyn::Value& data, const dyn::Value& device);

  // Settings of the last run.
  bool raw = false;
  dyn::Value timeout;  // None or an int
  bool fuzzy = false;
  dyn::Value vias;  // dict: device name or alias -> connection name

 private:
  // A command of the last run failed, found no parser or parsed empty: the run's exit status is 1.
  bool failures_ = false;

  void run_device(const dyn::Value& testbed, const std::string& name,
                  const dyn::Ref<tolvar::cli::Namespace>& args, const dyn::Value& index);
  void run_command(const dyn::Value& device, const std::string& command, const dyn::Value& directory,
                   const dyn::Ref<utils::Summary>& summary, const dyn::Value& developer);
};

// The command text as it appears in file names: blanks become "-", "|" becomes "pipe", and the
// rest is made safe as any name is (dyn::file_safe_name: "/" becomes "-").
std::string file_safe_command(std::string_view command);

// Fills the module `zavik.cli.commands.parser`.
void init_parser_command_module(dyn::Module& m);

}  // namespace zavik::cli::commands

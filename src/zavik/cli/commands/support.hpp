// What the device commands of the tool share: reading option words, names that are safe in file
// names, the `--via` choices, the output files and the console capture.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dyn/files.hpp"
#include "dyn/logging.hpp"
#include "dyn/value.hpp"
#include "tolvar/cli/base.hpp"

namespace zavik::cli::commands {

// Declares the general options after the command's own, parses `argv` in known-arguments mode and
// leaves the process argument vector holding the program name and the words not recognised.
dyn::Ref<tolvar::cli::Namespace> parse_args_keeping_unknown(tolvar::cli::Command& command,
                                                            const std::vector<std::string>& argv);

// The text forms of the words of a list option; none for an absent option.
std::vector<std::string> texts(const dyn::Value& list);

// A name made of names (device, command, feature) as the stem of the files of one result: when a
// file name of that stem and a suffix such as "_console_dev.txt" would pass the file system's limit
// on a name (255 bytes), the stem is cut and ends with "~" and eight hexadecimal digits of a hash
// of the whole stem, so that long names stay apart and every file of one stem keeps one stem.
std::string file_stem(std::string stem);

// The words of a list option, each split at its commas ("ospf,bgp" is "ospf" and "bgp"); empty
// pieces are dropped.
std::vector<std::string> comma_separated(const std::vector<std::string>& words);

// The device of the testbed that `name` names: the device of that name, else the first device in
// the testbed's order whose alias it is; None when there is none.
dyn::Value find_device(const dyn::Value& testbed, const std::string& name);

// The language's tuple unpacking of `text.split(":")` into a device and a connection name:
// ValueError for too few or too many parts.
std::pair<std::string, std::string> split_via(const std::string& text);

// The `--via` words as a dict from device name to connection name; a later word for a device
// replaces an earlier one.
dyn::Value via_table(const dyn::Value& words);

// Declares the options the learning commands (learn, vexlo) share, after their own positional:
// --testbed-file, --devices, --output, --single-process and --via.
void add_learning_options(tolvar::cli::ArgumentParser& p);

using dyn::make_directories;

// The parsed output as JSON text: keys sorted by their own values, else (keys of kinds that do not
// compare) every key turned into its JSON text and sorted as text. Two keys of one dictionary that
// would become the same text raise ValueError rather than lose one of the values.
std::string parsed_json(const dyn::Value& output);
// Writes the text of `parsed_json` to the file `path`, completely or not at all, without holding
// it whole (a large table's text is many times the size of the table).
void write_parsed_json(const std::string& path, const dyn::Value& output);

// The device's connection logger.
dyn::logging::Logger& logger_of(const dyn::Value& device);

// Starts the console file of one run: a plain handler on the root logger and the connection's
// file handler (which empties the file first) on the device's logger, both at INFO, and sets both
// loggers to INFO. Returns the root logger's plain handler.
dyn::Ref<dyn::logging::FileHandler> capture_console(dyn::logging::Logger& device_log,
                                                    const std::string& console);

}  // namespace zavik::cli::commands

// Topology loaders: plug-ins of the group "tolvar.topology.loader" that turn an inventory of
// devices into a testbed file. A loader is made with no arguments; `to_testbed_file(path)` reads
// its inventory and writes the testbed YAML file, `print_result()` says what it wrote.
//
// The built-in loaders read the inventory named by their own option, taken from the process
// argument vector (the words that the command did not take itself), or ask for the devices:
//   file         --path FILE.csv   a table, one device per row, with a header row naming the columns
//   inventory    --path FILE.yaml  groups of hosts with their settings (see InventoryLoader)
//   interactive                    questions on standard output, answers from standard input
//
// Device settings, whatever the source: `hostname` (the device name; required), `ip` (or `host`),
// `port`, `protocol` (default ssh), `os`, `type`, `platform`, `alias`, `username`, `password`.
// A password is never copied into the file: the file refers to an environment variable instead
// ("%ENV{R1_PASSWORD}" for the device r1), unless the inventory already gives such a reference.
#pragma once

#include <string>
#include <vector>

#include "dyn/object.hpp"

namespace dyn {
class Module;
}

namespace tolvar::topology {

// One device of an inventory: setting name -> text, in the order the inventory gives them.
struct InventoryDevice {
  std::string name;
  std::vector<std::pair<std::string, std::string>> settings;
};

// The testbed document for these devices, named `testbed_name`. ValueError for a device without a
// name or given twice.
dyn::Value testbed_document(const std::string& testbed_name, const std::vector<InventoryDevice>& devices);

// The base of the loaders: reading the inventory is theirs, writing and reporting shared.
class TopologyLoader : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Reads the inventory and writes the testbed file at `path` (completely or not at all).
  void to_testbed_file(const std::string& path);
  // Prints the file written, its devices and the environment variables it needs.
  void print_result() const;

 protected:
  // The inventory's devices. `words` are the process's words after the program name.
  virtual std::vector<InventoryDevice> read_inventory(const std::vector<std::string>& words) = 0;
  // The text of the loader's own option in errors and help ("zavik create testbed file").
  virtual std::string source_name() const = 0;
  // The value of the loader's `--path` option among `words`; the usage and an error
  // (SystemExit 2) when it is missing.
  std::string path_option(const std::vector<std::string>& words, const std::string& help) const;

 private:
  std::string written_;
  std::vector<std::string> devices_, variables_;
};

// "file": a CSV table (RFC 4180 quoting; the header row names the columns, in any letter case).
class FileLoader : public TopologyLoader {
  DYN_CLASS_DECL
 protected:
  std::vector<InventoryDevice> read_inventory(const std::vector<std::string>& words) override;
  std::string source_name() const override { return "file"; }
};

// "inventory": a YAML mapping of groups. A group may hold `hosts` (host name -> its settings, or
// nothing), `vars` (settings for all its hosts) and `children` (groups within it). A host's
// settings are its groups' vars, outer first, then its own; a host met twice is one device.
class InventoryLoader : public TopologyLoader {
  DYN_CLASS_DECL
 protected:
  std::vector<InventoryDevice> read_inventory(const std::vector<std::string>& words) override;
  std::string source_name() const override { return "inventory"; }
};

// "interactive": asks for one device after another until an empty name (or the end of the input)
// at the name question. The password is asked for as the name of the environment variable that
// holds it, never as the secret itself.
class InteractiveLoader : public TopologyLoader {
  DYN_CLASS_DECL
 protected:
  std::vector<InventoryDevice> read_inventory(const std::vector<std::string>& words) override;
  std::string source_name() const override { return "interactive"; }
};

// The rows of a CSV text: fields split at commas, double quotes around a field keeping commas,
// line breaks and doubled quotes inside it. ValueError for an unterminated quote.
std::vector<std::vector<std::string>> read_csv(std::string_view text);

// Registers the built-in loaders in the plug-in group "tolvar.topology.loader" and their module
// "tolvar.topology.inventory".
void register_loaders();

}  // namespace tolvar::topology

// The device's own storage: its running configuration, which `copy SOURCE running-config` extends
// with the lines of a file fetched from a file server, and the files that other copies leave on
// it, which `delete FILE` removes after a confirmation.
//
// Only TFTP sources are fetched (by the `curl` program, started from an argument vector and held
// to the tftp protocol), so a command typed at the simulated device can never make it read a
// local file or reach another kind of server.
#pragma once

#include <map>
#include <string>

namespace devsim {

// The storage settings of a profile (`store:`).
struct StoreSettings {
  std::string show = "show running-config";  // prints the running configuration
  std::string header;                        // before it; "{bytes}" is its size
  std::string config;                        // the running configuration at start
  std::string copy_prompt = "Destination filename [{destination}]? ";
  std::string delete_prompt = "Do you want to delete {file}? [confirm]";
  std::string refuse;  // when given, every copy is refused with this text ("{source}")
};

// The result of fetching a file: its content, or why it could not be fetched.
struct Fetched {
  bool ok = false;
  std::string content;
  std::string why;
};

// Fetches a tftp:// URL within a few seconds. Other schemes are refused without a fetch.
Fetched fetch(const std::string& url);

// The running configuration and the stored files of one session.
struct Store {
  std::string config;
  std::map<std::string, std::string> files;

  // Appends the configuration lines of `text` (blank lines dropped, "\r" removed); the number of
  // bytes added.
  std::size_t merge(const std::string& text);
};

}  // namespace devsim

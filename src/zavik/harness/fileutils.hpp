// Copying files from a file server onto devices (module `zavik.harness.fileutils`).
//
// `FileUtils.from_device(device)` gives the file-transfer utility of a device; its
// `copyfile(device=, source=, destination=, invalid=None, config_file=None)` copies `source` (a
// server URL such as "tftp://192.0.2.10/r1.cfg") to `destination` on the device and raises when the
// copy fails:
// - devices with a copy command (any `os` but frr and linux) run "copy SOURCE DESTINATION",
//   answering the destination question, and the copy fails when the output has an "%Error" line
//   or matches one of the `invalid` patterns (regular expressions searched in the output);
// - FRR routers have no copy command: the harness fetches a tftp:// source itself and hands its
//   lines to the router's configuration service, so the configuration reaches vtysh as FRR accepts
//   it (its own error replies fail the copy); only "running-config" is a destination there.
#pragma once

#include <string>

namespace dyn {
class Module;
}

namespace zavik::harness {

// How a device with a copy command reports that a file operation (a copy, a deletion) failed: an
// "%Error" line (a regular expression, searched in the output).
inline constexpr const char* kFileErrorPattern = R"((?m)^.*%Error.*$)";

// The content of a "tftp://host[:port]/path" URL, fetched over TFTP (octet mode). Raises OSError
// naming the URL and the server's reason when it cannot be fetched, ValueError for another URL.
std::string tftp_fetch(const std::string& url);

// Fills the module `zavik.harness.fileutils`.
void init_fileutils_module(dyn::Module& m);

}  // namespace zavik::harness

// The testbed file loader: reads a YAML testbed file into a framework testbed with its devices,
// interfaces and links.
//
// The file has three top-level keys, each optional:
//   testbed:  name, alias, credentials, servers, custom, and any further setting;
//   devices:  device name -> os, type, platform, alias, credentials, connections, custom, and any
//             further setting;
//   topology: device name -> interfaces -> interface name -> type, alias, link, ipv4, ipv6, and any
//             further setting.
// One link is made per distinct `link` name, in order of first appearance, and every interface
// naming it is connected to it.
//
// Every `credentials` mapping becomes a Credentials object; other mappings become AttrDicts, so
// their keys read as attributes. A text value that is exactly `%ENV{NAME}` is replaced by that
// environment variable. Values under keys naming a secret ("password", "secret") are held as
// dyn::Secret, so no representation shows them. YAML aliases may share settings, but a file whose
// aliases stand for more than a hundred thousand nodes in all is refused, at the alias that crosses
// that bound: each alias becomes a copy of its node.
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace tolvar::topology {

// The framework testbed described by the file at `source` (a text). TypeError for any other
// value; FileNotFoundError, PermissionError or OSError when the file cannot be read; ValueError
// for a file that is not YAML or not a testbed, or an `%ENV{NAME}` whose variable is not set. Every
// error text names the file.
dyn::Value load(const dyn::Value& source);

// Fills the module `tolvar.topology.loader`.
void init_loader_module(dyn::Module& m);

}  // namespace tolvar::topology

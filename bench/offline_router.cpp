/*
 * Loads a one-device testbed from YAML text held in a scratch file and returns that device,
 * registering the modules before the load; nothing here opens a connection.
 */
#include "offline_router.hpp"

#include "dyn/containers.hpp"
#include "dyn/warnings.hpp"
#include "peer.hpp"
#include "zavik/conf/main.hpp"
#include "zavik/modules.hpp"

namespace bench {

dyn::Value offline_router() {
  zavik::register_modules();
  dyn::warnings::simplefilter(dyn::warnings::Action::Ignore);
  ScratchFile file("devices:\n  R1:\n    os: frr\n    connections:\n      cli: {command: [vtysh]}\n");
  dyn::Value testbed = zavik::conf::Zavik::init(dyn::Value(file.path()));
  return dyn::getitem(dyn::getattr(testbed, "devices"), "R1");
}

}  // namespace bench

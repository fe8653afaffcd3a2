// The standalone runner's container (module `zavik.harness.standalone`): `ZavikStandalones`, a
// testcase whose sections are triggers and verifications named by uid. Here: its set-up.
//
// `ZavikStandalones(cls, verifications=None, triggers=None, order=None, **kwargs)` passes the
// keywords (`parent`, `uid`, `parameters`, ...) to the engine's testcase, keeps `cls` as `_cls`, and
// sets `verifications`, `triggers` and `order` each to the argument when it is not empty, else to
// the attribute of that name of `cls` (the very list), else to a new empty list.
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Class;
class Module;
}  // namespace dyn

namespace zavik::harness::standalone {

dyn::Class* standalones_class();

// Fills the module `zavik.harness.standalone`.
void init_standalone_module(dyn::Module& m);

}  // namespace zavik::harness::standalone

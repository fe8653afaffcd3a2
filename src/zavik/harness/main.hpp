// The harness main (module `zavik.harness.main`): `Zavik(parser=p)` declares the harness's options
// on the runner's parser `p`. Declaring them twice on one parser changes nothing, so the run
// command's help hook and the harness job may both do it.
//
// Options: the datafiles (--trigger-datafile, --verification-datafile, --subsection-datafile,
// --mapping-datafile, --config-datafile, --pts-datafile, each FILE), the selections
// (--trigger-uids, --trigger-groups, --verification-uids, --verification-groups: a list of names,
// or one predicate text such as "Or('bgp.*','ospf')"), the profiling (--pts-features NAME...,
// --pts-golden-config FILE), and the order (--random, --random-seed N).
#pragma once

#include "dyn/object.hpp"

namespace tolvar::cli {
class ArgumentParser;
}

namespace dyn {
class Module;
}

namespace zavik::harness {

void declare_options(tolvar::cli::ArgumentParser& parser);

// The harness main class; it keeps nothing.
class Zavik : public dyn::Object {
  DYN_CLASS_DECL
};

// Fills the module `zavik.harness.main`.
void init_main_module(dyn::Module& m);

}  // namespace zavik::harness

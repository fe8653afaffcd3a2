// Harness discovery (module `zavik.harness.discovery`): how a harness job's datafiles become the
// testcases and sections the engine runs. The harness job installs the four discoverers into the
// engine (cli/commands/job.hpp).
//
// Run order of a job (ZavikScriptDiscover, lazy: each object is made when the engine asks for it):
//
//   common_setup, V.1 ..., T1, V.2 ..., T2, ..., V.n+1 ..., common_cleanup
//
// where T1..Tn are the selected triggers (datafile order list first, then the other selected uids
// in text order; shuffled with --random) and each V pass the selected global verifications, less
// those the next trigger's `skip_global_verifications` names (the closing pass uses the last
// trigger's list). A trigger testcase runs its setup section, its local verifications ("pre_"),
// its own sections, its local verifications again ("post_"), then its cleanup section
// (ZavikTestcasesDiscover). The common setup and cleanup run their class's subsections, the
// subsection datafile's steps and one profile step per profiled feature, filtered and ordered by
// the datafile's `order` list (ZavikCommonSetupDiscover, ZavikCommonCleanupDiscover).
//
// Deliberate choices where the plain rules would misbehave:
// - Selection predicates and order completion offer only testcase entries (mappings holding
//   `source`), never file-wide items such as `global_processors`.
// - Load counters are kept per kind (a verification uid may equal a trigger uid), and a uid first
//   loaded without a counter counts on from 1 when it is loaded again (a second pass).
// - A subsection datafile without a `setup` or `cleanup` part gives that common section no
//   processors, as an empty part does.
// - A local verification's pre run gets its parameters even when its count is 0.
// - A profiled feature without `devices` is profiled on "uut".
// - Processors of a datafile step are recorded on its own copy of the step function, so two steps
//   naming one function, and repeated discoveries, never share them.
// - An empty side of a uids/groups selection is ignored, not intersected (README: what the system
//   does not do).
// - An entry that cannot be loaded (a wrong `source`, a value of the wrong kind) becomes one
//   testcase of its uid that errors with "Issue while loading {uid}" and the fault as its cause; the
//   rest of the job runs, its common cleanup included.
//
// Replacing one step. The discoverers' operations are members of their run-time classes under the
// module's names (`_parse_datafiles`, `_load_item`, `_clean_data`, `_get_trigger_verification_order`,
// `_get_triggers_and_verifications_to_load`, `_get_triggers_verifications_via_callable`, `_order`,
// `_discover_profile`), and each step asks the discoverer object for the next one, so a run-time
// subclass that overrides one member changes that step alone. The C++ members below are the
// classes' own steps.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"
#include "tolvar/kadret/discovery.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness::discovery {

// --- Processors and function copies -------------------------------------------------------------

// Merges `local` into `global` in place and returns `global`: nested mappings merge key by key,
// `order` lists join (local names first, each once), any other value of `local` replaces.
dyn::Value deep_dict_update(const dyn::Value& global, const dyn::Value& local);
// The processors of one processors mapping, in run order: its `order` names, then the others in
// text order, each loaded by `load_method(pkg, method, device)` and bound to its `parameters`.
dyn::Value load_processor(const dyn::Value& processors_data, const dyn::Value& device = dyn::None,
                          const dyn::Value& target = dyn::None);
struct ProcessorLists {
  dyn::Value pre, post, exception;  // lists
};
// The processors of a datafile entry, its own merged over a copy of the datafile's global ones.
ProcessorLists load_processors(const dyn::Value& testcase, const dyn::Value& device = dyn::None,
                               const dyn::Value& data_values = dyn::None,
                               const dyn::Value& target = dyn::None);
// A function with the body, defaults and marks of `f` (a function or a bound method) and an
// attribute table of its own; it wraps nothing.
dyn::Value copy_func(const dyn::Value& f);
// `f` with `keywords` bound as named arguments: a keyword given in the call replaces a bound one.
dyn::Value partial(const dyn::Value& f, const dyn::Value& keywords);

// --- Common subsections -------------------------------------------------------------------------

// The subsections to run, filtered and ordered by the datafile's order list (`type_` is "setup" or
// "cleanup", for the messages).
dyn::Value order_common_subsection(const dyn::Value& items, const dyn::Value& orderer,
                                   const std::string& type_);
// The pair (order list, subsections) of the subsection datafile's part `type_`, each subsection a
// copy of its step function bound to `target`.
std::pair<dyn::Value, dyn::Value> get_common_subsection(const dyn::Value& target, const std::string& type_);

// The file-wide items of a datafile mapping: those that are no testcase entry.
dyn::Value clean_data(const dyn::Value& data);

// --- Discoverers --------------------------------------------------------------------------------

class ZavikScriptDiscover : public tolvar::kadret::ScriptDiscovery {
  DYN_CLASS_DECL
 public:
  // The run order, made lazily (an Iterator).
  dyn::Value discover() override;
  dyn::Ref<dyn::Iterator> iterate() override;

  // (trigger order list, verification order list).
  std::pair<dyn::Value, dyn::Value> get_trigger_verification_order();
  // (triggers to load, verifications to load).
  std::pair<dyn::Value, dyn::Value> get_triggers_and_verifications_to_load();
  dyn::Value get_triggers_verifications_via_callable(const std::string& type, const dyn::Value& callable);
  dyn::Value parse_datafiles(const dyn::Value& data_values, bool verification, const dyn::Value& order,
                             const dyn::Value& to_load);
  dyn::Value load_item(const dyn::Value& item, const dyn::Value& data_values, bool verification,
                       const dyn::Value& counter);

  // Load counters of one kind: uid -> counter (an int, or None).
  dyn::Dict& counters(bool verification) { return verification ? *verification_counter_ : *trigger_counter_; }

  dyn::Value getattribute(std::string_view name) override;  // `uid_counter`

 private:
  dyn::Ref<dyn::Dict> trigger_counter_ = dyn::Dict::make();
  dyn::Ref<dyn::Dict> verification_counter_ = dyn::Dict::make();
};

class ZavikTestcasesDiscover : public tolvar::kadret::TestcaseDiscovery {
  DYN_CLASS_DECL
 public:
  dyn::Value discover() override;
  // setup, pre_local, sections, post_local, cleanup (None setup/cleanup left out).
  static dyn::Value order(const dyn::Value& sections, const dyn::Value& pre_local,
                          const dyn::Value& post_local, const dyn::Value& setup = dyn::None,
                          const dyn::Value& cleanup = dyn::None);
};

class ZavikCommonDiscovery : public tolvar::kadret::CommonDiscovery {
  DYN_CLASS_DECL
 public:
  // One profile subsection per feature that has devices, bound to the target.
  dyn::Value discover_profile(const dyn::Value& features, const std::string& location);

 protected:
  // The class's subsections, the datafile's and the profile ones, ordered.
  dyn::Value discover_kind(const std::string& type_, const std::string& location);
  // A subsection without a section kind is refused with the harness's own message.
  std::vector<dyn::Value> expand(const dyn::Value& item) override;
};

class ZavikCommonSetupDiscover : public ZavikCommonDiscovery {
  DYN_CLASS_DECL
 public:
  dyn::Value discover() override;
};

class ZavikCommonCleanupDiscover : public ZavikCommonDiscovery {
  DYN_CLASS_DECL
 public:
  dyn::Value discover() override;
};

// What a job is told when its trigger or verification datafile has entries but the selection of
// `discoverer` (a ZavikScriptDiscover, or an object of a subclass, made for the job's script) takes
// none of them: one text per kind, naming the options that select them. Nothing when the selection
// itself fails (discovery reports that).
std::vector<std::string> selection_notes(const dyn::Value& discoverer);

// Fills the module `zavik.harness.discovery`.
void init_discovery_module(dyn::Module& m);

}  // namespace zavik::harness::discovery

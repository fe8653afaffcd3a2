// Discovery: how the engine learns what a script, a testcase or a common section runs. Each
// container is run through a discoverer made for it; whoever runs a script may install its own
// discoverer classes (the harness does) in place of the engine's.
//
// Contract
// - A discoverer class is called with the container as its one argument (`target`). The engine then
//   takes `iter(discoverer)` (the member `__iter__`) and pulls one object at a time, running each
//   before asking for the next, so a discoverer may make its objects lazily and an error surfaces
//   at the object concerned. `__iter__` may also hand back a list.
// - `discover()` gives the list of what the container holds, in run order; the bases' iteration
//   calls it through the object (`self.discover()`), so a subclass that only overrides `discover`
//   keeps the iteration.
// - ScriptDiscovery: `discover()` gives the classes of the script's module, in the module's order,
//   common setup classes first, then testcase classes, then common cleanup classes. Its iteration
//   makes one object per class (`cls(parent=target)`; a looped class one per iteration, with the
//   iteration's uid and parameters) and hands objects that are already testcases or common
//   sections on as they are. Anything else is a TypeError.
// - TestcaseDiscovery: `discover()` gives the testcase's section functions bound to it (members of
//   its class marked with `__testcls__`, base classes' first, each name once), setup sections
//   first, then test sections in definition order, then cleanup sections.
// - CommonDiscovery: `discover()` gives the common section's subsections bound to it, in
//   definition order.
// - The iteration of the last two makes each item a section object: `item.__testcls__(item,
//   parent=target)`, or one per iteration of a looped item with `uid=` and `parameters=`. An item
//   without `__testcls__` is a TypeError.
#pragma once

#include <optional>

#include "dyn/generator.hpp"

namespace dyn {
class Module;
}

namespace tolvar::kadret {

class Discovery : public dyn::Object {
  DYN_CLASS_DECL
 public:
  dyn::Value target;

  // The list of what `target` holds, in run order.
  virtual dyn::Value discover() = 0;
  // The objects to run, made one at a time.
  virtual dyn::Ref<dyn::Iterator> iterate();

 protected:
  // Turns one discovered item into the objects the engine runs (several for a loop).
  virtual std::vector<dyn::Value> expand(const dyn::Value& item) = 0;
};

class ScriptDiscovery : public Discovery {
  DYN_CLASS_DECL
 public:
  dyn::Value discover() override;

 protected:
  std::vector<dyn::Value> expand(const dyn::Value& item) override;
};

// What testcases and common sections share: section objects made from marked functions.
class SectionDiscovery : public Discovery {
  DYN_CLASS_DECL
 protected:
  std::vector<dyn::Value> expand(const dyn::Value& item) override;
  // The target's marked members, bound to it, in definition order (base classes' first).
  std::vector<dyn::Value> marked_members();
};

class TestcaseDiscovery : public SectionDiscovery {
  DYN_CLASS_DECL
 public:
  dyn::Value discover() override;
};

class CommonDiscovery : public SectionDiscovery {
  DYN_CLASS_DECL
 public:
  dyn::Value discover() override;
};

// The discoverer classes a run uses; each must be callable with the target.
struct Discoverers {
  dyn::Value script = ScriptDiscovery::class_object()->self();
  dyn::Value testcase = TestcaseDiscovery::class_object()->self();
  dyn::Value common_setup = CommonDiscovery::class_object()->self();
  dyn::Value common_cleanup = CommonDiscovery::class_object()->self();
};

// Pulls the objects that `discoverer_class` finds in `target`, one per call; nothing when done.
class DiscoveredObjects {
 public:
  DiscoveredObjects(const dyn::Value& discoverer_class, const dyn::Value& target);
  // What iterating `iterable` itself yields (`__iter__` giving an iterator or a list).
  static DiscoveredObjects of(const dyn::Value& iterable);
  std::optional<dyn::Value> next();

 private:
  DiscoveredObjects() = default;
  void take(dyn::Value source);

  dyn::Value source_;
  std::vector<dyn::Value> list_;  // when `__iter__` gave a list
  std::size_t list_pos_ = 0;
};

// The `__iter__` member of a container class: iterating a container yields what `discovery` (the
// engine's own discoverer of its kind) makes of it, in run order: a testcase its section objects,
// a script its testcases.
dyn::Value iteration_member(dyn::Class* (*discovery)());

// Fills the module `tolvar.kadret.discovery`.
void init_discovery_module(dyn::Module& m);

}  // namespace tolvar::kadret

// Harness base classes (module `zavik.harness.base`): the testcase classes that triggers and
// verifications are made of.
//
// - `Trigger`: the base of every trigger, an engine testcase whose sections disrupt and check a
//   device; the device under test is its parameter `uut`.
// - `Template`: a trigger base that only marks its subclasses as templates to derive from.
// - `TestcaseVerification`: a testcase with one test section, `verify(uut, parser_kwargs={},
//   zavik_parameters=None)`, run on the device `uut`. Its class attribute `child` is what it checks:
//   - `TestcaseVerificationCallable`: `child` is a verification function, called as
//     `child(device=uut, **parser_kwargs)`; it raises AssertionError (the section fails with its
//     text) when the device is not as expected.
//   - `TestcaseVerificationOps`: `child` is a feature class, learnt on `uut` at each run. The first
//     run of a verification on a device keeps the learnt values in the script's `verf` mapping (by
//     verification uid, without counters, and device name); every later run compares its values
//     with them, less the keys the feature class's `exclude` names, and fails on a difference.
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Class;
class Module;
}  // namespace dyn

namespace zavik::harness::base {

dyn::Class* trigger_class();
dyn::Class* template_class();
dyn::Class* verification_class();
dyn::Class* verification_callable_class();
dyn::Class* verification_ops_class();

// Drops every key that `exclude` lists from the nested mappings of `v`, in place: the values of a
// learning that change between two learnings of an unchanged device.
void drop_excluded(const dyn::Value& v, const dyn::Value& exclude);

// Fills the module `zavik.harness.base`.
void init_base_module(dyn::Module& m);

}  // namespace zavik::harness::base

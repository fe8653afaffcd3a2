// Helpers of the packages' registration functions (their modules.cpp): a package or a module of
// the system put in the module catalog, and a class bound in a module under its own name.
#pragma once

#include <functional>
#include <utility>

#include "dyn/module.hpp"
#include "dyn/object.hpp"

namespace zavik {

inline void add_package(const char* name, std::function<void(dyn::Module&)> init = nullptr) {
  dyn::register_module({name, true, std::move(init)});
}

inline void add_module(const char* name, std::function<void(dyn::Module&)> init) {
  dyn::register_module({name, false, std::move(init)});
}

inline void bind(dyn::Module& m, dyn::Class* c) {
  m.set(c->name(), c->self());
}

}  // namespace zavik

// Libraries loaded on first use instead of at program start. Every library a program links is
// mapped and relocated before main() runs, so one that only a rare operation needs (writing an
// archive, evaluating Tcl) is better loaded when that operation first runs.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace dyn {

class SharedLibrary {
 public:
  // Loads the first of `names` that the dynamic loader finds. `global` makes the library's
  // symbols visible to libraries loaded after it, as a linked library's are. The library stays
  // loaded for the life of the process. OSError "cannot load {names joined by ' or '}: {reason}"
  // when none of them loads.
  static SharedLibrary load(std::initializer_list<const char*> names, bool global = false);

  // The library's function `name` as a pointer of type `Fn`. OSError when the library lacks it, or
  // when its symbol of that name is not a function (calling data would crash the process).
  template <class Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(function_address(name));
  }

  // The library's variable `name`; OSError when the library lacks it.
  template <class T>
  T* variable(const char* name) const {
    return static_cast<T*>(symbol(name));
  }

  const std::string& name() const { return name_; }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* symbol(const char* name) const;
  void* function_address(const char* name) const;

  void* handle_;
  std::string name_;
};

}  // namespace dyn

// Declares a member `name` holding the library's function of that name, typed from its
// declaration in the library's header: `DYN_LIBRARY_FUNCTION(lib, zip_open);` inside a struct
// whose member `lib` (a SharedLibrary) is declared before it.
#define DYN_LIBRARY_FUNCTION(lib, name) decltype(&::name) name = (lib).function<decltype(&::name)>(#name)

#include "dyn/shared_library.hpp"

#include <dlfcn.h>

#include "dyn/errors.hpp"

namespace dyn {

SharedLibrary SharedLibrary::load(std::initializer_list<const char*> names, bool global) {
  const int mode = RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL);
  std::string tried, first_reason;
  for (const char* name : names) {
    if (void* handle = ::dlopen(name, mode)) return SharedLibrary(handle, name);
    // The first name is the one expected to exist; its reason is the telling one.
    const char* reason = ::dlerror();
    if (first_reason.empty() && reason) first_reason = reason;
    tried += (tried.empty() ? "" : " or ") + std::string(name);
  }
  throw OSError("cannot load " + tried + ": " + first_reason);
}

void* SharedLibrary::symbol(const char* name) const {
  void* address = ::dlsym(handle_, name);
  if (!address) throw OSError(name_ + " has no function " + std::string(name));
  return address;
}

}  // namespace dyn

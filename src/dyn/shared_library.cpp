#include "dyn/shared_library.hpp"

#include <dlfcn.h>
#include <link.h>

#include "dyn/errors.hpp"

namespace dyn {

namespace {

bool is_code(const ElfW(Sym) & symbol) {
  // The type is the low four bits of st_info in 32- and 64-bit tables alike.
  unsigned type = ELF64_ST_TYPE(symbol.st_info);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

}  // namespace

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
  if (!address) throw OSError(name_ + " has no symbol " + std::string(name));
  return address;
}

// The dynamic loader resolves a name to an address whatever the symbol is; the type that the ELF
// symbol table records for it tells code from data. Every symbol the loader resolves starts at its
// own address, except an indirect function (STT_GNU_IFUNC), which resolves to the code it selects:
// an address that no symbol of the table need start at, and always code.
void* SharedLibrary::function_address(const char* name) const {
  void* address = ::dlsym(handle_, name);
  if (!address) throw OSError(name_ + " has no function " + std::string(name));
  Dl_info info;
  void* entry = nullptr;
  bool found = ::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0;
  if (!found || (entry && info.dli_saddr == address && !is_code(*static_cast<const ElfW(Sym)*>(entry))))
    throw OSError(name_ + ": " + std::string(name) + " is not a function");
  return address;
}

}  // namespace dyn

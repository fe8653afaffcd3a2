#include "tolvar/tcl.hpp"

#include <tcl.h>

#include <climits>
#include <memory>
#include <mutex>
#include <thread>

#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/shared_library.hpp"

namespace tolvar::tcl {

namespace {

constexpr const char* kModule = "tolvar.tcl";

// The Tcl functions the bridge uses. The library is loaded when the interpreter is first needed,
// not by every run of the program; global, so that Tcl packages loaded later resolve against it.
struct TclApi {
  dyn::SharedLibrary lib = dyn::SharedLibrary::load({"libtcl8.6.so"}, true);
  DYN_LIBRARY_FUNCTION(lib, Tcl_FindExecutable);
  DYN_LIBRARY_FUNCTION(lib, Tcl_CreateInterp);
  DYN_LIBRARY_FUNCTION(lib, Tcl_Init);
  DYN_LIBRARY_FUNCTION(lib, Tcl_EvalEx);
  DYN_LIBRARY_FUNCTION(lib, Tcl_GetStringResult);
  DYN_LIBRARY_FUNCTION(lib, Tcl_GetObjResult);
  DYN_LIBRARY_FUNCTION(lib, Tcl_ResetResult);
  DYN_LIBRARY_FUNCTION(lib, Tcl_GetStringFromObj);
  DYN_LIBRARY_FUNCTION(lib, Tcl_NewStringObj);
  DYN_LIBRARY_FUNCTION(lib, Tcl_SetVar2Ex);
  DYN_LIBRARY_FUNCTION(lib, Tcl_SplitList);
  DYN_LIBRARY_FUNCTION(lib, Tcl_Free);
  DYN_LIBRARY_FUNCTION(lib, TclFreeObj);
};

// Loaded once; a failed load raises OSError here and is tried again on the next use.
const TclApi& libtcl() {
  static const TclApi api;
  return api;
}

// Tcl's reference counting is done by macros in its header; these are their equivalents over the
// resolved TclFreeObj.
void incr_ref_count(Tcl_Obj* obj) {
  ++obj->refCount;
}

void decr_ref_count(Tcl_Obj* obj) {
  if (obj->refCount-- <= 1) libtcl().TclFreeObj(obj);
}

// The process's interpreter and the thread that made it. The interpreter is never deleted:
// packages loaded into it are meant to stay for the life of the process.
struct Bridge {
  std::mutex lock;
  Tcl_Interp* interp = nullptr;
  std::thread::id owner;
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

Tcl_Interp* create_interp() {
  libtcl().Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = libtcl().Tcl_CreateInterp();
  // Without its script library the interpreter still evaluates commands; only what the library
  // defines (package loading from auto_path, unknown-command autoloading) is missing.
  if (libtcl().Tcl_Init(interp) != TCL_OK) {
    dyn::logging::getLogger(kModule)->debug("Tcl library not initialised (%s); using the bare interpreter",
                                            {dyn::Value(libtcl().Tcl_GetStringResult(interp))});
    libtcl().Tcl_ResetResult(interp);
  }
  return interp;
}

// Runs `body` on the interpreter while holding the bridge's lock, creating the interpreter on the
// first call.
template <class Body>
auto with_interp(Body&& body) {
  Bridge& b = bridge();
  std::lock_guard guard(b.lock);
  if (!b.interp) {
    b.interp = create_interp();
    b.owner = std::this_thread::get_id();
  } else if (b.owner != std::this_thread::get_id()) {
    throw dyn::RuntimeError(
        "the Tcl interpreter can only be used by the thread that created it, not by another thread");
  }
  return body(b.interp);
}

int tcl_length(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw dyn::OverflowError("text too long for Tcl");
  return static_cast<int>(text.size());
}

// The interpreter's error message as a TclError; the interpreter's result is cleared.
[[noreturn]] void raise_error(Tcl_Interp* interp) {
  TclError error{std::string(libtcl().Tcl_GetStringResult(interp))};
  libtcl().Tcl_ResetResult(interp);
  throw error;
}

std::string result_text(Tcl_Interp* interp) {
  int length = 0;
  const char* text = libtcl().Tcl_GetStringFromObj(libtcl().Tcl_GetObjResult(interp), &length);
  std::string out(text, static_cast<std::size_t>(length));
  libtcl().Tcl_ResetResult(interp);
  return out;
}

struct TclFree {
  void operator()(const char** p) const { libtcl().Tcl_Free(reinterpret_cast<char*>(p)); }
};

}  // namespace

DYN_DEFINE_ERROR(TclError, "tolvar.tcl", dyn::Exception)

std::string eval(std::string_view script) {
  return with_interp([script](Tcl_Interp* interp) {
    if (libtcl().Tcl_EvalEx(interp, script.data(), tcl_length(script), TCL_EVAL_GLOBAL) != TCL_OK)
      raise_error(interp);
    return result_text(interp);
  });
}

void lappend_global(std::string_view var, std::string_view element) {
  with_interp([&](Tcl_Interp* interp) {
    const std::string name(var);
    Tcl_Obj* value = libtcl().Tcl_NewStringObj(element.data(), tcl_length(element));
    incr_ref_count(value);
    Tcl_Obj* set =
        libtcl().Tcl_SetVar2Ex(interp, name.c_str(), nullptr, value,
                               TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT | TCL_LEAVE_ERR_MSG);
    decr_ref_count(value);
    if (!set) raise_error(interp);
  });
}

std::vector<std::string> split_list(std::string_view list) {
  return with_interp([list](Tcl_Interp* interp) {
    const std::string text(list);
    int count = 0;
    const char** items = nullptr;
    if (libtcl().Tcl_SplitList(interp, text.c_str(), &count, &items) != TCL_OK) raise_error(interp);
    std::unique_ptr<const char*, TclFree> owned(items);
    return std::vector<std::string>(items, items + count);
  });
}

void init_tcl_module(dyn::Module& m) {
  auto f = dyn::Function::make("eval", {{"text"}}, [](dyn::Args& a) {
    if (!a[0].is_str()) throw dyn::TypeError("eval() argument must be str, not " + dyn::type_name(a[0]));
    return dyn::Value(eval(a[0].as_str()));
  });
  f->set_module(kModule);
  f->set_doc("Evaluates one Tcl script in the process's interpreter and returns its result.");
  m.set("eval", dyn::Value(f));
  m.set("TclError", TclError::class_object()->self());
}

}  // namespace tolvar::tcl

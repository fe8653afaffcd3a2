#include "zavik/extractor/tclparser.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "dyn/errors.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/tcl.hpp"

namespace zavik::extractor {

namespace {

constexpr const char* kModule = "zavik.extractor._extractor";

// The one preparation of the process. `ran` is set by the first application of any wrapper,
// before the preparation starts, so a failed preparation is never tried again; its error is kept
// so that later applications can say why their parser has no Tcl package.
struct Preparation {
  std::atomic<bool> ran{false};
  std::mutex lock;
  std::string failure;  // "{Kind}: {text}" of the first preparation's error; guarded by `lock`
};

Preparation& preparation() {
  static Preparation p;
  return p;
}

// The shared Tcl package tree: QUIRN_SHARED as it is, or else the "quirn-shared" directory under
// AUTOTEST, which must exist.
std::string tree_path() {
  if (const char* shared = std::getenv("QUIRN_SHARED")) return shared;
  const char* autotest = std::getenv("AUTOTEST");
  if (!autotest) {
    throw dyn::KeyError(dyn::Value(
        "'AUTOTEST' and 'QUIRN_SHARED'                               are not defined under user environ"));
  }
  std::string path = (std::filesystem::path(autotest) / "quirn-shared").string();
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) throw dyn::ValueError(path + " is not an accessible path");
  return path;
}

// The bridge is a module of the catalog; it is missing when it is not registered or its
// initialiser failed.
void require_bridge() {
  try {
    dyn::import_module("tolvar.tcl");
  } catch (const dyn::Exception& e) {
    dyn::raise_from(
        dyn::ImportError("the Tcl bridge tolvar.tcl is not available, so Tcl parsers cannot be prepared"), e);
  }
}

const std::string& command_text(const dyn::Value& pkgrequire) {
  if (!pkgrequire.is_str())
    throw dyn::TypeError("the Tcl command of a Tcl parser must be str, not " + dyn::type_name(pkgrequire));
  return pkgrequire.as_str();
}

bool on_auto_path(const std::string& path) {
  for (const std::string& entry : tolvar::tcl::split_list(tolvar::tcl::eval("set auto_path")))
    if (entry == path) return true;
  return false;
}

// Puts the tree on the interpreter's auto_path and runs the package command. The path comes from
// the environment, so it is appended as one list element and never becomes part of a command.
void prepare(const dyn::Value& pkgrequire) {
  const std::string path = tree_path();
  require_bridge();
  if (on_auto_path(path)) return;
  tolvar::tcl::lappend_global("auto_path", path);
  tolvar::tcl::eval(command_text(pkgrequire));
}

void record_failure() {
  Preparation& p = preparation();
  std::lock_guard guard(p.lock);
  if (p.failure.empty()) p.failure = dyn::current_error()->kind_and_text();
}

std::string function_name(const dyn::Value& function) {
  dyn::Value name = dyn::getattr(function, "__qualname__", dyn::Value());
  return name.is_str() ? name.as_str() : dyn::repr(function);
}

void warn_if_failed(const dyn::Value& function) {
  Preparation& p = preparation();
  std::string failure;
  {
    std::lock_guard guard(p.lock);
    failure = p.failure;
  }
  if (failure.empty()) return;
  dyn::logging::getLogger(kModule)->warning(
      "Tcl parser %s is defined without its Tcl package: preparing the Tcl interpreter failed earlier with "
      "%s",
      {dyn::Value(function_name(function)), dyn::Value(failure)});
}

dyn::Value evaluation(const dyn::Value& pkgrequire, const dyn::Value& function) {
  if (preparation().ran.exchange(true)) {
    warn_if_failed(function);
    return function;
  }
  try {
    prepare(pkgrequire);
  } catch (...) {
    record_failure();
    throw;
  }
  return function;
}

dyn::Value make_evaluation(const dyn::Value& pkgrequire) {
  auto f = dyn::Function::make("evaluation", {{"function"}},
                               [pkgrequire](dyn::Args& a) { return evaluation(pkgrequire, a[0]); });
  f->set_qualname("tclparser.<locals>.evaluation").set_module(kModule);
  return dyn::Value(f);
}

}  // namespace

dyn::Value tclparser_function() {
  auto f =
      dyn::Function::make("tclparser", {{"pkgrequire"}}, [](dyn::Args& a) { return make_evaluation(a[0]); });
  f->set_module(kModule);
  f->set_doc(
      "Returns a wrapper for a parser function built on Tcl packages. The first wrapper applied in the "
      "process puts the shared Tcl package tree on the interpreter's auto_path and evaluates "
      "`pkgrequire`; every wrapper hands its function back unchanged.");
  return dyn::Value(f);
}

}  // namespace zavik::extractor

namespace zavik::extractor::testing {

void reset_tclparser() {
  Preparation& p = preparation();
  std::lock_guard guard(p.lock);
  p.failure.clear();
  p.ran = false;
}

}  // namespace zavik::extractor::testing

#include "trasko/logs.hpp"

#include <cerrno>
#include <cstdio>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

namespace trasko {

using dyn::Value;

dyn::Class* TraskoFileHandler::class_object() {
  static dyn::Class* c = [] {
    auto* k =
        dyn::Class::builtin("TraskoFileHandler", "trasko.logs", {dyn::logging::FileHandler::class_object()});
    auto make = dyn::Function::make(
        "__new__", {{"cls"}, {"filename"}, {"mode", Value("a")}},
        [](dyn::Args& a) { return Value(TraskoFileHandler::make(dyn::str(a[1]), dyn::str(a[2]))); });
    k->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make))));
    k->set_member("__init__",
                  Value(dyn::Function::raw("__init__", [](dyn::Args&, dyn::Kwargs&) { return Value(); })));
    return k;
  }();
  return c;
}

namespace {

// The handler only writes: "w+" and "a+" open the file as "w" and "a" do. A file opened afresh is
// emptied here and then appended to, so that other handlers writing into the same file (the
// records of the root logger beside a device's console) never overwrite one another.
std::string writing_mode(const std::string& filename, std::string mode) {
  if (mode.size() == 2 && mode[1] == '+') mode.pop_back();
  if (mode != "w") return mode;
  std::FILE* f = std::fopen(filename.c_str(), "w");
  if (!f) dyn::raise_os_error(errno, filename);
  std::fclose(f);
  return "a";
}

}  // namespace

TraskoFileHandler::TraskoFileHandler(std::string filename, std::string mode)
    : FileHandler(filename, writing_mode(filename, std::move(mode))) {
  terminator.clear();
}

void init_logs_module(dyn::Module& m) {
  m.set("TraskoFileHandler", TraskoFileHandler::class_object()->self());
}

}  // namespace trasko

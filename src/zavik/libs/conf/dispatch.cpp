/*
 * Chooses the class of a new object from the tokens of its device. install_os_dispatch gives a
 * generic class a creation step that consults a Choose function, which walks a lookup over the
 * library package. class_for_tokens serves a device still being created, with tokens read from its
 * creation arguments, while by_device serves objects tied to an existing device. A null result at
 * any point leaves the generic class in place.
 */
#include "zavik/libs/conf/dispatch.hpp"

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "zavik/abstract/lookup.hpp"

namespace zavik::libs::conf {

using dyn::Value;

namespace {

constexpr const char* kPackage = "zavik.libs.conf";

abstract::Packages packages() {
  return {{"conf", Value(dyn::import_module(kPackage))}};
}

// The class at the end of the walk, or null when the walk finds nothing or something else.
dyn::Class* walk(const dyn::Ref<abstract::Lookup>& lookup, const std::vector<std::string>& path) {
  // Read outside the try block, so a failure to reach the package itself is raised and not taken
  // for a missing class.
  Value node = dyn::getattr(Value(lookup), "conf");
  try {
    for (const std::string& step : path) node = dyn::getattr(node, step);
  } catch (const dyn::LookupError&) {
    return nullptr;
  }
  return node.as<dyn::Class>();
}

}  // namespace

Value argument(const dyn::Args& args, const dyn::Kwargs& kwargs, const char* name, std::size_t position) {
  if (const Value* named = kwargs.find(name)) return *named;
  return position < args.size() ? args[position] : dyn::None;
}

std::vector<Value> creation_tokens(const dyn::Args& args, const dyn::Kwargs& kwargs) {
  constexpr std::size_t kCustomPosition =
      6;  // Device(name, alias, tacacs, connections, passwords, clean, custom)
  Value abstraction = dyn::dict_get(argument(args, kwargs, "custom", kCustomPosition), Value("abstraction"));
  Value order = dyn::dict_get(abstraction, Value("order"));
  if (order.is_none()) order = dyn::list({"os"});
  std::vector<Value> tokens;
  // With order ['os', 'platform'], an abstraction holding only os 'frr' and a keyword
  // platform='x', the tokens are 'frr' and 'x', in that order. The fallback looks at keyword
  // arguments only, not at positional ones.
  for (const Value& attr : dyn::iterate(order)) {
    Value given = dyn::dict_get(abstraction, attr);
    tokens.push_back(given.is_none() && attr.is_str() ? kwargs.get(attr.as_str()) : given);
  }
  return tokens;
}

dyn::Class* class_for_tokens(std::vector<Value> tokens, const std::vector<std::string>& path) {
  return walk(abstract::Lookup::make(std::move(tokens), packages()), path);
}

dyn::Class* class_for_device(const Value& device, const std::vector<std::string>& path) {
  return walk(abstract::Lookup::from_device(device, packages()), path);
}

void install_os_dispatch(dyn::Class* generic, Choose choose) {
  auto make = dyn::Function::raw("__new__", [generic, choose](dyn::Args& args, dyn::Kwargs& kwargs) {
    auto* cls = args.empty() ? nullptr : args.front().as<dyn::Class>();
    if (!cls) throw dyn::TypeError(generic->name() + ".__new__(X): X is not a type object");
    // A derived class that inherits this step skips the choice. The chosen class is allocated
    // directly below, so the step is not entered a second time.
    if (cls == generic) {
      // The class is dropped so that positions count from the first real argument, as argument()
      // expects: in Interface(name, type, device) the device is then at 2.
      dyn::Args rest(args.begin() + 1, args.end());
      if (dyn::Class* chosen = choose(rest, kwargs); chosen && chosen->is_subclass_of(generic)) cls = chosen;
    }
    dyn::ObjRef bare = cls->allocate();
    if (!bare)
      throw dyn::TypeError("cannot create '" + cls->module() + "." + cls->qualname() + "' instances");
    return Value(std::move(bare));
  });
  make->set_qualname(generic->qualname() + ".__new__").set_module(generic->module());
  // Static, because the class to create arrives as an explicit first argument and nothing may be
  // bound in front of it.
  generic->set_member("__new__", Value(std::make_shared<dyn::StaticMethod>(Value(make))));
}

Choose by_device(DeviceOf device_of, std::vector<std::string> path) {
  return [device_of = std::move(device_of), path = std::move(path)](
             const dyn::Args& args, const dyn::Kwargs& kwargs) -> dyn::Class* {
    Value device = device_of(args, kwargs);
    return device.is_none() ? nullptr : class_for_device(device, path);
  };
}

}  // namespace zavik::libs::conf

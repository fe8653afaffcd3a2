// The module zavik.utils.profile as the language sees it.
#include "dyn/containers.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "zavik/profile/profile.hpp"
#include "zavik/profile/profile_internal.hpp"

namespace zavik::utils::profile {

using detail::kModule;
using dyn::Value;

namespace {

// Presents the profiling functions to the dynamic language as a module. register_profile_module
// puts the module in the catalog with init_module as its initialiser, and init_module binds each
// public name to a function object made here. The bodies are thin: they take their arguments from
// Args by position, turn flags into bool and call the C++ function. A parameter list and the
// indexes in its body must therefore change together.
Value function(const char* name, std::vector<dyn::Param> params, dyn::Function::Body body,
               const char* qualname = nullptr) {
  auto f = dyn::Function::make(name, std::move(params), std::move(body));
  f->set_module(kModule);
  if (qualname) f->set_qualname(qualname);
  return Value(f);
}

// Gives a parameter the default None, which makes it optional; a parameter listed with its name
// alone has no default.
Value none() {
  return Value();
}

Value learn_features_function() {
  return function(
      "learn_features",
      {{"features"},
       {"testbed"},
       {"pts_data", none()},
       {"current_instance", none()},
       {"testscript", none()},
       {"file", none()},
       {"location", none()},
       {"pts_name", none()}},
      [](dyn::Args& a) {
        // file is reduced to its truth value here, while the other options are handed over as they
        // came.
        return learn_features(a[0], a[1],
                              {.pts_data = a[2],
                               .testscript = a[4],
                               .file = dyn::truthy(a[5]),
                               .location = a[6],
                               .pts_name = a[7]});
      },
      "Profile.learn_features");
}

// A pts_data left at None makes compare fall back on the default datafile.
Value compare_function() {
  return function(
      "compare",
      {{"compare1"}, {"compare2"}, {"pts_data", none()}, {"testbed", none()}, {"verf_data", none()}},
      [](dyn::Args& a) { return compare(a[0], a[1], a[2], a[3]); }, "Profile.compare");
}

// `Profile`: a namespace of two operations called on the class, never instantiated.
Value profile_class() {
  auto* k = dyn::Class::make("Profile", {}, kModule);
  // The static wrapper keeps a class or instance from being put in front of the arguments, which
  // would shift each a[i] in the body by one.
  k->set_member("learn_features", Value(std::make_shared<dyn::StaticMethod>(learn_features_function())));
  k->set_member("compare", Value(std::make_shared<dyn::StaticMethod>(compare_function())));
  return k->self();
}

void init_module(dyn::Module& m) {
  m.set("logger", Value(dyn::logging::getLogger(kModule)));
  m.set("Profile", profile_class());
  m.set("load_datafile", function("load_datafile", {{"datafile"}, {"cls"}},
                                  [](dyn::Args& a) { return load_datafile(a[0], a[1]); }));
  // Binds the same object that worker_function hands to C++ callers, not a second function of the
  // same name.
  m.set("asynchronous_profile", detail::worker_function());
  // The C++ function returns nothing, so the body has to give None itself.
  m.set("pickle", function("pickle", {{"pts"}, {"location", none()}, {"pts_name", none()}}, [](dyn::Args& a) {
          pickle(a[0], a[1], a[2]);
          return Value();
        }));
  m.set("unpickle", function("unpickle", {{"file"}}, [](dyn::Args& a) { return unpickle(a[0]); }));
  m.set("summarize_comparison",
        function("summarize_comparison",
                 {{"summarized_dict"}, {"passed_feature", none()}, {"print_not_compared", Value(true)}},
                 [](dyn::Args& a) {
                   summarize_comparison(a[0], a[1], dyn::truthy(a[2]));
                   return Value();
                 }));
  m.set("pickle_traffic",
        function("pickle_traffic", {{"tgn_profile"}, {"location", none()}, {"tgn_profile_name", none()}},
                 [](dyn::Args& a) { return pickle_traffic(a[0], a[1], a[2]); }));
  m.set("unpickle_traffic",
        function("unpickle_traffic", {{"file"}}, [](dyn::Args& a) { return unpickle_traffic(a[0]); }));
  // copy_file has an effect only when copy is true as well.
  m.set("unpickle_stream_data",
        function("unpickle_stream_data", {{"file"}, {"copy", Value(false)}, {"copy_file", none()}},
                 [](dyn::Args& a) { return unpickle_stream_data(a[0], dyn::truthy(a[1]), a[2]); }));
}

}  // namespace

const Value& detail::worker_function() {
  // Built on the first call and kept for the life of the process, so each caller gets the same
  // function object.
  static const Value f =
      function("asynchronous_profile", {{"device"}, {"feature"}, {"pts_data"}, {"learnt_dict"}},
               [](dyn::Args& a) { return asynchronous_profile(a[0], a[1], a[2], a[3]); });
  return f;
}

void register_profile_module() {
  // The parent package may already be in the catalog, so it is added only when absent. The true
  // marks it as a package, and it has no initialiser.
  if (!dyn::is_registered("zavik.utils")) dyn::register_module({"zavik.utils", true, nullptr});
  dyn::register_module({kModule, false, init_module});
}

}  // namespace zavik::utils::profile

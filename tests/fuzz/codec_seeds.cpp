// Writes the codec fuzzer's starting corpus into a directory: one file per sample value, covering
// every operation of the format.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "codec_classes.hpp"

namespace {

using dyn::Value;

Value node(const fuzz::CodecClasses& classes) {
  return dyn::call(Value(classes.node->self()));
}

// Allocates and sets the attributes directly, as the registered restore function does, so `b` may
// be an object that will later hold this pair.
Value pair(const fuzz::CodecClasses& classes, Value a, Value b) {
  dyn::ObjRef o = classes.pair->allocate();
  o->setattr("a", std::move(a));
  o->setattr("b", std::move(b));
  return Value(o);
}

// Cause and context are separate errors of other kinds, so one sample carries a chain, frames and
// an extra attribute together.
Value error_chain() {
  auto e = std::make_shared<dyn::KeyError>(Value("key"));
  e->cause = std::make_shared<dyn::ValueError>("cause");
  e->context = std::make_shared<dyn::OSError>(dyn::Args{2, "context"});
  e->frames = {"  File \"x\", line 1, in f"};
  e->setattr("extra", 1);
  return Value(std::static_pointer_cast<dyn::Object>(e));
}

// A sample's position becomes its file number: the ten listed here give seed0 to seed9, and those
// appended below seed10 to seed15.
std::vector<Value> samples(const fuzz::CodecClasses& classes) {
  std::vector<Value> out = {
      Value(),
      Value(true),
      Value(-1),
      Value(static_cast<dyn::Int>(1) << 100),
      Value(1.5),
      Value(std::nan("")),
      Value("text \xc3\xa9"),
      dyn::list(
          {1, "a", dyn::tuple({2.5, Value()}), dyn::dict({{dyn::tuple({1, 2}), dyn::Set::of({1, "x"})}})}),
      error_chain(),
      dyn::list({Value(classes.node->self()), Value(dyn::KeyError::class_object()->self())}),
  };
  Value shared = dyn::list({1});
  out.push_back(dyn::list({shared, shared, dyn::tuple({shared})}));
  // Cycles through a list, a tuple and both kinds of registered object.
  Value self_list = dyn::list({});
  self_list.as<dyn::List>()->append(self_list);
  out.push_back(self_list);
  Value holder = dyn::list({});
  Value t = dyn::tuple({holder});
  // Closes the cycle through the list, filled only once the tuple holds it: t -> holder -> t.
  holder.as<dyn::List>()->append(t);
  out.push_back(t);
  Value n = node(classes);
  n.obj()->setattr("self", n);
  // `n` now reaches itself twice, directly and as the pair's `b`.
  n.obj()->setattr("pair", pair(classes, 1, n));
  out.push_back(n);
  Value box = dyn::list({});
  Value p = pair(classes, box, "b");
  // The pair is restored in one step from its finished state, yet that state's list contains the
  // pair itself.
  box.as<dyn::List>()->append(p);
  out.push_back(p);
  Value deep = dyn::list({});
  // Fifty wraps around the empty list nest 51 lists.
  for (int i = 0; i < 50; ++i) deep = dyn::list({deep});
  out.push_back(deep);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  auto classes = fuzz::register_codec_classes();
  std::vector<Value> values = samples(classes);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(i), std::ios::binary)
        << dyn::codec::encode(values[i]);
    // Must follow the encoding, since it empties the value's containers.
    fuzz::break_cycles(values[i]);
  }
  return 0;
}

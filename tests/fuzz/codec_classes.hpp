// Object classes known to the codec fuzzer and its seed writer, one of each way of restoring.
#pragma once

#include <unordered_set>
#include <vector>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"

namespace fuzz {

struct CodecClasses {
  dyn::Class* node;
  dyn::Class* pair;
};

inline CodecClasses register_codec_classes() {
  // Two steps: the own attributes as state.
  dyn::Class* node = dyn::Class::make("Node", {}, "fuzz");
  dyn::codec::register_attrs_class(node);
  // One step: a pair of values as state.
  dyn::Class* pair = dyn::Class::make("Pair", {}, "fuzz");
  dyn::codec::register_codec(pair, dyn::codec::ObjectCodec::one_step(
                                       [](dyn::Object& o) -> dyn::Value {
                                         return dyn::tuple({o.getattribute("a"), o.getattribute("b")});
                                       },
                                       [pair](const dyn::Value& state) -> dyn::ObjRef {
                                         auto* t = state.as<dyn::Tuple>();
                                         if (!t || t->size() != 2)
                                           throw dyn::TypeError("a pair needs two values");
                                         dyn::ObjRef o = pair->allocate();
                                         o->setattr("a", t->at(0));
                                         o->setattr("b", t->at(1));
                                         return o;
                                       }));
  return {node, pair};
}

// Empties every mutable container, error and object reachable from `root`, so that reference
// cycles made by decoding are freed (the leak checker runs after every input).
inline void break_cycles(const dyn::Value& root) {
  std::vector<dyn::Value> todo{root}, seen;
  std::unordered_set<const dyn::Object*> visited;
  auto push = [&](const dyn::Value& v) {
    if (v.is_object()) todo.push_back(v);
  };
  while (!todo.empty()) {
    dyn::Value v = todo.back();
    todo.pop_back();
    dyn::Object* o = v.obj();
    if (!o || !visited.insert(o).second) continue;
    seen.push_back(v);
    if (auto* l = v.as<dyn::List>()) {
      for (const auto& item : l->items) push(item);
    } else if (auto* t = v.as<dyn::Tuple>()) {
      for (const auto& item : t->items()) push(item);
    } else if (auto* d = v.as<dyn::Dict>()) {
      for (auto [key, item] : d->items()) {
        push(key);
        push(item);
      }
    } else if (auto* s = v.as<dyn::Set>()) {
      for (const auto& item : s->values()) push(item);
    } else if (auto* e = v.as<dyn::BaseException>()) {
      for (const auto& item : e->args()) push(item);
      if (e->cause) push(dyn::Value(e->cause));
      if (e->context) push(dyn::Value(e->context));
    }
    if (o->has_own_attrs()) push(dyn::Value(o->own_attrs()->shared_from_this()));
  }
  for (const auto& v : seen) {
    if (auto* l = v.as<dyn::List>()) l->items.clear();
    if (auto* d = v.as<dyn::Dict>()) d->clear();
    if (auto* e = v.as<dyn::BaseException>()) {
      e->set_args({});
      e->cause = nullptr;
      e->context = nullptr;
    }
  }
}

}  // namespace fuzz

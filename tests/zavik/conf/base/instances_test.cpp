/*
 * Checks the registry of live configuration objects, read through a class or an instance from the
 * language and through a C++ function. Objects enter it when they are initialised, and the lists
 * come back in that order, narrowed by class and by testbed. The tests compare object identity,
 * and also cover weak holding, repeated initialisation, unreadable testbeds and registration from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "zavik/conf/base/base.hpp"

using namespace dyn;
using zavik::conf::base::Base;
using zavik::conf::base::base_instances;
using zavik::conf::base::ConfigurableBase;

namespace {

// Each test makes classes of its own, so that live objects of other tests never show.
struct Model {
  Class* device = Class::make("Device", {ConfigurableBase::class_object()});
  Class* router = Class::make("Router", {device});
  // A link's testbed is an operation.
  Class* link = Class::make(
      "Link", {Base::class_object()}, "__main__",
      {{"testbed",
        Value(Function::make("testbed", {{"self"}}, [](Args& a) { return getattr(a[0], "_testbed"); }))}});
  // The two testbeds come from separate classes that share a name, and neither needs any
  // behaviour: the queries just have to tell one object from the other.
  Value t1 = call(Value(Class::make("Testbed", {})->self()));
  Value t2 = call(Value(Class::make("Testbed", {})->self()));

  Value make(Class* cls, Value testbed) const {
    return call(Value(cls->self()), {}, Kwargs{{"testbed", std::move(testbed)}});
  }
  Value make_link(std::string name, Value testbed) const {
    Value l = call(Value(link->self()), {Value(std::move(name))});
    // The value goes under the private name because "testbed" on a link is the function declared
    // above, which reads it back. Storing it as "testbed" would hide that function on the
    // instance.
    setattr(l, "_testbed", std::move(testbed));
    return l;
  }
  // `cls._Base_instances(**kwargs)`, through the language.
  static Value instances(Value through, Kwargs kwargs = {}) {
    return call(getattr(through, "_Base_instances"), {}, std::move(kwargs));
  }
};

// Gives bare addresses, so a comparison checks identity and order. The pointers own nothing; the
// tests keep the objects in local variables while the addresses are compared.
std::vector<const Object*> identities(const Value& list) {
  std::vector<const Object*> out;
  for (const Value& v : list.as<List>()->items) out.push_back(v.obj());
  return out;
}
std::vector<const Object*> identities(std::initializer_list<Value> values) {
  std::vector<const Object*> out;
  for (const Value& v : values) out.push_back(v.obj());
  return out;
}

TEST(LiveInstances, ByClassAndTestbedInCreationOrder) {
  Model m;
  Value d1 = m.make(m.device, m.t1);
  Value r1 = m.make(m.router, m.t1);
  Value d2 = m.make(m.device, m.t2);
  Value l1 = m.make_link("l1", m.t1);
  Value l2 = m.make_link("l2", m.t2);
  Value device = m.device->self();
  struct Case {
    const char* what;
    Value through;
    Kwargs kwargs;
    std::vector<const Object*> expected;
  };
  // On t1 live d1, r1 and l1, on t2 d2 and l2. Asking Device for t1 gives d1 and r1, since Router
  // derives from it, while asking Base for t1 adds l1.
  std::vector<Case> cases = {
      {"every live instance, derived classes included", device, {}, identities({d1, r1, d2})},
      {"exactly the class", device, {{"subclasses", Value(false)}}, identities({d1, d2})},
      {"of one testbed", device, {{"testbed", m.t1}}, identities({d1, r1})},
      {"derived class read", m.router->self(), {}, identities({r1})},
      {"read on an instance: its class", r1, {}, identities({r1})},
      {"a callable testbed is called", m.link->self(), {{"testbed", m.t2}}, identities({l2})},
      {"every kind of one testbed",
       Base::class_object()->self(),
       {{"testbed", m.t1}},
       identities({d1, r1, l1})},
      {"both named", device, {{"testbed", m.t2}, {"subclasses", Value(true)}}, identities({d2})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(identities(Model::instances(c.through, c.kwargs)), c.expected) << c.what;
  // Positional order is testbed, then subclasses. t1 drops d2 and the exact class drops r1, which
  // leaves d1.
  EXPECT_EQ(identities(call(getattr(device, "_Base_instances"), {m.t1, Value(false)})), identities({d1}));
  // The C++ entry point gives the same.
  std::vector<Value> direct = base_instances(m.device, m.t1, true);
  EXPECT_EQ(identities(Value(List::make(direct))), identities({d1, r1}));
}

TEST(LiveInstances, AnObjectWhoseTestbedCannotBeReadBelongsToNone) {
  Model m;
  Class* faulty = Class::make("Faulty", {m.device});
  faulty->set_member("testbed",
                     Value(Property::make([](const Value&) -> Value { throw RuntimeError("down"); })));
  Value plain = call(Value(m.device->self()));  // no testbed at all
  Value broken = call(Value(faulty->self()));
  Value device = m.device->self();
  // Without a testbed filter both objects are listed, although one has no testbed and the other
  // raises when asked. With the filter both are passed over and the RuntimeError does not reach
  // the caller.
  EXPECT_EQ(identities(Model::instances(device)), identities({plain, broken}));
  EXPECT_EQ(identities(Model::instances(device, {{"testbed", m.t1}})), identities({}));
}

TEST(LiveInstances, HeldWeaklyAndOnce) {
  Model m;
  Value kept = m.make(m.device, m.t1);
  std::weak_ptr<Object> dropped;
  {
    Value gone = m.make(m.device, m.t1);
    dropped = gone.object();
  }
  // The inner scope held the last strong reference, so an expired pointer shows that the registry
  // does not keep the object alive.
  EXPECT_TRUE(dropped.expired());
  // A second initialisation, through either base, does not register the object again.
  call(getattr(Value(Base::class_object()->self()), "__init__"), {kept, Value("again")});
  call(getattr(Value(ConfigurableBase::class_object()->self()), "__init__"), {kept});
  EXPECT_EQ(identities(Model::instances(m.device->self())), identities({kept}));
}

TEST(LiveInstances, CppInitialisersRegisterToo) {
  Class* cls = Class::make("Plain", {ConfigurableBase::class_object()});
  auto configurable = std::static_pointer_cast<ConfigurableBase>(cls->allocate());
  auto base = std::static_pointer_cast<Base>(cls->allocate());
  // Allocation alone does not register an object. The order below is that of the init calls, so
  // base comes first although it was allocated second.
  EXPECT_TRUE(base_instances(cls, None, true).empty());
  base->init(Value("b"));
  configurable->init(Kwargs{{"name", Value("c")}});
  std::vector<Value> found = base_instances(cls, None, true);
  EXPECT_EQ(identities(Value(List::make(found))), identities({Value(base), Value(configurable)}));
  // An object not owned through a shared reference is initialised but not registered.
  ConfigurableBase local;
  local.init(Kwargs{{"name", Value("local")}});
  for (const Value& obj : base_instances(ConfigurableBase::class_object(), None, true))
    EXPECT_NE(obj.obj(), &local);
}

TEST(LiveInstances, ManyShortLivedObjectsFromSeveralThreads) {
  Model m;
  // Each thread appends to its own bucket, so the buckets need no lock. The outer vector is sized
  // up front and never grows, which keeps the captured references valid.
  std::vector<std::vector<Value>> kept(4);
  std::vector<std::thread> threads;
  for (auto& bucket : kept)
    threads.emplace_back([&m, &bucket] {
      for (int i = 0; i < 500; ++i) {
        Value obj = m.make(m.device, m.t1);
        // Of 500 objects, those at i = 0, 50, ... 450 are kept, 10 per thread and 40 over the four
        // threads; the others die at the end of their iteration.
        if (i % 50 == 0) bucket.push_back(obj);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(base_instances(m.device, m.t1, true).size(), 40u);
}

}  // namespace

/*
 * Checks weak references to runtime objects: calling one gives the referent while it lives and
 * None afterwards, and its repr, equality and hash follow that state. The tests make their targets
 * with thing() and hold them in a Value. Where death matters, they end the referent by assigning
 * None to that Value, so no other strong reference to it may be left at that point.
 */
#include "dyn/weakref.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

using namespace dyn;

namespace {

Value thing() {
  static Class* k = Class::make("Device", {});
  return call(Value(k->self()));
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(WeakRef, GivesTheReferentWhileItLivesThenNone) {
  Value target = thing();
  Value ref(WeakRef::make(target));
  EXPECT_TRUE(call(ref).is(target));
  EXPECT_TRUE(ref.as<WeakRef>()->alive());
  // A std::weak_ptr watches the object without going through WeakRef, so a strong reference hidden
  // inside WeakRef would show here.
  std::weak_ptr<Object> watch = target.object();
  target = None;
  EXPECT_TRUE(watch.expired()) << "the weak reference kept its referent alive";
  EXPECT_TRUE(call(ref).is_none());
  EXPECT_FALSE(ref.as<WeakRef>()->alive());
}

TEST(WeakRef, RefusesScalarsAndArguments) {
  for (const Value& v : {Value(1), Value("text"), Value(None), Value(true)})
    EXPECT_THROW(WeakRef::make(v), TypeError) << repr(v);
  try {
    WeakRef::make(Value(1));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "cannot create weak reference to 'int' object");
  }
  Value target = thing();
  Value ref(WeakRef::make(target));
  EXPECT_THROW(call(ref, {Value(1)}), TypeError);
}

TEST(WeakRef, RepresentationNamesTheReferentsClassOrDeath) {
  Value target = thing();
  Value ref(WeakRef::make(target));
  std::string live = repr(ref);
  // The address is read while the target still lives; once it is None there is no object to ask.
  std::string expected_tail = "; to 'Device' at " + address_text(target.obj()) + ">";
  EXPECT_TRUE(starts_with(live, "<weakref at 0x")) << live;
  EXPECT_TRUE(live.ends_with(expected_tail)) << live;
  target = None;
  std::string dead = repr(ref);
  EXPECT_TRUE(starts_with(dead, "<weakref at 0x")) << dead;
  EXPECT_TRUE(dead.ends_with("; dead>")) << dead;
}

TEST(WeakRef, EqualityFollowsTheReferentsAndHashSurvivesDeath) {
  Value a = thing(), b = thing();
  Value ra(WeakRef::make(a)), ra2(WeakRef::make(a)), rb(WeakRef::make(b));
  EXPECT_TRUE(ra == ra2);
  EXPECT_FALSE(ra == rb);
  EXPECT_FALSE(ra == a) << "a reference is not its referent";
  // Only ra is hashed before the referent dies. That leaves ra with a stored hash to give later,
  // while ra2, never hashed, has to throw, so don't hash ra2 above this point.
  std::size_t h = hash(ra);
  EXPECT_EQ(h, hash(a));
  a = None;
  EXPECT_FALSE(ra == ra2) << "dead references are equal only to themselves";
  EXPECT_TRUE(ra == ra);
  EXPECT_EQ(hash(ra), h) << "a hash computed while alive is kept";
  EXPECT_THROW(hash(ra2), TypeError);
}

TEST(WeakRef, CopiesAreTheReferenceItselfAndHoldNoAttributes) {
  Value target = thing();
  Value ref(WeakRef::make(target));
  EXPECT_TRUE(copy(ref).is(ref));
  EXPECT_TRUE(deepcopy(ref).is(ref));
  auto holder = List::of({ref, ref});
  Value copied = deepcopy(Value(holder));
  EXPECT_TRUE(copied.as<List>()->items[0].is(ref));
  EXPECT_THROW(setattr(ref, "x", Value(1)), AttributeError);
  EXPECT_EQ(type_name(ref), "ReferenceType");
}

}  // namespace

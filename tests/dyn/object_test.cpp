/*
 * Checks the object model seen from C++: attribute lookup, classes, function calls, errors and
 * bound methods. Tests build classes and functions at run time, wrap them in Value, and use them
 * through the generic operations such as getattr, setattr and call. Failures are compared by their
 * full text, since the wording is part of the behaviour being checked. Classes are held by raw
 * pointer, and self() gives the handle that is put in a Value.
 */
#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

using namespace dyn;

namespace {

// Makes a function with one "self" parameter that ignores its argument and returns a fixed value.
// The value is captured by copy, so it stays available for as long as the function does, and the
// result tells which definition a lookup found.
Value method_returning(std::string name, Value result) {
  return Value(Function::make(std::move(name), {{"self"}}, [result](Args&) { return result; }));
}

TEST(Attributes, LookupOrder) {
  // A data accessor beats the own table, which beats a plain class member or method.
  Class* k = Class::make("K", {});
  k->set_member("plain", Value("class value"));
  k->set_member("method", method_returning("method", Value("from method")));
  // The getter returns a fixed text and ignores what was stored. A read that gave 5 would
  // therefore show that the own table had been consulted instead of the property.
  k->set_member("prop", Value(Property::make([](const Value&) { return Value("from property"); },
                                             [](const Value& self, Value v) {
                                               // The setter writes to the own table under another
                                               // name. Going through setattr with the name "prop"
                                               // here would enter this same setter again.
                                               self.obj()->own_attrs()->set("_prop", std::move(v));
                                             })));
  Value obj = call(Value(k->self()));

  EXPECT_EQ(getattr(obj, "plain").as_str(), "class value");
  // A plain class member does not intercept writes, so the value lands in the object's own table
  // and hides the class value from then on.
  setattr(obj, "plain", "own value");
  EXPECT_EQ(getattr(obj, "plain").as_str(), "own value");

  EXPECT_EQ(call(getattr(obj, "method")).as_str(), "from method");
  // A function in the class is no data accessor, so an own value hides it just as it hides a plain
  // member.
  setattr(obj, "method", "shadowed");
  EXPECT_EQ(getattr(obj, "method").as_str(), "shadowed");

  setattr(obj, "prop", 5);  // goes through the setter, not the own table
  EXPECT_EQ(getattr(obj, "prop").as_str(), "from property");
  EXPECT_EQ(getattr(obj, "_prop").as_int(), 5);
  EXPECT_FALSE(obj.obj()->own_attrs()->contains("prop"));
}

TEST(Attributes, MissingAttributeTexts) {
  Class* k = Class::make("Thing", {});
  Value obj = call(Value(k->self()));
  // One failing action and the exact text it must give.
  struct Case {
    std::function<void()> action;
    std::string text;
  };
  // The wording depends on what is read: an instance gives "'Thing' object", the class itself
  // "type object 'Thing'". Reading and deleting a missing name on an instance give the same text.
  std::vector<Case> cases = {
      {[&] { getattr(obj, "x"); }, "'Thing' object has no attribute 'x'"},
      {[&] { delattr(obj, "x"); }, "'Thing' object has no attribute 'x'"},
      {[&] { getattr(Value(k->self()), "x"); }, "type object 'Thing' has no attribute 'x'"},
      {[&] { setattr(Value(list({})), "x", 1); }, "'list' object has no attribute 'x'"},
      {[&] { getattr(Value(1), "x"); }, "'int' object has no attribute 'x'"},
  };
  for (const auto& c : cases) {
    try {
      c.action();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const AttributeError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
  // With a fallback value the missing attribute gives that value and no error.
  EXPECT_TRUE(getattr(obj, "x", None).is_none());
  EXPECT_FALSE(hasattr(obj, "x"));
}

TEST(Classes, ResolutionOrderAndInheritedMembers) {
  Class* a = Class::make("A", {});
  Class* b = Class::make("B", {a});
  Class* c = Class::make("C", {a});
  Class* d = Class::make("D", {b, c});
  a->set_member("who", method_returning("who", Value("A")));
  c->set_member("who", method_returning("who", Value("C")));
  std::vector<std::string> names;
  for (Class* m : d->mro()) names.push_back(m->name());
  // A diamond: D derives from B and C, which both derive from A. A comes after both of them, and
  // "object" is added at the end though no class names it as a base.
  EXPECT_EQ(names, (std::vector<std::string>{"D", "B", "C", "A", "object"}));
  Value obj = call(Value(d->self()));
  // B defines no "who", so the search goes on in the resolution order and reaches C before A. A
  // depth-first walk through B's bases would have found A's version.
  EXPECT_EQ(call_method(obj, "who").as_str(), "C");
  EXPECT_TRUE(isinstance(obj, a));
  EXPECT_FALSE(isinstance(Value(1), a));
  // Listing A before D asks for A first, but D derives from A and so must precede it. No order
  // meets both demands, and the class is refused.
  EXPECT_THROW(Class::make("Bad", {a, d}), TypeError);
}

TEST(Classes, InitAndRepr) {
  Class* p = Class::make("Point", {}, "geo");
  // Parameter y has a default of 0 and may be left out. The body finds its arguments by position
  // in the declared order: a[0] is self, a[1] is x and a[2] is y, however the caller passed them.
  p->set_member("__init__", Value(Function::make("__init__", {{"self"}, {"x"}, {"y", Value(0)}}, [](Args& a) {
                  setattr(a[0], "x", a[1]);
                  setattr(a[0], "y", a[2]);
                  return Value();
                })));
  // x is bound by position and y by name, which replaces the default.
  Value pt = call(Value(p->self()), {1}, {{"y", 2}});
  EXPECT_EQ(getattr(pt, "y").as_int(), 2);
  // The address differs from run to run, so the check stops after "0x".
  EXPECT_TRUE(repr(pt).starts_with("<geo.Point object at 0x"));
  EXPECT_EQ(repr(Value(p->self())), "<class 'geo.Point'>");
  // Without an __init__ in the class there is nothing to receive arguments, and the call is
  // refused under the class's name.
  Class* bare = Class::make("Bare", {});
  try {
    call(Value(bare->self()), {1});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "Bare() takes no arguments");
  }
}

TEST(Functions, ArgumentBindingErrors) {
  using K = Param::Kind;
  // Three kinds of parameter in one signature: a is required, b has a default, and k is
  // keyword-only without a default, so it must be passed by name.
  auto f = Function::make("f", {{"a"}, {"b", Value(1)}, {"k", std::nullopt, K::KeywordOnly}}, [](Args& a) {
    return Value(tuple({a[0], a[1], a[2]}));
  });
  // b falls back to 1, which gives (1, 1, 3).
  EXPECT_EQ(repr(call(Value(f), {1}, {{"k", 3}})), "(1, 1, 3)");
  struct Case {
    Args args;
    Kwargs kwargs;
    std::string text;
  };
  // Each row breaks one binding rule and keeps the rest of the call valid, so one error is
  // expected from it. The range "from 1 to 2" comes from b's default: one positional argument is
  // required and two are accepted, with k not counted.
  std::vector<Case> cases = {
      {{}, {{"k", 1}}, "f() missing 1 required positional argument: 'a'"},
      {{1, 2, 3}, {{"k", 1}}, "f() takes from 1 to 2 positional arguments but 3 were given"},
      {{1}, {{"a", 2}, {"k", 1}}, "f() got multiple values for argument 'a'"},
      {{1}, {{"z", 2}, {"k", 1}}, "f() got an unexpected keyword argument 'z'"},
      {{1}, {}, "f() missing 1 required keyword-only argument: 'k'"},
  };
  for (auto& c : cases) {
    try {
      call(Value(f), c.args, c.kwargs);
      ADD_FAILURE() << c.text;
    } catch (const TypeError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
  auto three = Function::make("g", {{"a"}, {"b"}, {"c"}}, [](Args&) { return Value(); });
  try {
    call(Value(three));
    FAIL();
  } catch (const TypeError& e) {
    // Missing names are gathered into one message, and a list of three has a comma before "and".
    EXPECT_EQ(e.text(), "g() missing 3 required positional arguments: 'a', 'b', and 'c'");
  }
  Kwargs kw;
  kw.add("x", 1);
  try {
    // The third argument supplies the function name for the error text; a repeated name is refused
    // and does not replace the first value.
    kw.add("x", 2, "h");
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.text(), "h() got multiple values for keyword argument 'x'");
  }
}

TEST(Functions, VariadicParametersCollectTheRest) {
  using K = Param::Kind;
  auto f = Function::make(
      "f", {{"a"}, {"rest", std::nullopt, K::VarPositional}, {"kw", std::nullopt, K::VarKeyword}},
      [](Args& a) {
        return Value(tuple({a[0], a[1], a[2]}));
      });
  // The first argument fills a. The other positional ones arrive as a single tuple and the unknown
  // keyword as a single dict, so the body still sees exactly one slot per declared parameter.
  EXPECT_EQ(repr(call(Value(f), {1, 2, 3}, {{"x", 4}})), "(1, (2, 3), {'x': 4})");
}

TEST(Errors, TextFormsAndHierarchy) {
  // A KeyError with one argument shows the representation of the key, hence the quotes inside the
  // text.
  EXPECT_EQ(KeyError(Value("k")).text(), "'k'");
  EXPECT_EQ(KeyError(Value("Only string keys allowed")).kind_and_text(),
            "KeyError: 'Only string keys allowed'");
  // With no arguments the text is empty, and the kind then stands without a colon.
  EXPECT_EQ(ValueError().kind_and_text(), "ValueError");
  EXPECT_EQ(ValueError(Args{Value("a"), Value(1)}).text(), "('a', 1)");
  // clone gives a shared object that can be held in a Value, while the error made here is a
  // temporary.
  EXPECT_EQ(repr(Value(ValueError(Args{Value("a"), Value(1)}).clone())), "ValueError('a', 1)");
  EXPECT_TRUE(KeyError::class_object()->is_subclass_of(LookupError::class_object()));
  EXPECT_FALSE(KeyboardInterrupt::class_object()->is_subclass_of(Exception::class_object()));
  // A stored error is raised again with its own kind.
  Ref<BaseException> stored = KeyError(Value("x")).clone();
  // raise throws the actual kind, not the BaseException that the reference names. A KeyError is
  // therefore caught by its base LookupError.
  EXPECT_THROW(stored->raise(), LookupError);
  EXPECT_THROW(
      {
        try {
          throw std::runtime_error("boom");
        } catch (...) {
          // A C++ exception that is not one of the dyn errors is translated: std::runtime_error
          // comes out as RuntimeError.
          current_error()->raise();
        }
      },
      RuntimeError);
}

TEST(Errors, BuiltinKindsAreFoundByNameInAFreshProcess) {
  EXPECT_EQ(find_error_class("builtins.ZeroDivisionError"), ZeroDivisionError::class_object());
  EXPECT_EQ(find_error_class("builtins.NoSuchError"), nullptr);
}

TEST(Errors, ALoopingChainIsWrittenOnce) {
  auto first = std::make_shared<ValueError>("first");
  auto second = std::make_shared<TypeError>("second");
  first->context = second;
  second->context = first;
  std::string text = format_exception(*first);
  // The first and the last occurrence are at the same place, so the text does not appear a second
  // time.
  EXPECT_EQ(text.find("ValueError: first"), text.rfind("ValueError: first"));
  EXPECT_NE(text.find("TypeError: second"), std::string::npos);
  // The two errors hold each other by shared pointer. Cutting one link lets both be freed.
  second->context.reset();
}

TEST(Errors, TracebackTextWithCauseChain) {
  ValueError outer("bad value");
  // Frames are ready-made lines of text and are written as they stand.
  outer.frames = {"  File \"x\", line 1, in f"};
  outer.cause = KeyError(Value("k")).clone();
  // The cause is written before the error it led to, each with a heading of its own, even when it
  // has no frames like the KeyError here.
  EXPECT_EQ(format_exception(outer),
            "Traceback (most recent call last):\n"
            "KeyError: 'k'\n"
            "\nThe above exception was the direct cause of the following exception:\n\n"
            "Traceback (most recent call last):\n"
            "  File \"x\", line 1, in f\n"
            "ValueError: bad value\n");
  ValueError ctx("second");
  // A context is the implicit link, written with a different sentence from that of an explicit
  // cause.
  ctx.context = TypeError("first").clone();
  EXPECT_NE(format_exception(ctx).find("During handling of the above exception, another exception occurred:"),
            std::string::npos);
}

TEST(Attributes, ClassMethodBindsTheClassItIsReadThrough) {
  // The function receives the class of the read: the owner read on a class, a derived class read
  // on it, the object's own class read on an instance.
  auto f = Function::make("which", {{"cls"}, {"extra", Value(0)}}, [](Args& a) {
    return Tuple::of({a[0], a[1]});
  });
  // The wrapper goes straight into the members given at creation; the function inside it is bound
  // when the attribute is read.
  Class* base =
      Class::make("Base", {}, "__main__", {{"which", Value(std::make_shared<ClassMethod>(Value(f)))}});
  Class* derived = Class::make("Derived", {base});
  Value instance = call(Value(derived->self()));
  struct Case {
    Value through;
    Class* bound;
  };
  for (const auto& c :
       std::vector<Case>{{base->self(), base}, {derived->self(), derived}, {instance, derived}}) {
    Value result = call(getattr(c.through, "which"), {}, Kwargs{{"extra", Value(7)}});
    // Compares identity: the first argument received must be the very class object, not one of the
    // same name.
    EXPECT_EQ(result.as<Tuple>()->at(0).obj(), c.bound) << repr(c.through);
    EXPECT_EQ(result.as<Tuple>()->at(1).as_int(), 7);
  }
  // Reading through the instance gives an ordinary bound method whose first argument is the class.
  EXPECT_EQ(type_of(getattr(instance, "which"))->name(), "method");
}

}  // namespace

namespace {

TEST(Attributes, BoundMethodsReadThroughToTheirFunction) {
  // As in the language: the two halves by name, the function's own attributes through the bound
  // form, and no attributes of the bound form's own.
  Class* k = Class::make("K", {});
  Value f = method_returning("step", Value(1));
  // The attribute is set on the function before it is bound, so the reads below must reach through
  // the bound form to find it.
  setattr(f, "uid", Value("step_one"));
  k->set_member("step", f);
  Value obj = call(Value(k->self()));
  Value bound = getattr(obj, "step");
  // Both halves are the original objects, not copies.
  EXPECT_TRUE(getattr(bound, "__self__").is(obj));
  EXPECT_TRUE(getattr(bound, "__func__").is(f));
  EXPECT_EQ(getattr(bound, "uid"), Value("step_one"));
  EXPECT_EQ(getattr(bound, "__name__"), Value("step"));
  EXPECT_THROW(getattr(bound, "missing"), AttributeError);
  // Reading passes through to the function but writing does not, so a write by way of one object
  // cannot change the function shared by the class.
  EXPECT_THROW(setattr(bound, "uid", Value("other")), AttributeError);
}

}  // namespace

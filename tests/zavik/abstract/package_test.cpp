/*
 * Checks the walk that finds the modules under a package and the registry that files them. The
 * walk imports one child per request and gives its relative path, with token names taken out, the
 * tokens in force, and the module. AbstractPackage stores these as path, then tokens, then module,
 * and lookup() reads a member back from there. The fixtures build module trees in memory whose
 * initialisers record or refuse their import, so that the tests can see what was imported and in
 * which order. Those trees live in global tables and are cleared after each test.
 */
#include "zavik/abstract/package.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "zavik/abstract/lookup.hpp"

using namespace dyn;
using zavik::abstract::_find_children;
using zavik::abstract::AbstractPackage;
using zavik::abstract::AbstractToken;
using zavik::abstract::ChildEntry;
using zavik::abstract::declare_token;
using zavik::abstract::TokenChain;

namespace {

// Builds the tuple form that the registry uses for both relative paths and token combinations;
// with no parts it is (), the key of modules without tokens.
Value path(std::initializer_list<const char*> parts) {
  std::vector<Value> items;
  for (auto* p : parts) items.emplace_back(p);
  return Value(Tuple::make(std::move(items)));
}

// Every module of the fixture tree marks itself with its own name under `member`.
std::function<void(Module&)> plain(std::vector<std::string>* imported) {
  // The returned initialiser keeps the pointer, so the list must outlive every import that may run
  // it. A null pointer means that nothing is recorded.
  return [imported](Module& m) {
    if (imported) imported->push_back(m.name());
    m.set("member", Value(m.name()));
  };
}

std::function<void(Module&)> token_package(std::vector<std::string>* imported) {
  return [imported](Module& m) {
    // The shared part runs first, so a token package is recorded and marked like the others before
    // it declares its token.
    plain(imported)(m);
    declare_token(m);
  };
}

// The example package: p holds a module m, a token package t (with m and a sub-package u holding
// v) and a sub-package tests whose initialiser fails.
class ExamplePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    register_module({"p", true, plain(&imported)});
    register_module({"p.m", false, plain(&imported)});
    register_module({"p.t", true, token_package(&imported)});
    register_module({"p.t.m", false, plain(&imported)});
    register_module({"p.t.u", true, plain(&imported)});
    register_module({"p.t.u.v", false, plain(&imported)});
    // An import of this package would throw out of the walk, so a test that walks `p` fails if
    // `tests` is touched.
    register_module({"p.tests", true, [](Module&) { throw RuntimeError("tests must never be imported"); }});
    register_module(
        {"p.tests.x", false, [](Module&) { throw RuntimeError("tests must never be imported"); }});
    import_module("p");
    // Importing the root has just recorded `p`; clearing leaves only what the test itself causes
    // to be imported.
    imported.clear();
  }
  void TearDown() override {
    forget_modules("p.");
    // The root is removed in a step of its own, because `p.` with its dot does not match the name
    // `p`.
    loaded_modules().erase(Value("p"));
  }

  // "relpath | tokens | module" for each entry of a walk.
  static std::vector<std::string> describe(Generator<ChildEntry> walk) {
    std::vector<std::string> out;
    // The walk ends with an empty result. Each request may import a module, so draining the walk
    // imports the whole tree.
    while (auto e = walk.next())
      out.push_back(repr(e->relpath) + " " + repr(e->tokens) + " " + str(getattr(e->module, "__name__")));
    return out;
  }

  std::vector<std::string> imported;
};

TEST_F(ExamplePackage, WalkIsDepthFirstAndLeavesTestsAlone) {
  // The children of `p.t` come directly after it. For `p.t.u.v` the token `t` leaves the path and
  // joins the tokens, which gives ('p', 'u', 'v') and ('t',).
  std::vector<std::string> expected = {
      "('p', 'm') () p.m",
      "('p',) ('t',) p.t",
      "('p', 'm') ('t',) p.t.m",
      "('p', 'u') ('t',) p.t.u",
      "('p', 'u', 'v') ('t',) p.t.u.v",
  };
  EXPECT_EQ(describe(_find_children("p", {"p"})), expected);
  // Each module is imported once and in the order in which it is given.
  EXPECT_EQ(imported, (std::vector<std::string>{"p.m", "p.t", "p.t.m", "p.t.u", "p.t.u.v"}));
  EXPECT_FALSE(loaded_modules().contains(Value("p.tests")));
  // A prefix that already ends in a dot means the same as one without, and modules that are
  // already loaded are still given.
  EXPECT_EQ(describe(_find_children("p.", {"p"})), expected);
}

TEST_F(ExamplePackage, WalkIsLazy) {
  auto walk = _find_children("p", {"p"});
  // Creating the walk does no work; the first import happens at the first request.
  EXPECT_TRUE(imported.empty());
  // Two requests import two modules, and the children of `p.t` stay untouched until a third.
  ASSERT_TRUE(walk.next());
  ASSERT_TRUE(walk.next());
  EXPECT_EQ(imported, (std::vector<std::string>{"p.m", "p.t"}));
}

TEST_F(ExamplePackage, ChainIsRestoredAfterAWalk) {
  // The token is the last part of the module name, here `outer`, as the tuples below show.
  Value outer(AbstractToken::make("lib.outer"));
  auto chain = TokenChain::make(List::make({outer}));
  std::vector<std::string> tokens;
  auto walk = _find_children("p", {"p"}, chain);
  while (auto e = walk.next()) tokens.push_back(repr(e->tokens));
  // The first entry, p.m, has only the token passed in. The last, p.t.u.v, lies inside `p.t` and
  // so adds `t` behind it.
  EXPECT_EQ(tokens.front(), "('outer',)");
  EXPECT_EQ(tokens.back(), "('outer', 't')");
  // The walk adds `t` to the caller's own chain while it is inside `p.t` and must take it off
  // again, or later walks with this chain would carry a stale token.
  ASSERT_EQ(chain->tokens().size(), 1u);
  EXPECT_TRUE(chain->tokens()[0].is(outer));
}

TEST_F(ExamplePackage, ImportErrorEndsTheWalkAtTheRequestThatReachesIt) {
  // Replaces the working module registered by the fixture; it has not been imported yet, so the
  // new initialiser is the one that runs.
  register_module({"p.t.m", false, [](Module&) { throw ValueError("broken child"); }});
  auto walk = _find_children("p", {"p"});
  ASSERT_TRUE(walk.next());  // p.m
  ASSERT_TRUE(walk.next());  // p.t
  EXPECT_THROW(walk.next(), ValueError);
  // After an exception the walk is over: it does not resume at p.t.u, which is why that name is
  // missing from the list below.
  EXPECT_FALSE(walk.next());
  EXPECT_EQ(imported, (std::vector<std::string>{"p.m", "p.t"}));
}

// Six modules, the root included, share four relative paths: `p` and `p.t` both file under ('p',),
// and `p.m` and `p.t.m` both under ('p', 'm').
TEST_F(ExamplePackage, RegistryLearnsFourRelativePaths) {
  auto pkg = AbstractPackage::make(Value("p"));
  // Dereferences what it finds, so it may be asked only for combinations that are in the registry.
  auto module_of = [&](Value relpath, Value tokens) {
    return str(getattr(*pkg->matrix().get(relpath).as<Dict>()->find(tokens), "__name__"));
  };
  ASSERT_EQ(pkg->matrix().size(), 4u);
  std::vector<std::string> shape;
  for (auto [relpath, by_tokens] : pkg->matrix().items()) {
    std::string line = repr(relpath) + ":";
    // Goes back through module_of, so the keys given by the iteration must also work for finding
    // an entry.
    for (auto [tokens, module] : by_tokens.as<Dict>()->items())
      line += " " + repr(tokens) + "=" + module_of(relpath, tokens);
    shape.push_back(line);
  }
  EXPECT_EQ(shape, (std::vector<std::string>{
                       "('p',): ()=p ('t',)=p.t",
                       "('p', 'm'): ()=p.m ('t',)=p.t.m",
                       "('p', 'u'): ('t',)=p.t.u",
                       "('p', 'u', 'v'): ('t',)=p.t.u.v",
                   }));
  EXPECT_EQ(pkg->lookup(path({"p", "m"}), path({"t"}), "member").as_str(), "p.t.m");
  EXPECT_EQ(pkg->lookup(path({"p", "m"}), path({}), "member").as_str(), "p.m");
  // A path counts as known even when it exists only under a token: there is no `p.u`, only
  // `p.t.u`.
  EXPECT_TRUE(pkg->contains(path({"p", "u"})));
  EXPECT_FALSE(pkg->contains(path({"p", "x"})));
}

TEST_F(ExamplePackage, LookupFailuresAreLookupErrors) {
  auto pkg = AbstractPackage::make(Value("p"));
  // The four ways to fail are an unknown path, null tokens, a path known only with other tokens,
  // and a module without the name. Null tokens are not read as () here, although ('p', 'm') does
  // have an entry for ().
  struct Case {
    Value relpath, tokens;
    const char* name;
    const char* message;
  } cases[] = {
      {path({"p", "x"}), path({}), "N",
       "No such combinations:\n     relpath = ('p', 'x')\n     tokens = ()\n     name = N'"},
      {path({"p", "m"}), Value(), "member",
       "No such combinations:\n     relpath = ('p', 'm')\n     tokens = None\n     name = member'"},
      {path({"p", "u"}), path({}), "member",
       "No such combinations:\n     relpath = ('p', 'u')\n     tokens = ()\n     name = member'"},
      {path({"p", "m"}), path({"t"}), "absent",
       "No such combinations:\n     relpath = ('p', 'm')\n     tokens = ('t',)\n     name = absent'"},
  };
  for (const auto& c : cases) {
    try {
      pkg->lookup(c.relpath, c.tokens, c.name);
      ADD_FAILURE() << c.message;
    } catch (const KeyError&) {
      // This handler has to stand before the one for LookupError, which would otherwise catch a
      // KeyError as well and hide the difference.
      ADD_FAILURE() << "a plain LookupError is expected";
    } catch (const LookupError& e) {
      EXPECT_EQ(e.text(), c.message);
      EXPECT_EQ(e.kind(), "LookupError");
    }
  }
}

// When registering, null tokens and () are the same key, so each pair collides. The message shows
// the tokens of the refused call as they were given: () followed by null shows None, and null
// followed by () shows ().
TEST_F(ExamplePackage, DuplicateRegistrationsAreRefused) {
  Value m = Value(import_module("p.m")), t = Value(import_module("p.t.m"));
  struct Case {
    Value first, second;
    const char* shown;
  } cases[] = {{Value(), Value(), "None"}, {path({}), Value(), "None"}, {Value(), path({}), "()"}};
  for (const auto& c : cases) {
    // The second argument puts off learning, so the registry holds nothing but what the test
    // registers.
    auto fresh = AbstractPackage::make(Value("p"), true);
    fresh->register_(path({"p", "m"}), c.first, m);
    try {
      fresh->register_(path({"p", "m"}), c.second, t);
      ADD_FAILURE() << "duplicate accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(), std::string("Duplicate relative path/token combination. \nAlready know: ") +
                              str(m) + " for ('p', 'm')/" + c.shown + "\nand got " + str(t));
    }
    // The refused call leaves the first module in place, and an entry registered with null is
    // found under ().
    EXPECT_EQ(fresh->lookup(path({"p", "m"}), path({}), "member").as_str(), "p.m");
  }
  EXPECT_EQ(str(m), "<module 'p.m' from 'p/m'>");
}

TEST_F(ExamplePackage, DelayedRegistryStaysEmptyUntilLearnt) {
  // A module object is accepted in place of its name, and the name is taken from it.
  auto pkg = AbstractPackage::make(Value(import_module("p")), true);
  EXPECT_EQ(pkg->name().as_str(), "p");
  EXPECT_FALSE(pkg->learnt());
  EXPECT_FALSE(pkg->contains(path({"p"})));
  EXPECT_THROW(pkg->lookup(path({"p"}), path({}), "member"), LookupError);  // lookup never learns
  pkg->learn();
  EXPECT_TRUE(pkg->learnt());
  EXPECT_TRUE(pkg->contains(path({"p", "u", "v"})));
}

TEST_F(ExamplePackage, AnyEntryCountsAsLearnt) {
  auto pkg = AbstractPackage::make(Value("p"), true);
  // One entry made by hand is enough: learn() takes a registry that is not empty as learnt and
  // does not walk. `p.m` is imported here by the test, so it is the only name recorded.
  pkg->register_(path({"x"}), Value(), Value(import_module("p.m")));
  pkg->learn();
  EXPECT_EQ(imported, std::vector<std::string>{"p.m"});
  EXPECT_EQ(pkg->matrix().size(), 1u);
}

TEST_F(ExamplePackage, FailedLearningIsNotRepeated) {
  // The walk files `p.m`, `p.t` and `p.t.m` before it reaches this package, so learning fails half
  // way.
  register_module({"p.t.u", true, [](Module&) { throw ValueError("broken child"); }});
  auto pkg = AbstractPackage::make(Value("p"), true);
  EXPECT_THROW(pkg->learn(), ValueError);
  // The entries filed before the failure stay and make the registry count as learnt, though it is
  // incomplete.
  EXPECT_TRUE(pkg->learnt());
  EXPECT_TRUE(pkg->contains(path({"p", "m"})));
  EXPECT_FALSE(pkg->contains(path({"p", "u"})));
  // A second call neither walks again nor raises, so the path behind the failure stays unknown.
  EXPECT_NO_THROW(pkg->learn());
  EXPECT_FALSE(pkg->contains(path({"p", "u"})));
}

TEST_F(ExamplePackage, PathsAndModuleNeedTheModuleLoaded) {
  auto pkg = AbstractPackage::make(Value("p"), true);
  EXPECT_EQ(pkg->paths(), (std::vector<std::string>{"p"}));
  EXPECT_TRUE(pkg->module().is(Value(loaded_module("p"))));
  // Creating a delayed registry does not need the module; it is imported afterwards, before its
  // paths are asked for.
  auto plain_module = AbstractPackage::make(Value("p.t.m"), true);
  import_module("p.t.m");
  // A module that is not a package has no directories of its own and gives the one that holds it:
  // p/t for p.t.m.
  EXPECT_EQ(plain_module->paths(), (std::vector<std::string>{"p/t"}));

  // One name is registered nowhere and the other is not even a string. Both fail alike, with the
  // repr of the name as the whole text: 'p.never' with its quotes, and 7.
  for (Value name : {Value("p.never"), Value(7)}) {
    auto missing = AbstractPackage::make(name, true);
    try {
      missing->learn();
      ADD_FAILURE() << "learning an unloaded package";
    } catch (const KeyError& e) {
      EXPECT_EQ(e.text(), repr(name));
    }
    // Nothing was filed before this failure, so the registry is still not learnt, unlike after a
    // walk that breaks off half way.
    EXPECT_FALSE(missing->learnt());
    EXPECT_THROW(missing->paths(), KeyError);
    EXPECT_THROW(missing->module(), KeyError);
  }
  // Without the delay flag, learning is part of creation and so is its failure.
  EXPECT_THROW(AbstractPackage::make(Value("p.never")), KeyError);
}

TEST_F(ExamplePackage, TwoThreadsLearnOnce) {
  // The first walk pauses in p.m's initialiser until the second thread has been started, so that
  // the second learn() meets a registry that is being learnt.
  std::promise<void> walking;
  std::atomic<bool> second_started{false};
  register_module({"p.m", false, [&](Module& m) {
                     // A promise can be fulfilled only once, so a second run of this initialiser
                     // would throw and turn up in `errors`.
                     walking.set_value();
                     while (!second_started) std::this_thread::yield();
                     // The flag is set just before the second learn() is called; the pause gives
                     // that thread time to get into the call while this walk is still going on.
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     plain(nullptr)(m);
                   }});
  auto pkg = AbstractPackage::make(Value("p"), true);
  // An exception that leaves a thread's function ends the process, so each thread stores its own
  // in a separate slot for the checks after the joins.
  std::exception_ptr errors[2];
  std::thread first([&] {
    try {
      pkg->learn();
    } catch (...) {
      errors[0] = std::current_exception();
    }
  });
  // The second thread starts only once the first is inside the walk, which settles who learns and
  // who arrives late.
  walking.get_future().wait();
  std::thread second([&] {
    second_started = true;
    try {
      pkg->learn();
    } catch (...) {
      errors[1] = std::current_exception();
    }
  });
  first.join();
  second.join();
  EXPECT_FALSE(errors[0]);
  EXPECT_FALSE(errors[1]);
  EXPECT_EQ(pkg->matrix().size(), 4u);
  // Both `p.m` and `p.t.m` are filed, each once: the late thread neither repeated the walk nor cut
  // it short.
  EXPECT_EQ(pkg->matrix().get(path({"p", "m"})).as<Dict>()->size(), 2u);
}

TEST_F(ExamplePackage, ReentrantLearningRaisesNamingThePackage) {
  // The initialiser below captures this by reference while it is still empty; it is set before
  // learn() can run that initialiser.
  dyn::Ref<AbstractPackage> pkg;
  std::vector<std::string> messages;
  register_module({"p.m", false, [&](Module& m) {
                     // Both calls come from the thread that is already learning. Waiting for the
                     // learning to end would mean waiting for itself, so each must raise.
                     for (auto attempt : {0, 1}) {
                       try {
                         if (attempt == 0)
                           pkg->learn();
                         else
                           pkg->learnt();
                       } catch (const RuntimeError& e) {
                         // Caught inside the initialiser, so the import of `p.m` succeeds and the
                         // outer learn() can finish.
                         messages.push_back(e.text());
                       }
                     }
                     plain(nullptr)(m);
                   }});
  pkg = AbstractPackage::make(Value("p"), true);
  pkg->learn();
  ASSERT_EQ(messages.size(), 2u);
  for (auto& text : messages) EXPECT_NE(text.find("'p'"), std::string::npos) << text;
  // The refused inner calls did no harm to the walk around them, which files everything as usual.
  EXPECT_EQ(pkg->matrix().size(), 4u);
  EXPECT_TRUE(pkg->learnt());
}

// Walk edge cases on trees of their own.
class WalkShapes : public ::testing::Test {
 protected:
  void TearDown() override {
    forget_modules("w.");
    loaded_modules().erase(Value("w"));
  }
  static std::vector<std::string> walk_names(const char* root, std::vector<std::string> dirs) {
    std::vector<std::string> out;
    auto walk = _find_children(root, std::move(dirs));
    while (auto e = walk.next())
      out.push_back(str(getattr(e->module, "__name__")) + " " + repr(e->relpath) + " " + repr(e->tokens));
    return out;
  }
};

// Only a name that is exactly `tests` is skipped, together with all below it; `mytests` and
// `tests_old` are walked. The package `w.a.tests` has no initialiser to complain, so its absence
// from the list is the proof, while its child throws if imported.
TEST_F(WalkShapes, TestsIsSkippedAtEveryDepthButSimilarNamesAreNot) {
  register_module({"w", true, nullptr});
  for (auto* name : {"w.a", "w.a.tests", "w.a.mytests", "w.tests_old"})
    register_module({name, true, nullptr});
  register_module({"w.a.tests.inner", false, [](Module&) { throw RuntimeError("imported"); }});
  import_module("w");
  EXPECT_EQ(walk_names("w", {"w"}),
            (std::vector<std::string>{"w.a ('w', 'a') ()", "w.a.mytests ('w', 'a', 'mytests') ()",
                                      "w.tests_old ('w', 'tests_old') ()"}));
}

TEST_F(WalkShapes, TokenNamesLeaveRelativePathsWhereverTheyStand) {
  register_module({"w", true, nullptr});
  register_module({"w.t", true, token_package(nullptr)});
  // A plain module with the same name as its token package. Its own name is removed from the path
  // as well, so it gets the same path and tokens as `w.t`.
  register_module({"w.t.t", false, nullptr});
  register_module({"w.t.k", true, token_package(nullptr)});
  register_module({"w.t.k.m", false, nullptr});
  import_module("w");
  // For `w.t.k.m` both `t` and `k` leave the path, which gives ('w', 'm') with the tokens in order
  // of nesting, ('t', 'k').
  EXPECT_EQ(walk_names("w", {"w"}), (std::vector<std::string>{
                                        "w.t ('w',) ('t',)",
                                        "w.t.k ('w',) ('t', 'k')",
                                        "w.t.k.m ('w', 'm') ('t', 'k')",
                                        "w.t.t ('w',) ('t',)",
                                    }));
}

TEST_F(WalkShapes, SharedDirectoriesAreWalkedOncePerCall) {
  register_module({"w", true, nullptr});
  // Both packages list `shared` among their directories, and the two modules named `s` stand for
  // the same place in it.
  register_module({"w.a", true, nullptr, {"w/a", "shared"}});
  register_module({"w.b", true, nullptr, {"w/b", "shared"}});
  register_module({"w.a.s", false, nullptr, {}, "shared/s"});
  register_module({"w.b.s", false, nullptr, {}, "shared/s"});
  register_module({"w.b.own", false, nullptr});
  import_module("w");
  // `w.a` comes first and takes the shared directory, so `w.b.s` is not given, while `w.b` still
  // gives what lies in its own directory. `shared` is remembered for one walk only.
  EXPECT_EQ(walk_names("w", {"w"}),
            (std::vector<std::string>{"w.a ('w', 'a') ()", "w.a.s ('w', 'a', 's') ()", "w.b ('w', 'b') ()",
                                      "w.b.own ('w', 'b', 'own') ()"}));
}

TEST_F(WalkShapes, PackagesWithoutDirectoriesGiveNoChildren) {
  register_module({"w", true, nullptr});
  // The initialiser replaces the package's directories with null. The walk then gives `w.a` itself
  // but cannot go down to `w.a.x`, although that is registered.
  register_module({"w.a", true, [](Module& m) { m.set("__path__", Value()); }});
  register_module({"w.a.x", false, nullptr});
  import_module("w");
  EXPECT_EQ(walk_names("w", {"w"}), (std::vector<std::string>{"w.a ('w', 'a') ()"}));
  // A directory that holds no modules ends the walk at once and is not an error.
  EXPECT_TRUE(walk_names("w", {"empty/dir"}).empty());
}

}  // namespace

/*
 * Checks how AbstractToken names a module and how TokenChain collects the tokens of the modules
 * being worked on. The tests put a token in a module-like object under `__abstract_token` and hand
 * that object to track or enter, which push the value found there. track then calls its body with
 * the chain and pops the value once the body returns, while enter leaves the pop to a later leave.
 * Several results are read twice, from the C++ methods and through getattr, repr or str, so that
 * both views stay in step.
 */
#include "zavik/abstract/token.hpp"

#include <gtest/gtest.h>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using zavik::abstract::AbstractToken;
using zavik::abstract::TokenChain;

namespace {

// A module-like object carrying the given value under `__abstract_token` (nothing when absent).
Value token_module(std::optional<Value> token) {
  auto m = std::make_shared<Module>("tok.fake", "tok/fake", std::nullopt);
  // An absent optional leaves the attribute unset, while an optional holding Value() sets it to
  // none; the chain has to cope with both.
  if (token) m->set("__abstract_token", *token);
  return Value(m);
}

// Each call makes a new object, so two calls with one module name give tokens that are not equal.
Value token(const std::string& modulename) {
  return Value(AbstractToken::make(modulename));
}

// The name is whatever follows the last dot: "a.b.c" gives "c", "solo" gives itself, and "a.b."
// gives an empty name while modulename keeps the whole text.
TEST(AbstractToken, NameIsTheLastComponent) {
  struct Case {
    const char* modulename;
    const char* name;
  } cases[] = {{"a.b.c", "c"}, {"solo", "solo"}, {"a.b.", ""}, {"", ""}};
  for (const auto& c : cases) {
    auto t = AbstractToken::make(c.modulename);
    EXPECT_EQ(t->name(), c.name) << c.modulename;
    EXPECT_EQ(t->modulename(), c.modulename);
    EXPECT_EQ(getattr(Value(t), "name").as_str(), c.name);
    EXPECT_EQ(getattr(Value(t), "modulename").as_str(), c.modulename);
  }
}

TEST(AbstractToken, ModuleIsLookedUpNeverLoaded) {
  // Registering makes the name importable without loading it, so the lookup below must fail
  // although import_module succeeds later.
  register_module({"tokpkg", true, nullptr});
  auto t = AbstractToken::make("tokpkg");
  try {
    t->module();
    FAIL() << "an unloaded module must not be found";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'tokpkg'");
  }
  EXPECT_FALSE(loaded_modules().contains(Value("tokpkg")));
  auto m = import_module("tokpkg");
  EXPECT_TRUE(t->module().is(Value(m)));
  EXPECT_TRUE(getattr(Value(t), "module").is(Value(m)));
  // The table of loaded modules outlives the test, so the module is taken out again.
  forget_modules("tokpkg");
}

TEST(AbstractToken, EqualOnlyToItself) {
  Value a = token("x.talo"), b = token("x.talo");
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == b);
}

TEST(TokenChain, ModulesWithoutATokenLeaveTheChainAlone) {
  for (auto& module : {token_module(std::nullopt), token_module(Value())}) {
    auto chain = TokenChain::make();
    chain->track(module, [&](TokenChain& inside) {
      // The body receives the chain itself, not a copy.
      EXPECT_EQ(&inside, chain.get());
      EXPECT_EQ(inside.tokens().size(), 0u);
    });
    EXPECT_EQ(chain->tokens().size(), 0u);
  }
}

TEST(TokenChain, NestedBlocksListOutermostFirst) {
  auto chain = TokenChain::make();
  chain->track(token_module(token("lib.talo")), [&](TokenChain&) {
    // "lib.talo" adds 'talo' and "lib.talo.x" adds 'x' while both blocks run; the inner token is
    // gone again before the next line reads the chain.
    chain->track(token_module(token("lib.talo.x")),
                 [&](TokenChain& c) { EXPECT_EQ(repr(Value(c.to_tuple())), "('talo', 'x')"); });
    EXPECT_EQ(repr(Value(chain->to_tuple())), "('talo',)");
  });
  EXPECT_EQ(repr(Value(chain->to_tuple())), "()");
}

TEST(TokenChain, TrackGivesTheBodysResult) {
  auto chain = TokenChain::make();
  // The size is read while the token is still on the chain, hence 1 and not 0.
  int result = chain->track(token_module(token("lib.talo")),
                            [](TokenChain& c) { return static_cast<int>(c.tokens().size()); });
  EXPECT_EQ(result, 1);
}

TEST(TokenChain, AnErrorLeavesTheTokenOnTheChain) {
  auto chain = TokenChain::make();
  Value t = token("lib.talo");
  EXPECT_THROW(chain->track(token_module(t), [](TokenChain&) { throw ValueError("boom"); }), ValueError);
  // An ASSERT, because back() on an empty list would be undefined.
  ASSERT_EQ(chain->tokens().size(), 1u);
  EXPECT_TRUE(chain->tokens().back().is(t));
}

TEST(TokenChain, FailureReadingTheMarkerPassesOnBeforeAnyPush) {
  Class* cls = Class::make("Odd", {});
  // The getter raises ValueError, which must not be mistaken for a missing attribute and so for a
  // module without a token.
  cls->set_member("__abstract_token",
                  Property::make([](const Value&) -> Value { throw ValueError("unreadable"); }));
  auto chain = TokenChain::make();
  bool ran = false;
  EXPECT_THROW(chain->track(call(Value(cls->self())), [&](TokenChain&) { ran = true; }), ValueError);
  EXPECT_FALSE(ran);
  EXPECT_EQ(chain->tokens().size(), 0u);
}

TEST(TokenChain, MembershipByIdentityThenByName) {
  Value talo = token("lib.talo");
  auto chain = TokenChain::make(List::make({talo}));
  EXPECT_TRUE(chain->contains(talo));
  EXPECT_TRUE(chain->contains(Value("talo")));
  EXPECT_FALSE(chain->contains(token("lib.talo")));  // same name and module, another object
  // A text is compared with the token's name, the last component, and not with its full module
  // name.
  EXPECT_FALSE(chain->contains(Value("lib.talo")));
  EXPECT_FALSE(chain->contains(Value("x")));
}

TEST(TokenChain, NameOperationsNeedANameOnEveryToken) {
  auto chain = TokenChain::make();
  // The marker's value is pushed without a check of its type, so 42 gets on the chain and fails
  // only when its name is read.
  chain->track(token_module(Value(42)), [](TokenChain& c) {
    EXPECT_EQ(c.tokens().size(), 1u);
    EXPECT_THROW(c.to_tuple(), AttributeError);
    EXPECT_THROW(c.contains(Value("x")), AttributeError);
  });
}

TEST(TokenChain, TextForms) {
  struct Case {
    std::vector<const char*> modules;
    const char* text;
  } cases[] = {{{}, "()"}, {{"a.talo"}, "('talo',)"}, {{"a.talo", "a.talo.x"}, "('talo', 'x')"}};
  for (const auto& c : cases) {
    auto list = List::make();
    for (auto* m : c.modules) list->append(token(m));
    Value chain(TokenChain::make(list));
    EXPECT_EQ(repr(chain), c.text);
    EXPECT_EQ(str(chain), c.text);
  }
}

TEST(TokenChain, AdoptsANonEmptyListOnly) {
  auto empty = List::make();
  auto chain = TokenChain::make(empty);
  // The chain did not keep the empty list, so a later append to it goes unseen.
  empty->append(token("a.talo"));
  EXPECT_EQ(chain->tokens().size(), 0u);

  auto shared = List::make({token("a.talo")});
  auto adopted = TokenChain::make(shared);
  // This list had an item when it was handed over, so it is shared and the append shows up in the
  // chain.
  shared->append(token("a.x"));
  EXPECT_EQ(repr(Value(adopted->to_tuple())), "('talo', 'x')");
  std::size_t n = 0;
  for (const Value& t : *adopted) EXPECT_TRUE(t.is(shared->items[n++]));
}

TEST(TokenChain, CopyKeepsClassAndTokensButNotTheList) {
  Class* sub = Class::make("MyChain", {TokenChain::class_object()});
  Value made = call(Value(sub->self()));
  auto chain = made.ref<TokenChain>();
  ASSERT_TRUE(chain);
  // enter pushes without a matching pop; the leave below takes the token off.
  chain->enter(token_module(token("a.talo")));

  auto copied = chain->copy();
  EXPECT_EQ(copied->cls(), sub);
  EXPECT_EQ(repr(Value(copied->to_tuple())), repr(Value(chain->to_tuple())));
  EXPECT_TRUE(copied->tokens()[0].is(chain->tokens()[0]));
  // From here the two chains differ: the copy grows to two tokens while the original drops to
  // none, which shows that they do not share a list.
  copied->enter(token_module(token("a.x")));
  chain->leave(true);
  EXPECT_EQ(chain->tokens().size(), 0u);
  EXPECT_EQ(copied->tokens().size(), 2u);
}

}  // namespace

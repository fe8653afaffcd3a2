/*
 * Checks how call arguments are matched to a parameter list and how such a list is obtained from a
 * callable value. The first two tests pass hand-built parameters to bind_signature: calls that fit
 * are compared as one line of text, so names, values and order are checked together, and calls
 * that do not fit are compared by error kind and message. The last test asks signature_of about a
 * function, a method bound to a receiver and a plain int.
 */
#include "dyn/signature.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"
#include "error_text.hpp"

using namespace dyn;

namespace {

using K = Param::Kind;

// "name=repr, ..." of a binding.
std::string text_of(const std::vector<std::pair<std::string, Value>>& bound) {
  std::string out;
  for (const auto& [name, value] : bound) out += (out.empty() ? "" : ", ") + name + "=" + repr(value);
  return out;
}

// Parameters the call leaves out are absent from the binding, even those with defaults: a lone 1
// gives "a=1", without b=2 or k=0. Passing k before a still lists a first, while surplus keywords
// keep the order of the call, z before y.
TEST(Signature, BindsWhatTheCallGivesInDeclarationOrder) {
  std::vector<Param> f{{"a"},
                       {"b", Value(2)},
                       {"rest", std::nullopt, K::VarPositional},
                       {"k", Value(0), K::KeywordOnly},
                       {"more", std::nullopt, K::VarKeyword}};
  struct Case {
    Args args;
    Kwargs kwargs;
    std::string bound;
  } cases[] = {
      {{Value(1)}, {}, "a=1"},
      {{Value(1), Value(2), Value(3), Value(4)}, {}, "a=1, b=2, rest=(3, 4)"},
      {{}, {{"k", 5}, {"a", 1}}, "a=1, k=5"},
      {{Value(1)}, {{"z", 9}, {"y", 8}}, "a=1, more={'z': 9, 'y': 8}"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(bind_signature(f, c.args, c.kwargs)), c.bound);
}

TEST(Signature, CallsThatDoNotFitAreTypeErrors) {
  std::vector<Param> f{{"a"}, {"b", Value(2)}};
  std::vector<Param> positional_only{{"p", std::nullopt, K::PositionalOnly}};
  EXPECT_EQ(error_text([&] { bind_signature(f, {}, {}); }), "TypeError: missing a required argument: 'a'");
  // With no VarPositional parameter in the list, a third value has nowhere to go.
  EXPECT_EQ(error_text([&] {
              bind_signature(f, {Value(1), Value(2), Value(3)}, {});
            }),
            "TypeError: too many positional arguments");
  // The positional 1 has already filled a.
  EXPECT_EQ(error_text([&] {
              bind_signature(f, {Value(1)}, {{"a", 2}});
            }),
            "TypeError: multiple values for argument 'a'");
  EXPECT_EQ(error_text([&] {
              bind_signature(f, {Value(1)}, {{"x", 2}});
            }),
            "TypeError: got an unexpected keyword argument 'x'");
  EXPECT_EQ(error_text([&] {
              bind_signature(positional_only, {}, {{"p", 1}});
            }),
            "TypeError: 'p' parameter is positional only, but was passed as a keyword");
}

TEST(Signature, OfFunctionsMethodsAndClasses) {
  auto f = Function::make("f", {{"self"}, {"x"}}, [](Args&) { return Value(); });
  EXPECT_EQ(signature_of(Value(f)).size(), 2u);
  // Binding a receiver uses up the first parameter, so of self and x only x is left.
  Value bound(std::make_shared<BoundMethod>(Value(1), Value(f)));
  ASSERT_EQ(signature_of(bound).size(), 1u);
  EXPECT_EQ(signature_of(bound)[0].name, "x");
  EXPECT_EQ(error_text([] { signature_of(Value(3)); }), "ValueError: no signature found for 3");
}

}  // namespace

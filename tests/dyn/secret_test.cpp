#include "dyn/secret.hpp"

#include <gtest/gtest.h>

#include "dyn/containers.hpp"
#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"

using namespace dyn;

namespace {

TEST(Secret, TextFormIsRealRepresentationIsMasked) {
  Value s = secret("s3cr\u00e9t'pw");
  EXPECT_EQ(str(s), "s3cr\u00e9t'pw");
  EXPECT_EQ(s.as<Secret>()->reveal(), "s3cr\u00e9t'pw");
  // Every representation, also inside containers and error texts, shows the mask only.
  struct Case {
    std::string shown, expected;
  };
  std::vector<Case> cases = {
      {repr(s), "******"},
      {ascii(s), "******"},
      {repr(list({s, "x"})), "[******, 'x']"},
      {repr(dict({{"password", s}})), "{'password': ******}"},
      {str(dict({{"password", s}})), "{'password': ******}"},
      {repr(tuple({s})), "(******,)"},
      {KeyError(s).text(), "******"},
      {ValueError(Args{s, 1}).text(), "(******, 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
  EXPECT_EQ(type_name(s), "Secret");
}

TEST(Secret, EqualityAndHash) {
  struct Case {
    Value a, b;
    bool equal;
  };
  std::vector<Case> cases = {
      {secret("pw"), secret("pw"), true}, {secret("pw"), secret("pw2"), false},
      {secret(""), secret(""), true},     {secret("pw"), Value("pw"), false},
      {Value("pw"), secret("pw"), false}, {secret("1"), Value(1), false},
      {secret("pw"), None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(str(c.a) + " / " + str(c.b));
    EXPECT_EQ(c.a == c.b, c.equal);
    if (c.equal) {
      EXPECT_EQ(hash(c.a), hash(c.b));
    }
  }

  // Usable as a key: equal secrets are one key, a plain text with the same characters another.
  auto d = Dict::make();
  d->setitem(secret("pw"), 1);
  d->setitem(secret("pw"), 2);
  d->setitem("pw", 3);
  EXPECT_EQ(d->size(), 2u);
  EXPECT_EQ(d->getitem(secret("pw")), Value(2));
  auto set = Set::of({secret("a"), secret("a"), secret("b")});
  EXPECT_EQ(set->size(), 2u);
}

TEST(Secret, TruthAndCopies) {
  EXPECT_TRUE(truthy(secret("pw")));
  EXPECT_FALSE(truthy(secret("")));

  // Immutable: copies are the same object, also inside a deep copy of a container.
  Value s = secret("pw");
  EXPECT_TRUE(copy(s).is(s));
  Value holder = dict({{"password", s}});
  Value deep = deepcopy(holder);
  EXPECT_FALSE(deep.is(holder));
  EXPECT_TRUE(getitem(deep, "password").is(s));
}

}  // namespace

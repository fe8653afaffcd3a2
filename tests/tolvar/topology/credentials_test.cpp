/*
 * Exercises a dict type that turns plain mappings into credential objects and wraps values under
 * secret-looking keys, so that printing a container shows stars while str of the value itself
 * gives the plain text. A subscript that misses goes on to the `credentials` of the parent object,
 * then to that object's own parent, until the name is found or the chain ends. Parents are held
 * weakly, so the tests keep every owner they still need in a named Value.
 */
#include "tolvar/topology/credentials.hpp"

#include <gtest/gtest.h>

#include "dyn/copy.hpp"
#include "dyn/errors.hpp"
#include "dyn/secret.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using tolvar::topology::Credential;
using tolvar::topology::Credentials;

namespace {

// The two entries differ on purpose: "enable" has no username, and the device credentials used
// further down leave it out, so finding it there proves a climb to the parent.
Value testbed_credentials() {
  return dict({{"default", dict({{"username", "admin"}, {"password", "s3cr3t-default"}})},
               {"enable", dict({{"password", "s3cr3t-enable"}})}});
}

// An object with a `credentials` attribute, as a device or a testbed is.
Value owner(Value credentials) {
  // Static, so the class is made on the first call and shared by later owners.
  static Class* cls = Class::make("Owner", {});
  Value o = call(cls->self());
  setattr(o, "credentials", std::move(credentials));
  return o;
}

TEST(Credentials, MappingsBecomeCredentialsWithTheirPasswordsSecret) {
  auto creds = Credentials::from(testbed_credentials());
  Value def = creds->getitem("default");
  ASSERT_TRUE(def.as<Credential>());
  EXPECT_EQ(getitem(def, "username"), Value("admin"));
  Value password = getitem(def, "password");
  ASSERT_TRUE(password.as<Secret>());
  EXPECT_EQ(str(password), "s3cr3t-default");  // what a login receives
  // The stars stand without quotes and with a fixed length, so not even the size of a password can
  // be read from the text.
  EXPECT_EQ(repr(Value(creds)),
            "{'default': {'username': 'admin', 'password': ******}, 'enable': {'password': ******}}");
  EXPECT_EQ(str(Value(creds)), repr(Value(creds)));
  EXPECT_TRUE(isinstance(Value(creds), Dict::class_object()));
}

// The search is for the plain text in each printed form, so a value that slipped in unwrapped by
// any one route fails the test.
TEST(Credentials, NoTextFormShowsASecret) {
  // Secret keys in any case and position, given as texts or numbers, at either level.
  struct Case {
    const char* key;
    Value given;
  };
  const Case cases[] = {
      {"password", "pw-text"}, {"enable_password", "pw-enable"}, {"Password", "pw-upper"},
      {"secret", "pw-secret"}, {"line_secret_key", "pw-line"},   {"password", Value(Int{987654321})},
  };
  for (const Case& c : cases) {
    // Taken before the value goes in. For the number 987654321 this gives its digits, which is
    // what an unwrapped number would print.
    std::string plain = str(c.given);
    auto creds = Credentials::from(dict({{"default", dict({{"username", "u"}, {c.key, c.given}})}}));
    // Together with the construction above, these are the routes by which a value gets in: a whole
    // mapping assigned later, one item set on an existing credential, a second __init__ on one,
    // and an item directly under the credentials.
    creds->setitem("later", dict({{c.key, c.given}}));
    creds->getitem("default").as<Credential>()->setitem(c.key, c.given);
    call_method(creds->getitem("later"), "__init__", {dict({{c.key, c.given}})});
    creds->setitem(c.key, c.given);  // a secret item directly under the credentials
    for (const std::string& text : {repr(Value(creds)), ascii(Value(creds)), str(Value(creds)),
                                    repr(creds->getitem("later")), repr(creds->getitem(c.key))})
      EXPECT_EQ(text.find(plain), std::string::npos) << text;
    // Hiding must not lose the value: str of the wrapped item itself still gives the text that was
    // put in, here "987654321" for the number.
    EXPECT_EQ(str(getitem(creds->getitem("later"), c.key)), plain);
    EXPECT_EQ(str(creds->getitem(c.key)), plain);
  }
}

TEST(Credentials, OtherItemsStayAsGiven) {
  auto creds = Credentials::from(
      dict({{"default", dict({{"username", "admin"}, {"password", None}})}, {"ssh_key", "/keys/id"}}));
  // A password of None stays None and is not wrapped, so callers can still test for a missing
  // password.
  EXPECT_TRUE(getitem(creds->getitem("default"), "password").is_none());
  EXPECT_EQ(creds->getitem("ssh_key"), Value("/keys/id"));
  auto cred = Credential::from(dict({{"password", "x"}}));
  creds->setitem("kept", Value(cred));
  // A value that is already a Credential is stored as the same object, so changes made through
  // `cred` stay visible in `creds`.
  EXPECT_TRUE(creds->getitem("kept").is(Value(cred)));
  EXPECT_THROW(Credentials::from(list({1})), TypeError);
}

TEST(Credentials, MissingNamesComeFromTheParentChain) {
  auto testbed_creds = Credentials::from(testbed_credentials());
  Value testbed = owner(Value(testbed_creds));
  auto device_creds =
      Credentials::from(dict({{"default", dict({{"username", "dev"}, {"password", "d"}})}}), testbed);
  // Both owners stay in named variables to the end of the test. As temporaries they would be gone
  // at once, and the weak parent links would lead nowhere.
  Value device = owner(Value(device_creds));
  auto conn_creds = Credentials::from(None, device);

  EXPECT_TRUE(device_creds->getitem("enable").is(testbed_creds->getitem("enable")));
  EXPECT_EQ(getitem(conn_creds->getitem("default"), "username"), Value("dev"));     // nearest first
  EXPECT_TRUE(conn_creds->getitem("enable").is(testbed_creds->getitem("enable")));  // two levels up
  // Membership and the table read do not look upwards, as for any dict with a missing-key hook.
  EXPECT_FALSE(device_creds->contains("enable"));
  EXPECT_TRUE(device_creds->get("enable").is_none());
  try {
    // "console" is in none of the three levels, so the lookup climbs from connection to device to
    // testbed and then fails with the name first asked for.
    conn_creds->getitem("console");
    ADD_FAILURE();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.kind_and_text(), "KeyError: 'console'");
  }
}

TEST(Credentials, ParentIsHeldWeakly) {
  auto creds = Credentials::from(None);
  EXPECT_TRUE(getattr(Value(creds), "parent").is_none());
  {
    // This Value is the one strong holder of the owner, so the end of the block destroys it.
    Value parent = owner(Value(Credentials::from(testbed_credentials())));
    setattr(Value(creds), "parent", parent);
    EXPECT_TRUE(getattr(Value(creds), "parent").is(parent));
    EXPECT_EQ(str(getitem(creds->getitem("enable"), "password")), "s3cr3t-enable");
  }
  // The parent is gone: the lookup just fails.
  EXPECT_TRUE(creds->parent().is_none());
  EXPECT_THROW(creds->getitem("enable"), KeyError);

  Value parent = owner(None);
  setattr(Value(creds), "parent", parent);
  EXPECT_THROW(creds->getitem("enable"), KeyError);  // a parent without credentials
  // Deleting the attribute resets the parent to None.
  delattr(Value(creds), "parent");
  EXPECT_TRUE(creds->parent().is_none());
  EXPECT_THROW(setattr(Value(creds), "parent", 3), TypeError);
  EXPECT_THROW(getattr(Value(creds), "other"), AttributeError);
}

TEST(Credentials, ParentChainThatLoopsEndsTheLookup) {
  auto a = Credentials::from(dict({{"default", dict({{"username", "a"}})}}));
  auto b = Credentials::from(None);
  Value owner_a = owner(Value(a));
  Value owner_b = owner(Value(b));
  // A ring: a's parent holds b, and b's parent holds a. The missing "default" of b is found in one
  // step at a, whereas "nowhere" would go round for ever if visited credentials were not noticed.
  a->set_parent(owner_b);
  b->set_parent(owner_a);
  EXPECT_EQ(getitem(b->getitem("default"), "username"), Value("a"));
  EXPECT_THROW(b->getitem("nowhere"), KeyError);
  auto self_parented = Credentials::from(None);
  Value own = owner(Value(self_parented));
  // The shortest ring, where the parent's credentials are the very object that is asking.
  self_parented->set_parent(own);
  EXPECT_THROW(self_parented->getitem("x"), KeyError);
}

TEST(Credentials, DynamicConstructionAndCopies) {
  Value parent = owner(None);
  Value creds = call(Credentials::class_object()->self(), {testbed_credentials()}, {{"parent", parent}});
  EXPECT_TRUE(getattr(creds, "parent").is(parent));
  EXPECT_EQ(str(getitem(getitem(creds, "enable"), "password")), "s3cr3t-enable");

  // Even the deep copy keeps the same parent object. Copying the parent too would leave the weak
  // reference pointing at an object that nobody owns.
  for (const Value& c : {copy(creds), deepcopy(creds)}) {
    ASSERT_TRUE(c.as<Credentials>());
    EXPECT_FALSE(c.is(creds));
    EXPECT_TRUE(c == creds);
    EXPECT_TRUE(getattr(c, "parent").is(parent));
    EXPECT_TRUE(getitem(c, "default").as<Credential>());
    EXPECT_EQ(repr(c), repr(creds));
  }
  // The nested credential is a new object in a deep copy, so editing it leaves the original alone.
  EXPECT_FALSE(getitem(deepcopy(creds), "default").is(getitem(creds, "default")));

  Value cred = call(Credential::class_object()->self(), {dict({{"password", "p"}})});
  EXPECT_EQ(repr(cred), "{'password': ******}");
}

}  // namespace

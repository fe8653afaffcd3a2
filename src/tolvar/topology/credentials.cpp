/*
 * Dicts of login credentials that wrap secret values as they are written and fall back on a parent
 * for missing names. Construction and later item writes both go through the setitem overrides,
 * which pass each value through guarded before storing it. A plain dict written into Credentials
 * is first rebuilt as a Credential, so its own items are wrapped too. Names that are not held are
 * looked up by missing on the parent's credentials, and a per-thread list of running lookups ends
 * parent chains that loop.
 */
#include "tolvar/topology/credentials.hpp"

#include <algorithm>
#include <vector>

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/secret.hpp"
#include "dyn/text.hpp"

namespace tolvar::topology {

using dyn::Value;

namespace {

constexpr const char* kModule = "tolvar.topology.credentials";

// A text or a number under a secret key, as a Secret; anything else as it is.
Value guarded(const Value& key, Value value) {
  if (!names_secret(key)) return value;
  if (value.is_str()) return dyn::secret(value.as_str());
  // A Secret is built from text, so a numeric password such as 1234 is converted to "1234" first.
  if (value.is_int() || value.is_float()) return dyn::secret(dyn::str(value));
  return value;
}

// Writes every item of `mapping` with the item write of `target`, so its rules apply.
void fill(dyn::Dict& target, const Value& mapping, const char* type) {
  if (mapping.is_none()) return;
  auto* source = mapping.as<dyn::Dict>();
  if (!source)
    throw dyn::TypeError(std::string(type) + "() argument must be a dict, not '" + dyn::type_name(mapping) +
                         "'");
  // setitem is virtual: a Credential wraps secrets, while Credentials also converts nested dicts.
  // Entries already in the target stay unless the mapping has the same key.
  for (auto [key, value] : source->items()) target.setitem(key, value);
}

// The credentials whose lookups on their parents are under way on this thread: a parent chain that
// loops back ends the lookup instead of recursing for ever.
thread_local std::vector<const Credentials*> lookups_under_way;

// Marks one lookup as running for the length of a scope. Guards nest strictly, so pop_back removes
// the entry this guard pushed, also when the parent's lookup leaves with KeyError. A copy would
// pop twice, hence the deleted copy operations.
class LookupGuard {
 public:
  explicit LookupGuard(const Credentials* c) { lookups_under_way.push_back(c); }
  ~LookupGuard() { lookups_under_way.pop_back(); }
  LookupGuard(const LookupGuard&) = delete;
  LookupGuard& operator=(const LookupGuard&) = delete;
};

}  // namespace

bool names_secret(const Value& key) {
  if (!key.is_str()) return false;
  std::string lower = key.as_str();
  // Folds only A to Z, so the result does not depend on the locale and the bytes of non-ASCII
  // characters stay unchanged. "Enable_Password" becomes "enable_password" and matches; the word
  // may stand anywhere in the key, so "password_hint" matches as well.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos;
}

// --- Credential ---------------------------------------------------------------------------------

dyn::Class* Credential::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Credential", kModule, {dyn::Dict::class_object()},
                                  [] { return std::make_shared<Credential>(); });
    k->def("__init__", {{"self"}, {"mapping", Value()}}, [](dyn::Args& a) {
      dyn::self_as<Credential>(a[0])->init(a[1]);
      return Value();
    });
    return k;
  }();
  return c;
}

dyn::Ref<Credential> Credential::from(const Value& mapping) {
  auto c = std::make_shared<Credential>();
  c->init(mapping);
  return c;
}

void Credential::init(const Value& mapping) {
  fill(*this, mapping, "Credential");
}

// Stores through set, because calling setitem again from here would recurse.
void Credential::setitem(const Value& key, Value value) {
  set(key, guarded(key, std::move(value)));
}

// --- Credentials --------------------------------------------------------------------------------

dyn::Class* Credentials::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Credentials", kModule, {dyn::Dict::class_object()},
                                  [] { return std::make_shared<Credentials>(); });
    k->def("__init__", {{"self"}, {"mapping", Value()}, {"parent", Value()}}, [](dyn::Args& a) {
      dyn::self_as<Credentials>(a[0])->init(a[1], a[2]);
      return Value();
    });
    // Deleting the attribute does the same as assigning None: the fallback is switched off.
    k->set_member(
        "parent",
        Value(dyn::Property::make(
            [](const Value& self) { return dyn::self_as<Credentials>(self)->parent(); },
            [](const Value& self, Value parent) { dyn::self_as<Credentials>(self)->set_parent(parent); },
            [](const Value& self) { dyn::self_as<Credentials>(self)->set_parent(dyn::None); },
            "The object whose credentials are looked up for a missing name (held weakly).")));
    return k;
  }();
  return c;
}

dyn::Ref<Credentials> Credentials::from(const Value& mapping, const Value& parent) {
  auto c = std::make_shared<Credentials>();
  c->init(mapping, parent);
  return c;
}

// The entries are written before the parent, so a mapping of the wrong type raises TypeError with
// the parent still unchanged.
void Credentials::init(const Value& mapping, const Value& parent) {
  fill(*this, mapping, "Credentials");
  set_parent(parent);
}

Value Credentials::parent() const {
  return Value(parent_.lock());
}

void Credentials::set_parent(const Value& parent) {
  if (parent.is_none()) {
    parent_.reset();
    return;
  }
  if (!parent.is_object())
    throw dyn::TypeError("Credentials parent must be an object or None, not '" + dyn::type_name(parent) +
                         "'");
  parent_ = parent.object();
}

void Credentials::setitem(const Value& key, Value value) {
  // The conversion must precede the store, since guarded lets a dict through as it is and the
  // secrets inside would stay plain. The new Credential has its own items, so entries added later
  // to the caller's dict do not appear here.
  if (value.as<dyn::Dict>() && !value.as<Credential>()) value = Value(Credential::from(value));
  set(key, guarded(key, std::move(value)));
}

Value Credentials::missing(const Value& key) {
  auto parent = parent_.lock();
  // If A falls back on B and B on A, a name neither holds goes from A to B and back to A, which is
  // already listed, and ends in KeyError.
  if (!parent || std::ranges::find(lookups_under_way, this) != lookups_under_way.end())
    throw dyn::KeyError(key);
  Value theirs = dyn::getattr(Value(parent), "credentials", dyn::None);
  // A parent may expose this very object as its `credentials`; asking it again could find nothing
  // new.
  if (theirs.is_none() || theirs.obj() == this) throw dyn::KeyError(key);
  LookupGuard guard(this);
  // The item lookup on the parent's credentials can reach their own missing, so the search climbs
  // one level at a time, as from a connection to its device and then the testbed.
  return dyn::getitem(theirs, key);
}

Value Credentials::copy_shallow() {
  Value copy = Dict::copy_shallow();
  // parent_ is a C++ member and not a dict entry, so it is carried over by hand. This relies on
  // the base copy giving an object of this class.
  copy.as<Credentials>()->parent_ = parent_;
  return copy;
}

Value Credentials::copy_deep(dyn::CopyMemo& memo) {
  Value copy = Dict::copy_deep(memo);
  // Only the entries are copied deeply; the parent stays the same object, so the copy falls back
  // on the original testbed or device.
  copy.as<Credentials>()->parent_ = parent_;
  return copy;
}

void init_credentials_module(dyn::Module& m) {
  for (dyn::Class* c : {Credential::class_object(), Credentials::class_object()}) m.set(c->name(), c->self());
}

}  // namespace tolvar::topology

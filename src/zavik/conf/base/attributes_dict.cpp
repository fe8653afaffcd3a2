// The sanitized dictionary and the sub-attribute dictionary.
#include "dyn/copy.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/attributes_detail.hpp"
#include "zavik/conf/base/base.hpp"

namespace zavik::conf::base {

using detail::kModule;
using dyn::Value;

namespace {

// Stores entries only after their keys and items have passed sanitize and check hooks, and in a
// second dictionary builds absent items on demand. A write sanitizes the key, checks it, sanitizes
// the item, checks it and stores it in the Dict base; a read sanitizes the key, looks it up there
// and otherwise asks missing(). SubAttributesDict takes its key hooks from the item maker cls_,
// and can take its key list from an attribute of its weakly held parent. Its init has to run
// before entries go in, because it fetches those hooks. Operations here sanitize keys again that
// are already sanitized, so a sanitizer must leave its own results unchanged.
SanitizedDict* sanitized(const Value& self) {
  return dyn::self_as<SanitizedDict>(self);
}

// Calls `write` for every entry of a mapping (its keys, each read with the item read) or of a
// sequence of pairs.
template <class Write>
void for_each_entry(const Value& entries, Write write) {
  // Both init methods pass a none value when no positional argument was given, so none means "no
  // entries" and is no error.
  if (entries.is_none()) return;
  if (entries.as<dyn::Dict>()) {
    for (const Value& key : dyn::iterate(entries)) write(key, dyn::getitem(entries, key));
    return;
  }
  for (const Value& pair : dyn::iterate(entries)) {
    std::vector<Value> kv = dyn::iterate(pair);
    // The check runs pair by pair, so entries written before a malformed pair stay in the
    // dictionary.
    if (kv.size() != 2)
      throw dyn::ValueError("dictionary update sequence element has length " + std::to_string(kv.size()) +
                            "; 2 is required");
    write(kv[0], kv[1]);
  }
}

void install_methods(dyn::Class* k) {
  // The operation is captured by value because the installed method is called long after this
  // function has returned. Slot 0 of the arguments is self and slot 1 the single argument, which
  // is called `key` even for the item hooks.
  auto one_arg = [k](const char* name, auto op) {
    k->set_member(name, detail::make_method(name, "SanitizedDict." + std::string(name), {{"self"}, {"key"}},
                                            [op](dyn::Args& a) { return op(*sanitized(a[0]), a[1]); }));
  };
  one_arg("_sanitize_key", [](SanitizedDict& d, const Value& key) { return d.sanitize_key(key); });
  one_arg("_sanitize_item", [](SanitizedDict& d, const Value& item) { return d.sanitize_item(item); });
  // The assert hooks refuse by throwing and return nothing, so the wrappers of both hand back
  // none.
  one_arg("_assert_key_allowed", [](SanitizedDict& d, const Value& key) {
    d.assert_key_allowed(key);
    return Value();
  });
  one_arg("_assert_item_allowed", [](SanitizedDict& d, const Value& item) {
    d.assert_item_allowed(item);
    return Value();
  });
}

// A class-level operation or value of the item maker; a missing, null or false one counts as absent.
std::optional<Value> maker_member(const Value& maker, std::string_view name) {
  Value v = dyn::getattr(maker, name, dyn::None);
  if (!dyn::truthy(v)) return std::nullopt;
  return v;
}

// Supplies the maker's name for the error texts of default_assert_key_allowed. Classes and
// functions answer from their C++ objects; another kind of callable has to carry `__name__`, since
// no fallback is given.
std::string maker_name(const Value& maker) {
  if (auto* c = dynamic_cast<dyn::Class*>(maker.obj())) return c->name();
  if (auto* f = maker.as<dyn::Function>()) return f->name();
  return dyn::str(dyn::getattr(maker, "__name__"));
}

}  // namespace

// --- SanitizedDict ------------------------------------------------------------------------------

dyn::Class* SanitizedDict::class_object() {
  // The static initializer runs once, and the class is returned only after its methods are
  // installed, so callers do not see a half-built class.
  static dyn::Class* c = [] {
    using Kind = dyn::Param::Kind;
    // Like the language's user-extensible mapping, it is a mapping but no `dict`.
    auto* k = dyn::Class::builtin("SanitizedDict", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<SanitizedDict>(); });
    k->set_member("__init__",
                  detail::make_method("__init__", "SanitizedDict.__init__",
                                      {{"self"},
                                       {"args", std::nullopt, Kind::VarPositional},
                                       {"kwargs", std::nullopt, Kind::VarKeyword}},
                                      [](dyn::Args& a) {
                                        // Slot 1 holds the extra positional arguments without self
                                        // and slot 2 the keyword arguments, so the limit of one
                                        // counts only the initial entries.
                                        const auto& args = a[1].as<dyn::Tuple>()->items();
                                        if (args.size() > 1)
                                          throw dyn::TypeError("expected at most 1 argument, got " +
                                                               std::to_string(args.size()));
                                        sanitized(a[0])->init(args.empty() ? Value() : args[0],
                                                              dyn::Kwargs::from_dict(a[2]));
                                        return Value();
                                      }));
    install_methods(k);
    return k;
  }();
  return c;
}

// Filling starts once the object is fully constructed, because init goes through setitem and so
// needs the hooks of the finished object.
dyn::Ref<SanitizedDict> SanitizedDict::make(const Value& initial, const dyn::Kwargs& named) {
  auto d = std::make_shared<SanitizedDict>();
  d->init(initial, named);
  return d;
}

// Named entries are written last and win over equal keys in `initial`: {"a": 1} together with a=2
// ends as 2. Nothing is cleared first, so a second call adds to what is there.
void SanitizedDict::init(const Value& initial, const dyn::Kwargs& named) {
  update(initial);
  for (const auto& [name, item] : named) setitem(Value(name), item);
}

// missing() receives the sanitized key and decides whether an absent entry is an error or gets
// created.
Value SanitizedDict::getitem(const Value& key) {
  Value k = sanitize_key(key);
  if (const Value* item = Dict::find(k)) return *item;
  return missing(k);
}

// Both checks see the sanitized forms, which are also what gets stored. Storing comes last, so a
// hook that throws leaves the dictionary as it was.
void SanitizedDict::setitem(const Value& key, Value item) {
  Value k = sanitize_key(key);
  assert_key_allowed(k);
  Value v = sanitize_item(item);
  assert_item_allowed(v);
  Dict::set(std::move(k), std::move(v));
}

void SanitizedDict::delitem(const Value& key) {
  Value k = sanitize_key(key);
  if (!Dict::erase(k)) throw dyn::KeyError(k);
}

// Looks only at stored entries and does not go through missing(), so asking for a key creates
// nothing.
bool SanitizedDict::contains(const Value& key) {
  return Dict::find(sanitize_key(key)) != nullptr;
}

// Because this goes through getitem, a SubAttributesDict creates the absent item here instead of
// returning the fallback. The fallback is used only on a KeyError, for instance when the key is
// refused; other errors pass through.
Value SanitizedDict::get(const Value& key, Value fallback) {
  try {
    return getitem(key);
  } catch (const dyn::KeyError&) {
    return fallback;
  }
}

// Works on stored entries only, so popping an absent key throws and does not create an item first.
Value SanitizedDict::pop(const Value& key) {
  Value k = sanitize_key(key);
  std::optional<Value> item = Dict::pop(k);
  if (!item) throw dyn::KeyError(k);
  return std::move(*item);
}

Value SanitizedDict::pop(const Value& key, Value fallback) {
  std::optional<Value> item = Dict::pop(sanitize_key(key));
  return item ? std::move(*item) : fallback;
}

// The presence test must come before getitem, which could create an item of its own through
// missing() and leave the fallback unused. The result is read back, so the caller gets the
// sanitized item and not the raw fallback.
Value SanitizedDict::setdefault(const Value& key, Value fallback) {
  Value k = sanitize_key(key);
  if (!contains(k)) setitem(k, std::move(fallback));
  return getitem(k);
}

// Takes the first key in the order of keys(). The KeyError on an empty dictionary is also what
// ends the loop in clear().
std::pair<Value, Value> SanitizedDict::popitem() {
  std::vector<Value> order = keys();
  if (order.empty()) throw dyn::KeyError();
  Value item = getitem(order.front());
  delitem(order.front());
  return {order.front(), item};
}

void SanitizedDict::clear() {
  try {
    for (;;) popitem();
  } catch (const dyn::KeyError&) {
  }
}

// Entries go through setitem one at a time, so when one is refused the earlier ones remain.
void SanitizedDict::update(const Value& entries) {
  for_each_entry(entries, [this](const Value& key, const Value& item) { setitem(key, item); });
}

// Reads through keys() and getitem, so in a SubAttributesDict a key that the parent lists but that
// has no entry yet gets its item created here.
std::vector<Value> SanitizedDict::values() {
  std::vector<Value> out;
  for (const Value& key : keys()) out.push_back(getitem(key));
  return out;
}

std::vector<std::pair<Value, Value>> SanitizedDict::item_pairs() {
  std::vector<std::pair<Value, Value>> out;
  for (const Value& key : keys()) out.emplace_back(key, getitem(key));
  return out;
}

// --- SubAttributesDict --------------------------------------------------------------------------

dyn::Class* SubAttributesDict::class_object() {
  static dyn::Class* c = [] {
    using Kind = dyn::Param::Kind;
    auto* k = dyn::Class::builtin("SubAttributesDict", kModule, {SanitizedDict::class_object()},
                                  [] { return std::make_shared<SubAttributesDict>(); });
    k->set_member("__init__",
                  detail::make_method("__init__", "SubAttributesDict.__init__",
                                      {{"self"},
                                       {"cls"},
                                       {"parent"},
                                       {"parent_keys_attribute", dyn::None},
                                       {"args", std::nullopt, Kind::VarPositional},
                                       {"kwargs", std::nullopt, Kind::VarKeyword}},
                                      [](dyn::Args& a) {
                                        // Slots 1 to 3 are the maker, the parent and the name of
                                        // the parent's key attribute, so the optional initial
                                        // entries start in slot 4.
                                        const auto& args = a[4].as<dyn::Tuple>()->items();
                                        if (args.size() > 1)
                                          throw dyn::TypeError("expected at most 1 argument, got " +
                                                               std::to_string(args.size()));
                                        dyn::self_as<SubAttributesDict>(a[0])->init(
                                            a[1], a[2], a[3], args.empty() ? Value() : args[0],
                                            dyn::Kwargs::from_dict(a[5]));
                                        return Value();
                                      }));
    return k;
  }();
  return c;
}

dyn::Ref<SubAttributesDict> SubAttributesDict::make(Value cls, Value parent, Value parent_keys_attribute,
                                                    const Value& initial, const dyn::Kwargs& named) {
  auto d = std::make_shared<SubAttributesDict>();
  d->init(std::move(cls), std::move(parent), std::move(parent_keys_attribute), initial, named);
  return d;
}

void SubAttributesDict::init(Value cls, Value parent, Value parent_keys_attribute, const Value& initial,
                             const dyn::Kwargs& named) {
  cls_ = std::move(cls);
  // The weak hold means that a parent owning this dictionary does not form an ownership cycle with
  // it.
  parent_ = WeakValue(parent);
  parent_keys_attribute_ = std::move(parent_keys_attribute);
  // The hooks are read once, so later changes to the maker's members go unnoticed. They must be in
  // place before SanitizedDict::init, which already sanitizes and checks the initial keys.
  sanitize_key_fn_ = maker_member(cls_, "_sanitize_key");
  assert_key_allowed_fn_ = maker_member(cls_, "_assert_key_allowed");
  sort_key_ = maker_member(cls_, "_sort_key");
  SanitizedDict::init(initial, named);
}

// The parent's attribute is read anew on each call, so changes to it show at once. The keys are
// sanitized to make them comparable with stored ones.
std::vector<Value> SubAttributesDict::parent_keys() {
  std::vector<Value> out;
  for (const Value& key : dyn::iterate(dyn::getattr(parent(), parent_keys_attribute_.as_str())))
    out.push_back(sanitize_key(key));
  return out;
}

// With a parent attribute set, the parent's list is the key list: it can name keys without an
// entry and leave out keys that have one.
std::vector<Value> SubAttributesDict::keys() {
  if (parent_keys_attribute_.is_none()) return Dict::keys();
  return parent_keys();
}

std::size_t SubAttributesDict::len() {
  if (parent_keys_attribute_.is_none()) return Dict::len();
  Value listed = dyn::getattr(parent(), parent_keys_attribute_.as_str());
  try {
    // Counts what the parent lists, not what is stored. A listing without a length, such as a
    // plain iterable, raises TypeError and is counted by iterating.
    return dyn::len(listed);
  } catch (const dyn::TypeError&) {
    return dyn::iterate(listed).size();
  }
}

std::pair<Value, Value> SubAttributesDict::popitem() {
  if (parent_keys_attribute_.is_none()) return SanitizedDict::popitem();
  // Only listed keys that have an entry are popped. The base version would create an item for the
  // first listed key and delete it again, and since the parent's list does not shrink, clear()
  // would not end.
  for (const Value& key : parent_keys())
    if (contains(key)) return {key, pop(key)};
  throw dyn::KeyError();
}

void SubAttributesDict::clear() {
  SanitizedDict::clear();
  // Entries the parent no longer lists are left behind by popitem.
  Dict::clear();
}

Value SubAttributesDict::sanitize_key(const Value& key) {
  if (sanitize_key_fn_) return dyn::call(*sanitize_key_fn_, {key});
  return default_sanitize_key(key);
}

// An object of class Base is stored under its name, so an object named "x" and the string "x"
// reach the same entry. Without a name the object itself is the key.
Value SubAttributesDict::default_sanitize_key(const Value& key) {
  if (dyn::isinstance(key, Base::class_object())) return dyn::getattr(key, "name", key);
  return key;
}

// A hook from the maker replaces the default check completely, including the tests against the
// parent's list and `allowed_keys`.
void SubAttributesDict::assert_key_allowed(const Value& key) {
  if (assert_key_allowed_fn_) {
    dyn::call(*assert_key_allowed_fn_, {key});
    return;
  }
  default_assert_key_allowed(key);
}

// Expects a sanitized key, as the parent's keys are compared in sanitized form. Both limits apply
// when both are set; an `allowed_keys` that is missing or none sets no limit.
void SubAttributesDict::default_assert_key_allowed(const Value& key) {
  if (!parent_keys_attribute_.is_none()) {
    Value listed(dyn::List::make(parent_keys()));
    if (!dyn::contains(listed, key))
      throw dyn::KeyError(
          Value(maker_name(cls_) + "'s parent only accepts " + dyn::str(listed) + ", not " + dyn::repr(key)));
  }
  Value allowed = dyn::getattr(cls_, "allowed_keys", dyn::None);
  if (!allowed.is_none() && !dyn::contains(allowed, key))
    throw dyn::KeyError(
        Value(maker_name(cls_) + " only accepts " + dyn::str(allowed) + ", not " + dyn::repr(key)));
}

// The check comes first, so a refused key does not get an item built. The new item is stored
// through setitem and read back, so the caller receives it as sanitize_item left it.
Value SubAttributesDict::missing(const Value& key) {
  assert_key_allowed(key);
  auto* maker_class = dynamic_cast<dyn::Class*>(cls_.obj());
  dyn::Kwargs arguments{{"parent", parent()}};
  // Only classes derived from KeyedSubAttributes are given the key; other makers, plain functions
  // included, are called with the parent alone.
  if (maker_class && maker_class->is_subclass_of(KeyedSubAttributes::class_object()))
    arguments.add("key", key);
  setitem(key, dyn::call(cls_, {}, std::move(arguments)));
  return getitem(key);
}

// Answers the private names from the C++ fields. When the maker supplied no hook, the lookup falls
// through to the base, where the class members from install_methods are found.
Value SubAttributesDict::getattribute(std::string_view name) {
  if (name == "_parent") return parent();
  if (name == "_cls") return cls_;
  if (name == "_parent_keys_attribute") return parent_keys_attribute_;
  if (name == "_sanitize_key" && sanitize_key_fn_) return *sanitize_key_fn_;
  if (name == "_assert_key_allowed" && assert_key_allowed_fn_) return *assert_key_allowed_fn_;
  if (name == "_sort_key" && sort_key_) return *sort_key_;
  return SanitizedDict::getattribute(name);
}

// Both copy operations rely on this list, so a new field of the class has to be added here or
// copies will lack it.
void SubAttributesDict::copy_fields_to(SubAttributesDict& other) const {
  other.cls_ = cls_;
  other.parent_ = parent_;
  other.parent_keys_attribute_ = parent_keys_attribute_;
  other.sanitize_key_fn_ = sanitize_key_fn_;
  other.assert_key_allowed_fn_ = assert_key_allowed_fn_;
  other.sort_key_ = sort_key_;
}

Value SubAttributesDict::copy_shallow() {
  Value copy = SanitizedDict::copy_shallow();
  copy_fields_to(*copy.as<SubAttributesDict>());
  return copy;
}

Value SubAttributesDict::copy_deep(dyn::CopyMemo& memo) {
  // The base copies the entries; the maker and its hooks are then shared with the original, not
  // deep-copied.
  Value copy = SanitizedDict::copy_deep(memo);
  auto& other = *copy.as<SubAttributesDict>();
  copy_fields_to(other);
  // A parent copied in the same deep copy becomes the copy's parent; any other stays shared.
  Value parent = parent_.get();
  if (const Value* parent_copy = parent.obj() ? memo.find(parent.obj()) : nullptr)
    other.parent_ = WeakValue(*parent_copy);
  return copy;
}

}  // namespace zavik::conf::base

// The attribute helper: parsing an attributes selection into a selection, reading values and
// nested objects through it, and iterating list and mapping attributes element by element.
#include <algorithm>

#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/attributes_detail.hpp"

namespace zavik::conf::base {

using detail::kModule;
using dyn::Value;

// --- SelectionMapping ---------------------------------------------------------------------------

dyn::Class* SelectionMapping::class_object() {
  // Dict is the registered base class, so a selection can stand wherever a mapping is accepted as
  // an attributes argument.
  static dyn::Class* c = dyn::Class::builtin("SelectionMapping", kModule, {dyn::Dict::class_object()},
                                             [] { return std::make_shared<SelectionMapping>(); });
  return c;
}

// An absent default and a default of none differ: with the first an unlisted key is a KeyError,
// with the second it is accepted and has no sub-selection of its own.
dyn::Ref<SelectionMapping> SelectionMapping::make(std::optional<Value> default_sub) {
  auto m = std::make_shared<SelectionMapping>();
  m->default_ = std::move(default_sub);
  return m;
}

// Entries and default are taken over, while the sub-selections themselves are shared. Changes to
// the entries of the copy do not reach the original.
dyn::Ref<SelectionMapping> SelectionMapping::copy_selection() const {
  auto m = make(default_);
  for (auto [k, v] : items()) m->set(k, v);
  return m;
}

// Reading an unlisted key stores the default under it, so a lookup can change the selection and
// the key shows up in later iterations.
Value SelectionMapping::missing(const Value& key) {
  if (!default_) throw dyn::KeyError(key);
  set(key, *default_);
  return *default_;
}

// --- AttributesHelper: selection ----------------------------------------------------------------

dyn::Class* AttributesHelper::class_object() {
  static dyn::Class* c = dyn::Class::builtin("AttributesHelper", kModule, {dyn::Object::class_object()});
  return c;
}

namespace {

bool is_sequence(const Value& v) {
  return v.as<dyn::List>() || v.as<dyn::Tuple>();
}

// The caller must have checked is_sequence first; for any other value the tuple pointer would be
// null.
const std::vector<Value>& sequence_items(const Value& v) {
  if (auto* l = v.as<dyn::List>()) return l->items;
  return v.as<dyn::Tuple>()->items();
}

// The items after the first, in a container of the same kind.
Value sequence_tail(const Value& v) {
  const auto& items = sequence_items(v);
  // Needs at least one item, because begin() + 1 is not valid on an empty vector. The one caller
  // checks for more than one.
  std::vector<Value> tail(items.begin() + 1, items.end());
  if (v.as<dyn::List>()) return Value(dyn::List::make(std::move(tail)));
  return Value(dyn::Tuple::make(std::move(tail)));
}

Value mapping_of(std::vector<std::pair<Value, Value>> entries) {
  auto m = dyn::Dict::make();
  for (auto& [k, v] : entries) m->set(std::move(k), std::move(v));
  return Value(m);
}

}  // namespace

dyn::Ref<AttributesHelper> AttributesHelper::make(Value obj, Value attributes) {
  auto h = std::make_shared<AttributesHelper>();
  h->init(std::move(obj), std::move(attributes));
  return h;
}

void AttributesHelper::init(Value obj, Value attributes) {
  // The object must be set first, since _create_attributes compares it with the object of a helper
  // passed as `attributes`.
  obj_ = std::move(obj);
  attributes_ = _create_attributes(attributes);
}

// Turns the accepted notations into one mapping from name to sub-selection. Null stands for "no
// restriction", an empty mapping for "nothing listed". Strings and sequences are rewritten as a
// mapping and passed in again; the sub-selections stay unparsed until a nested helper is made from
// them.
dyn::Ref<SelectionMapping> AttributesHelper::_create_attributes(const Value& attributes) {
  if (attributes.is_none()) return nullptr;
  if (auto* other = attributes.as<AttributesHelper>()) {
    // A helper without an object can lend its selection to any object; one bound to an object only
    // to that same object.
    if (!other->obj_.is_none() && !other->obj_.is(obj_))
      throw dyn::ValueError("Instantiating " + cls()->name() + " for a different object!");
    // A copy is needed because lookups can store defaults in a selection and mapping_items
    // rewrites its keys.
    return other->attributes_ ? other->attributes_->copy_selection() : nullptr;
  }
  if (attributes.is_str()) {
    const std::string& text = attributes.as_str();
    // Only the first "__" splits: "a__b__c" becomes {"a": "b__c"}, and the rest is split when the
    // helper for `a` is made.
    std::size_t split = text.find("__");
    if (split == std::string::npos) return _create_attributes(mapping_of({{attributes, dyn::None}}));
    return _create_attributes(mapping_of({{Value(text.substr(0, split)), Value(text.substr(split + 2))}}));
  }
  if (is_sequence(attributes)) {
    const auto& items = sequence_items(attributes);
    if (items.empty()) return SelectionMapping::make();
    // A sequence is a path: ["a", "b", "c"] becomes {"a": ["b", "c"]}. With one item there is
    // nothing left, and none as sub-selection leaves the nested object unrestricted.
    Value sub = items.size() > 1 ? sequence_tail(attributes) : Value();
    std::vector<std::pair<Value, Value>> entries;
    // A sequence in first place names alternatives that share the rest of the path: [["a", "b"],
    // "c"] becomes {"a": ["c"], "b": ["c"]}.
    if (is_sequence(items.front())) {
      for (const Value& key : sequence_items(items.front())) entries.emplace_back(key, sub);
    } else {
      entries.emplace_back(items.front(), sub);
    }
    return _create_attributes(mapping_of(std::move(entries)));
  }
  if (auto* mapping = attributes.as<dyn::Dict>()) {
    auto selection = SelectionMapping::make();
    // Taken over before the loop, so that a "*" entry in the mapping replaces the inherited
    // default. The wildcard becomes the default and is not itself a listed key.
    if (auto* given = attributes.as<SelectionMapping>()) selection->set_default_sub(given->default_sub());
    Value wildcard("*");
    for (auto [k, v] : mapping->items()) {
      if (k == wildcard)
        selection->set_default_sub(v);
      else
        selection->set(k, v);
    }
    return selection;
  }
  // Any other value, a number for instance, is taken as a single key without a sub-selection.
  auto selection = SelectionMapping::make();
  selection->set(attributes, dyn::None);
  return selection;
}

// Equality requires the very same object, not just an equal one. A missing selection equals only
// another missing one, so "no restriction" and an empty selection differ.
bool AttributesHelper::equals(const Value& other) {
  auto* o = other.as<AttributesHelper>();
  if (!o || !o->obj_.is(obj_)) return false;
  if (!attributes_ || !o->attributes_) return !attributes_ && !o->attributes_;
  return attributes_->equals(Value(o->attributes_));
}

std::size_t AttributesHelper::hash_value() {
  throw dyn::TypeError("unhashable type: '" + cls()->name() + "'");
}

void AttributesHelper::repr_into(std::string& out) {
  out += cls()->name() + "(obj=";
  dyn::repr_into(out, obj_);
  out += ", attributes=";
  if (attributes_)
    dyn::repr_into(out, Value(attributes_));
  else
    out += "None";
  out += ")";
}

// --- AttributesHelper: values and nested objects ------------------------------------------------

// The coroutines below yield named locals: g++ 12 destroys a temporary built inside a co_yield
// expression twice.

bool AttributesHelper::allows(const std::string& name, const Value& force) const {
  // Uses find and not getitem, so the question cannot store a default in the selection.
  return dyn::truthy(force) || !attributes_ || attributes_->find(Value(name));
}

// Yields at most one value, which lets callers tell "nothing to use" from a value of none.
// Arguments are taken by value because a coroutine keeps references as references, which could
// dangle after a suspension. The helper itself is not kept alive and must outlive the generator.
dyn::Generator<Value> AttributesHelper::value_generator(std::string name, Value force,
                                                        std::optional<Value> default_, Value inherited) {
  auto& log = attributes_log();
  log.debug("value_generator(name=%r, force=%r, default=%r,                   inherited=%r)",
            {Value(name), force, default_ ? *default_ : _marker(), inherited});
  if (!allows(name, force)) co_return;
  Value value;
  bool readable = true;
  try {
    value = dyn::getattr(obj_, name);
  } catch (const dyn::AttributeError&) {
    // An unreadable attribute leaves the value none and can still be replaced by the default
    // below.
    readable = false;
  }
  // The test needs an attribute that could be read. When the answer differs from the requested
  // one, nothing is yielded, not even the default.
  if (readable && !inherited.is_none()) {
    Value answer = dyn::call_method(obj_, "isinherited", {Value(name)});
    if (!(answer == inherited)) co_return;
  }
  if (value.is_none()) {
    // An absent default ends the generator, while a default of none is yielded as a value.
    if (!default_) co_return;
    value = *default_;
  }
  log.debug("  yield: %r", {value});
  co_yield value;
}

// Gives none both when nothing was yielded and when none was; callers that must tell them apart
// need value_generator.
Value AttributesHelper::value(std::string name, Value force, std::optional<Value> default_, Value inherited) {
  auto values = value_generator(std::move(name), std::move(force), std::move(default_), std::move(inherited));
  auto first = values.next();
  return first ? std::move(*first) : Value();
}

// Pairs a nested object with a helper carrying the sub-selection for it. No default is passed on,
// so an attribute that is missing or none yields nothing.
dyn::Generator<AttributesHelper::Namespace> AttributesHelper::namespace_generator(std::string name,
                                                                                  Value force,
                                                                                  Value inherited) {
  auto& log = attributes_log();
  log.debug("namespace_generator(name=%r, force=%r, inherited=%r)", {Value(name), force, inherited});
  auto values = value_generator(name, force, std::nullopt, inherited);
  auto nested_obj = values.next();
  if (!nested_obj) co_return;
  // Stays none when there is no selection, when the name is listed without a sub-selection, or
  // when `force` admits an unlisted name. In these cases the nested helper is unrestricted.
  Value sub;
  if (attributes_)
    if (const Value* listed = attributes_->find(Value(name))) sub = *listed;
  auto nested = AttributesHelper::make(*nested_obj, sub);
  log.debug("  yield: %r, %r", {*nested_obj, Value(nested)});
  Namespace found{*nested_obj, nested};
  co_yield std::move(found);
}

AttributesHelper::Namespace AttributesHelper::namespace_(std::string name, Value force, Value inherited) {
  attributes_log().debug("namespace(name=%r, force=%r, inherited=%r)", {Value(name), force, inherited});
  auto pairs = namespace_generator(std::move(name), std::move(force), std::move(inherited));
  auto first = pairs.next();
  // Callers get an empty Namespace when the attribute is not allowed or has no value, and must
  // test for it before using its members.
  if (!first) return {};
  return {first->obj, first->attributes};
}

// --- AttributesHelper: sequence and mapping iteration -------------------------------------------

namespace {

// The sub-selection that the selection gives `key`, or nothing when the key is to be skipped.
std::optional<Value> element_sub(SelectionMapping& selection, const Value& key, const Value& cmp) {
  try {
    // With a default present this lookup succeeds for unlisted keys too, so the comparison
    // function below matters only for selections without a wildcard.
    return selection.getitem(key);
  } catch (const dyn::KeyError&) {
  }
  if (cmp.is_none()) return std::nullopt;
  try {
    // The first listed key that matches wins, so the order of the selection decides when several
    // would match.
    for (auto [listed, sub] : selection.items())
      if (dyn::truthy(dyn::call(cmp, {key, listed}))) return sub;
  } catch (const dyn::Exception&) {
    // A fallback comparison that fails skips the element.
  }
  return std::nullopt;
}

// Sorts stably by `key_fn` (null: natural order); on any failure the order stays as it was.
void try_sort(std::vector<Value>& items, const Value& key_fn) {
  try {
    // Keys are computed once per item and sorted beside it in a separate vector. The items are
    // overwritten only after the sort has succeeded, which is why a failure halfway leaves them
    // untouched.
    std::vector<std::pair<Value, Value>> keyed;
    keyed.reserve(items.size());
    for (const Value& item : items)
      keyed.emplace_back(key_fn.is_none() ? item : dyn::call(key_fn, {item}), item);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return dyn::less(a.first, b.first); });
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = keyed[i].second;
  } catch (const dyn::Exception&) {
    // A failing key function or keys that do not order leave the items as given; nothing is lost.
  }
}

// Sort options can also be functions or none, so truth is not enough: the number 1 does not count
// as true here, nor none as false.
bool exactly(const Value& v, bool b) {
  return v.is_bool() && v.as_bool() == b;
}

// The selection that decides element by element: the nested helper's own, or, for the wildcard,
// an empty one whose default lets every element through with a wildcard helper.
dyn::Ref<SelectionMapping> selection_in_use(const AttributesHelper& nested) {
  // For a nested helper with its own selection this is that object and not a copy, so stored
  // defaults and rewritten keys show up in the nested helper. Its parent's selection is
  // unaffected, as the nested one was built afresh.
  if (nested.attributes()) return nested.attributes();
  return SelectionMapping::make(Value());
}

// The key sanitizer of a mapping: its `_sanitize_key`, when it has one that is true.
class KeySanitizer {
 public:
  // A SanitizedDict is called directly, which also covers hooks a SubAttributesDict took from its
  // maker. Other mappings are asked for the attribute.
  explicit KeySanitizer(const Value& mapping) : sanitized_(mapping.as<SanitizedDict>()) {
    if (!sanitized_) function_ = dyn::getattr(mapping, "_sanitize_key", dyn::None);
  }
  explicit operator bool() const { return sanitized_ || dyn::truthy(function_); }
  Value operator()(const Value& key) const {
    return sanitized_ ? sanitized_->sanitize_key(key) : dyn::call(function_, {key});
  }

 private:
  // A borrowed pointer: the mapping must stay alive as long as the sanitizer, which mapping_items
  // ensures by holding it in a local.
  SanitizedDict* sanitized_;
  Value function_;
};

// The keys a mapping iteration visits: the mapping's own, or the given ones sanitized.
dyn::Ref<dyn::Set> keys_to_visit(const Value& mapping, const Value& keys, const KeySanitizer& sanitize) {
  auto key_set = dyn::Set::make();
  // The mapping's own keys are used as they come, without sanitizing. The caller must have made
  // sure that the mapping is a Dict.
  if (keys.is_none()) {
    for (const Value& key : mapping.as<dyn::Dict>()->keys()) key_set->add(key);
    return key_set;
  }
  auto given = dyn::Set::make();
  for (const Value& key : dyn::iterate(keys)) given->add(key);
  // Collecting into a set means that two given keys with the same sanitized form are visited once.
  for (const Value& key : given->values()) key_set->add(sanitize ? sanitize(key) : key);
  return key_set;
}

// Rewrites the listed keys in stored form; two keys that become one keep the first one's place
// and the last one's sub-selection.
void sanitize_selection(SelectionMapping& selection, const KeySanitizer& sanitize) {
  // The entries are copied before clear() wipes them, because they are written back into the same
  // object.
  auto listed = selection.copy_selection();
  selection.clear();
  for (auto [key, sub] : listed->items()) selection.set(sanitize(key), sub);
}

// `sort` exactly true orders by the mapping's `_sort_key` (natural order without one); a failure,
// reading `_sort_key` included, leaves the order as it is.
void sort_keys(std::vector<Value>& order, const Value& mapping, const Value& sort) {
  // Any other option is used as the key function itself, and none sorts by natural order just as
  // in try_sort.
  Value key_fn = sort;
  if (exactly(sort, true)) {
    try {
      key_fn = dyn::getattr(mapping, "_sort_key", dyn::None);
    } catch (const dyn::Exception&) {
      return;
    }
  }
  try_sort(order, key_fn);
}

}  // namespace

// Filters by `values`, sorts, then asks the selection for each element. An attribute that is not
// allowed or is none yields nothing, while one that cannot be iterated is an error. The elements
// are held in a vector of their own, so the attribute may change between two yields.
dyn::Generator<AttributesHelper::Element> AttributesHelper::sequence_values(std::string name, Value values,
                                                                            IterOptions options) {
  auto& log = attributes_log();
  log.debug("sequence_values(name=%r, values=%r, force=%r,                   inherited=%r, sort=%r)",
            {Value(name), values, options.force, options.inherited, options.sort});
  auto found = namespace_generator(name, options.force, options.inherited);
  auto attribute = found.next();
  if (!attribute) co_return;
  std::vector<Value> elements;
  try {
    elements = dyn::iterate(attribute->obj);
  } catch (const dyn::TypeError&) {
    throw dyn::ValueError("attribute " + name + " is not iterable: " + dyn::repr(attribute->obj));
  }
  auto selection = selection_in_use(*attribute->attributes);
  if (!values.is_none()) {
    auto wanted = dyn::Set::make();
    for (const Value& v : dyn::iterate(values)) wanted->add(v);
    // Removes unwanted elements in place, so the rest keep their order and their duplicates. A
    // wanted value that the attribute does not hold is ignored.
    std::erase_if(elements, [&](const Value& e) { return !wanted->contains(e); });
  }
  log.debug("  values = %r", {Value(dyn::List::make(elements))});
  log.debug("  allowed_sub_attributes = %r", {Value(selection)});
  // Only an exact false keeps the given order. True and none both sort naturally; anything else
  // serves as the key function.
  if (!exactly(options.sort, false)) try_sort(elements, exactly(options.sort, true) ? Value() : options.sort);
  for (const Value& element : elements) {
    auto sub = element_sub(*selection, element, options.cmp);
    if (!sub) continue;
    auto nested = AttributesHelper::make(element, *sub);
    log.debug("  yield: %r, %r", {element, Value(nested)});
    Element delivered{element, nested};
    co_yield std::move(delivered);
  }
}

// Like sequence_values, but for mappings: the keys to visit and the keys in the selection are
// brought into stored form before they are compared. Without that, a selection naming a key in
// another form would skip its entry.
dyn::Generator<AttributesHelper::MappingItem> AttributesHelper::mapping_items(std::string name, Value keys,
                                                                              IterOptions options) {
  auto& log = attributes_log();
  log.debug("mapping_items(name=%r, keys=%r, force=%r,                   inherited=%r, sort=%r)",
            {Value(name), keys, options.force, options.inherited, options.sort});
  auto found = namespace_generator(name, options.force, options.inherited);
  auto attribute = found.next();
  if (!attribute) co_return;
  Value mapping = attribute->obj;
  if (!mapping.as<dyn::Dict>())
    throw dyn::ValueError("attribute " + name + " is not a mapping: " + dyn::repr(mapping));
  auto selection = selection_in_use(*attribute->attributes);
  KeySanitizer sanitizer(mapping);
  auto key_set = keys_to_visit(mapping, keys, sanitizer);
  log.debug("  keys = %r", {Value(key_set)});
  // Must come before the element lookups, which use keys in stored form.
  if (sanitizer) sanitize_selection(*selection, sanitizer);
  log.debug("  allowed_sub_attributes = %r", {Value(selection)});
  std::vector<Value> order = key_set->values();
  if (!exactly(options.sort, false)) sort_keys(order, mapping, options.sort);
  for (const Value& key : order) {
    Value value;
    try {
      // Given keys that the mapping lacks are skipped, as are keys removed between two yields. On
      // a SubAttributesDict this read can create the item, and it happens before the selection is
      // asked.
      value = dyn::getitem(mapping, key);
    } catch (const dyn::KeyError&) {
      continue;
    }
    auto sub = element_sub(*selection, key, options.cmp);
    if (!sub) continue;
    auto nested = AttributesHelper::make(value, *sub);
    log.debug("  yield: %r, %r, %r", {key, value, Value(nested)});
    MappingItem delivered{key, value, nested};
    co_yield std::move(delivered);
  }
}

// Visits the same entries as mapping_items under the same rules, so the values are still read and
// each helper belongs to the value, not to the key delivered with it.
dyn::Generator<AttributesHelper::Element> AttributesHelper::mapping_keys(std::string name, Value keys,
                                                                         IterOptions options) {
  auto items = mapping_items(std::move(name), std::move(keys), std::move(options));
  while (auto item = items.next()) {
    Element delivered{item->key, item->attributes};
    co_yield std::move(delivered);
  }
}

// Here helper and delivered object belong together; only the key is dropped.
dyn::Generator<AttributesHelper::Element> AttributesHelper::mapping_values(std::string name, Value keys,
                                                                           IterOptions options) {
  auto items = mapping_items(std::move(name), std::move(keys), std::move(options));
  while (auto item = items.next()) {
    Element delivered{item->value, item->attributes};
    co_yield std::move(delivered);
  }
}

}  // namespace zavik::conf::base

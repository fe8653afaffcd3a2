// The configuration attribute model: objects that take the attributes they do not set themselves
// from a parent object, the per-device, per-interface and per-key sub-attribute objects and the
// dictionaries that create them on first use, and the attribute helper with which a configuration
// build decides, attribute by attribute and level by level, what it may emit.
//
// Parents are held weakly: a configuration object owns its sub-attribute dictionaries, which own
// their items, and every item points back at the object; the object must outlive the items' use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/format.hpp"
#include "dyn/generator.hpp"
#include "dyn/warnings.hpp"

namespace dyn {
class Module;
namespace logging {
class Logger;
}
}  // namespace dyn

namespace zavik::conf::base {

// --- Module level ---------------------------------------------------------------------------

// The module logger "zavik.conf.base.attributes" (the module attribute `log`).
dyn::logging::Logger& attributes_log();

// The unique object standing for "no value given" where null is a valid value.
const dyn::Value& _marker();

// The first member `name` along the resolution order of `cls`, read from the member tables
// without calling any accessor; null when no class holds it (or holds null), or when `cls` is no
// class. Nothing is cached.
dyn::Value class_chain_lookup(const dyn::Value& cls, std::string_view name);
dyn::Value class_chain_lookup(const dyn::Class* cls, std::string_view name);

// Emitted when a value transform refuses an attribute value while a line is formatted.
class UnsupportedAttributeWarning : public dyn::UserWarning {
  DYN_CLASS_DECL
 public:
  using dyn::UserWarning::UserWarning;
  dyn::Ref<dyn::BaseException> clone() const override {
    return std::make_shared<UnsupportedAttributeWarning>(*this);
  }
  [[noreturn]] void raise() const override { throw *this; }
};

// Fills the module `zavik.conf.base.attributes` of the module catalog.
void init_attributes_module(dyn::Module& m);

// A value held without owning it when it is a heap object; scalars are held as they are. An
// object that no longer exists reads as null.
class WeakValue {
 public:
  WeakValue() = default;
  explicit WeakValue(const dyn::Value& v);
  dyn::Value get() const;

 private:
  dyn::Value scalar_;
  std::weak_ptr<dyn::Object> object_;
  bool is_object_ = false;
};

// --- Attribute inheritance --------------------------------------------------------------------

// An object that reads every attribute it neither declares in its class chain nor holds itself
// from its `parent`, managed attributes of the parent chain with their rules. Writes and deletes
// stay with the object. Names beginning with "_" and the name "parent" are never inherited.
class AttributesInheriter : public dyn::Object {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<AttributesInheriter> make(dyn::Value parent, dyn::Kwargs kwargs = {});
  // Sets the parent (unless null), then runs the initialiser of the class that follows
  // AttributesInheriter in the object's resolution order with the remaining keywords.
  void init(dyn::Value parent, dyn::Kwargs kwargs = {});

  // The parent, or null.
  dyn::Value parent();

  // What a read of `name` gives, or, with `test_inherit`, whether that value comes from the parent.
  virtual dyn::Value getattribute_inherit(std::string_view name, bool test_inherit);
  // A managed attribute carrying the rules of the one declared up the parent chain, or null.
  virtual dyn::Value inheritmanagedattribute(std::string_view name);
  // Whether a read of `name` gives a value taken from the parent. Goes through the object's
  // `__getattribute_inherit__` member, so a run-time class may replace it.
  bool isinherited(std::string_view name);

  dyn::Value getattribute(std::string_view name) override;
  void setattr(std::string_view name, dyn::Value value) override;
  void delattr(std::string_view name) override;
  std::vector<std::string> dir() override;
  // "<{class} object at 0x... w/ parent {parent!r}>"
  void repr_into(std::string& out) override;
  dyn::Value copy_shallow() override;
  dyn::Value copy_deep(dyn::CopyMemo& memo) override;

 protected:
  // The reads and writes of the object without inheritance.
  dyn::Value ordinary_getattribute(std::string_view name);
  void ordinary_setattr(std::string_view name, dyn::Value value);
  void ordinary_delattr(std::string_view name);
  // The same two operations as the object's members name them (a run-time class may replace them).
  dyn::Value dispatch_getattribute_inherit(std::string_view name, bool test_inherit);
  dyn::Value dispatch_inheritmanagedattribute(std::string_view name);
  // Runs the initialiser of the class that follows `after` in the object's resolution order.
  void init_next_base(const dyn::Class* after, dyn::Kwargs kwargs);

 private:
  dyn::Value inherit_from_parent(std::string_view name, bool test_inherit, bool& found);

  WeakValue parent_;
  bool has_parent_ = false;
};

// --- Sub-attribute objects ----------------------------------------------------------------------

// The base of all sub-attribute objects: an AttributesInheriter that is also a ConfigurableBase.
class SubAttributes : public AttributesInheriter {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<SubAttributes> make(dyn::Value parent, dyn::Kwargs kwargs = {});
  // The parent's testbed.
  dyn::Value testbed();
};

// A sub-attribute object stored under a key. Concrete keyed classes take the key themselves; this
// initialiser refuses one.
class KeyedSubAttributes : public SubAttributes {
  DYN_CLASS_DECL
 public:
  // TypeError '{class}.__init__ must consume the "key" argument!' when a key is given at all.
  void init(dyn::Value parent, std::optional<dyn::Value> key = std::nullopt);
};

// The sub-attribute object of one device, keyed by the device's name.
class DeviceSubAttributes : public KeyedSubAttributes {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<DeviceSubAttributes> make(dyn::Value parent, dyn::Value key);
  // Keeps the key before the parent is attached.
  void init(dyn::Value parent, dyn::Value key);

  dyn::Value device_name();
  // The testbed's device of that name; AttributeError naming 'device' when there is none.
  dyn::Value device();
  dyn::Value os();
  // A new one-pass iterator over the parent's interfaces that belong to `device` (by identity);
  // the device is looked up when the iteration starts.
  dyn::Value interfaces();

  // "<{class} object at 0x... for device {device_name!r} w/ parent {parent!r}>"
  void repr_into(std::string& out) override;
};

// The sub-attribute object of one interface, keyed by the interface's name.
class InterfaceSubAttributes : public KeyedSubAttributes {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<InterfaceSubAttributes> make(dyn::Value parent, dyn::Value key);
  void init(dyn::Value parent, dyn::Value key);

  dyn::Value interface_name();
  // The interface of that name on the `device` read through inheritance; AttributeError naming
  // 'interface' when the device has none.
  dyn::Value interface();

  void repr_into(std::string& out) override;
};

// The key check of the two keyed classes: KeyError "Only string keys allowed" for a non-text key.
void assert_string_key(const dyn::Value& key);

// --- Sanitized and sub-attribute dictionaries ---------------------------------------------------

// A dict whose keys and items pass a sanitizer and a check on their way in. Reads, deletes and
// membership tests sanitize the key too, so either form of a key finds the entry. The stored
// entries are the dict's own table (the mapping's `data`).
class SanitizedDict : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<SanitizedDict> make(const dyn::Value& initial = dyn::None, const dyn::Kwargs& named = {});
  // Writes the initial entries (a mapping or a sequence of pairs, then the named ones) through the
  // item write.
  void init(const dyn::Value& initial = dyn::None, const dyn::Kwargs& named = {});

  dyn::Value getitem(const dyn::Value& key) override;
  void setitem(const dyn::Value& key, dyn::Value item) override;
  void delitem(const dyn::Value& key) override;
  bool contains(const dyn::Value& key) override;

  // The replaceable key and item operations (`_sanitize_key` and the others).
  virtual dyn::Value sanitize_key(const dyn::Value& key) { return key; }
  virtual dyn::Value sanitize_item(const dyn::Value& item) { return item; }
  virtual void assert_key_allowed(const dyn::Value&) {}
  virtual void assert_item_allowed(const dyn::Value&) {}

  // The mapping operations, built on the item read, write, delete, membership and iteration.
  // `get` is an item read that gives `fallback` on a KeyError (so it may create an item).
  dyn::Value get(const dyn::Value& key, dyn::Value fallback = dyn::None);
  // Removes the stored entry directly: KeyError, or `fallback` when given, for a key not stored.
  dyn::Value pop(const dyn::Value& key);
  dyn::Value pop(const dyn::Value& key, dyn::Value fallback);
  dyn::Value setdefault(const dyn::Value& key, dyn::Value fallback = dyn::None);
  // The first key of the iteration with its item, removed; KeyError without message when empty.
  virtual std::pair<dyn::Value, dyn::Value> popitem();
  // popitem() until it raises KeyError.
  virtual void clear();
  void update(const dyn::Value& entries);
  // The language's values() and items(): the iteration's keys, each read with the item read.
  std::vector<dyn::Value> values();
  std::vector<std::pair<dyn::Value, dyn::Value>> item_pairs();
};

// The sub-attribute objects of a parent object by key. Reading a key that is not stored makes the
// item (the item maker called with the parent, and the key for a keyed class), stores it and
// returns it. With `parent_keys_attribute`, iteration and length follow that attribute of the
// parent, and the default key check accepts only the keys it lists.
class SubAttributesDict : public SanitizedDict {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<SubAttributesDict> make(dyn::Value cls, dyn::Value parent,
                                          dyn::Value parent_keys_attribute = dyn::None,
                                          const dyn::Value& initial = dyn::None,
                                          const dyn::Kwargs& named = {});
  void init(dyn::Value cls, dyn::Value parent, dyn::Value parent_keys_attribute = dyn::None,
            const dyn::Value& initial = dyn::None, const dyn::Kwargs& named = {});

  dyn::Value parent() const { return parent_.get(); }
  const dyn::Value& parent_keys_attribute() const { return parent_keys_attribute_; }
  // The item class's `_sort_key`, when it has one.
  const std::optional<dyn::Value>& sort_key() const { return sort_key_; }

  std::vector<dyn::Value> keys() override;
  std::size_t len() override;
  std::pair<dyn::Value, dyn::Value> popitem() override;
  void clear() override;
  dyn::Value sanitize_key(const dyn::Value& key) override;
  void assert_key_allowed(const dyn::Value& key) override;
  dyn::Value missing(const dyn::Value& key) override;

  // `_parent`, `_cls`, `_parent_keys_attribute` and the installed key operations as attributes.
  dyn::Value getattribute(std::string_view name) override;
  dyn::Value copy_shallow() override;
  dyn::Value copy_deep(dyn::CopyMemo& memo) override;

 private:
  dyn::Value default_sanitize_key(const dyn::Value& key);
  void default_assert_key_allowed(const dyn::Value& key);
  std::vector<dyn::Value> parent_keys();
  void copy_fields_to(SubAttributesDict& other) const;

  dyn::Value cls_;
  WeakValue parent_;
  dyn::Value parent_keys_attribute_;
  std::optional<dyn::Value> sanitize_key_fn_, assert_key_allowed_fn_, sort_key_;
};

// --- Attribute selection -------------------------------------------------------------------------

// The selection mapping of an attribute helper: keys to unparsed sub-selections, in order,
// with an optional default sub-selection for every key not listed (from the key "*"). An item
// read of an unlisted key gives the default and records the key; membership, `find` and equality
// concern the listed keys only.
class SelectionMapping : public dyn::Dict {
  DYN_CLASS_DECL
 public:
  static dyn::Ref<SelectionMapping> make(std::optional<dyn::Value> default_sub = std::nullopt);
  const std::optional<dyn::Value>& default_sub() const { return default_; }
  void set_default_sub(std::optional<dyn::Value> d) { default_ = std::move(d); }
  // A new mapping with the same entries and default.
  dyn::Ref<SelectionMapping> copy_selection() const;

  dyn::Value missing(const dyn::Value& key) override;
  dyn::Value copy_shallow() override { return dyn::Value(copy_selection()); }

 private:
  std::optional<dyn::Value> default_;
};

// The options of the sequence and mapping iterations of AttributesHelper, given by name:
// `{.sort = true}`. `cmp` is the fallback comparison for elements the selection does not list;
// `force` and `inherited` apply to reading the attribute itself. `sort`: exactly false, no
// sorting; exactly true, the default order; anything else (null included) is the sort's key
// function, null meaning natural order.
struct IterationOptions {
  dyn::Value cmp = dyn::None;
  dyn::Value force = false;
  dyn::Value inherited = dyn::None;
  dyn::Value sort = false;
};

// Wraps a configuration object and an attributes selection, and tells a build which
// attributes it may emit, with nested helpers that carry the selection down to nested objects.
class AttributesHelper : public dyn::Object {
  DYN_CLASS_DECL
 public:
  class Formatter;

  // The object read by a nested build, with the helper that carries the selection down to it.
  struct Namespace {
    dyn::Value obj;
    dyn::Ref<AttributesHelper> attributes;
  };
  // One delivered element: a sequence element, a mapping key or a mapping value, with its helper.
  struct Element {
    dyn::Value value;
    dyn::Ref<AttributesHelper> attributes;
  };
  struct MappingItem {
    dyn::Value key;
    dyn::Value value;
    dyn::Ref<AttributesHelper> attributes;
  };
  using IterOptions = IterationOptions;

  // `attributes`: null (the wildcard), another helper over the same object (or over null), a text
  // ("a", "a__rest"), a list or tuple ([keys, sub...]), a mapping (with "*" for the default), or
  // any other single key.
  static dyn::Ref<AttributesHelper> make(dyn::Value obj, dyn::Value attributes = dyn::None);
  // Stores `obj`, then parses `attributes` with `_create_attributes`.
  void init(dyn::Value obj, dyn::Value attributes);

  const dyn::Value& obj() const { return obj_; }
  // The selection; null is the wildcard.
  const dyn::Ref<SelectionMapping>& attributes() const { return attributes_; }
  bool iswildcard() const { return !attributes_; }

  // Parses one level of an attributes selection into a selection (null: the wildcard).
  virtual dyn::Ref<SelectionMapping> _create_attributes(const dyn::Value& attributes);

  // The generators below refer to the helper: keep it alive while they are consumed.
  //
  // At most one value of attribute `name`: when it is allowed (or forced), readable, passes the
  // `inherited` filter and is not null, or `default_` stands in. Lazy: nothing is read or logged
  // before the first request.
  virtual dyn::Generator<dyn::Value> value_generator(std::string name, dyn::Value force = false,
                                                     std::optional<dyn::Value> default_ = std::nullopt,
                                                     dyn::Value inherited = dyn::None);
  // The value value_generator delivers, or null.
  dyn::Value value(std::string name, dyn::Value force = false,
                   std::optional<dyn::Value> default_ = std::nullopt, dyn::Value inherited = dyn::None);
  // At most one nested object with its nested helper.
  virtual dyn::Generator<Namespace> namespace_generator(std::string name, dyn::Value force = false,
                                                        dyn::Value inherited = dyn::None);
  // The language's `namespace`: the pair namespace_generator delivers, or {null, null}.
  Namespace namespace_(std::string name, dyn::Value force = false, dyn::Value inherited = dyn::None);

  // The elements of a list attribute (only those equal to one of `values`, unless null), each
  // with its nested helper, as the selection allows them.
  dyn::Generator<Element> sequence_values(std::string name, dyn::Value values = dyn::None,
                                          IterOptions options = {});
  // The entries of a mapping attribute (only the given `keys`, unless null).
  virtual dyn::Generator<MappingItem> mapping_items(std::string name, dyn::Value keys = dyn::None,
                                                    IterOptions options = {});
  dyn::Generator<Element> mapping_keys(std::string name, dyn::Value keys = dyn::None,
                                       IterOptions options = {});
  dyn::Generator<Element> mapping_values(std::string name, dyn::Value keys = dyn::None,
                                         IterOptions options = {});

  // Fills a template whose fields name attributes of the source object (or positional and named
  // arguments); the empty text when any field is not allowed or has no value. Named options
  // `force`, `default`, `inherited` and `transform`, each also as "{option}_{field}".
  std::string format(std::string_view format_string, const dyn::Args& args = {},
                     const dyn::Kwargs& kwargs = {});
  // Every key and value of a mapping of templates; an empty mapping when any field fails.
  dyn::Ref<dyn::Dict> format_dict(const dyn::Value& format_string_dict, const dyn::Args& args = {},
                                  const dyn::Kwargs& kwargs = {});
  // Every template of an iterable; an empty list when any field fails.
  dyn::Ref<dyn::List> format_list(const dyn::Value& format_string_list, const dyn::Args& args = {},
                                  const dyn::Kwargs& kwargs = {});
  // The formatter the three operations use; a derived helper may bring its own.
  virtual std::unique_ptr<Formatter> make_formatter();

  // Equal to a helper over the very same object with an equal selection.
  bool equals(const dyn::Value& other) override;
  std::size_t hash_value() override;  // unhashable, since helpers compare by value
  // "{class}(obj={obj!r}, attributes={selection!r})"
  void repr_into(std::string& out) override;

 private:
  bool allows(const std::string& name, const dyn::Value& force) const;

  dyn::Value obj_;
  dyn::Ref<SelectionMapping> attributes_;
};

// Internal string formatter class that only accepts formatting strings whose fields are allowed
// attributes of the helper's object (or given arguments).
class AttributesHelper::Formatter : public dyn::Formatter {
 public:
  // Internal exception used to quickly get out of a multiple call: a field that cannot be filled.
  class ValueNotAllowed : public dyn::Exception {
    DYN_CLASS_DECL
   public:
    using dyn::Exception::Exception;
    dyn::Ref<dyn::BaseException> clone() const override { return std::make_shared<ValueNotAllowed>(*this); }
    [[noreturn]] void raise() const override { throw *this; }
  };

  explicit Formatter(AttributesHelper& helper) : attributes(helper) {}

  dyn::Value get_value(const dyn::Value& key, const dyn::Args& args, const dyn::Kwargs& kwargs) override;

  AttributesHelper& attributes;
};

}  // namespace zavik::conf::base

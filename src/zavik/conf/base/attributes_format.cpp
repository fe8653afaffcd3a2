// Attribute-driven line formatting: templates whose fields are filled from allowed attributes of
// the helper's object, and left out whole when one field cannot be filled.
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "zavik/conf/base/attributes.hpp"
#include "zavik/conf/base/attributes_detail.hpp"

namespace zavik::conf::base {

using detail::kModule;
using dyn::Value;
using Formatter = AttributesHelper::Formatter;

// Fills text templates from an object's attributes and gives up the whole result when one field
// has no usable value. The format functions hand each template to a Formatter, whose get_value
// answers a field from the keyword arguments or else from the helper's value_generator, then
// applies an optional transform. A refused field throws ValueNotAllowed, which travels out through
// vformat and is caught by the format function, leaving an empty string, dictionary or list.
dyn::Class* Formatter::ValueNotAllowed::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("ValueNotAllowed", kModule, {dyn::Exception::class_object()},
                                  [] { return std::make_shared<ValueNotAllowed>(); });
    k->set_qualname("AttributesHelper.Formatter.ValueNotAllowed");
    k->set_doc("Internal exception used to quickly get out of a multiple call");
    return dyn::register_error_class(k);
  }();
  return c;
}

namespace {

// The field-specific form of an option ("force_router_id") wins over its plain form ("force").
const Value* option(const dyn::Kwargs& kwargs, const char* plain, const std::string& key) {
  // Presence decides, not truth: force_router_id=False switches off a general force=True for that
  // one field.
  if (const Value* specific = kwargs.find(std::string(plain) + "_" + key)) return specific;
  return kwargs.find(plain);
}

// Reports the untransformed value together with the error text before dropping the result, so a
// failed transform leaves a trace, unlike a field that merely has no value.
[[noreturn]] void refuse(const Value& key, const Value& before, const dyn::BaseException& error) {
  dyn::warnings::warn(key.as_str() + " = " + dyn::repr(before) + ": " + error.text(),
                      UnsupportedAttributeWarning::class_object());
  throw Formatter::ValueNotAllowed(dyn::Args{key});
}

Value transformed(const Value& key, const Value& value, const Value& transform) {
  // A dictionary transform is a lookup table, and a value it does not hold refuses the field.
  if (auto* mapping = transform.as<dyn::Dict>()) {
    try {
      return mapping->getitem(value);
    } catch (const dyn::KeyError& e) {
      refuse(key, value, e);
    }
  }
  // A callable may refuse a value by throwing ValueError or TypeError; any other exception reaches
  // the caller of the format function.
  try {
    return dyn::call(transform, {value});
  } catch (const dyn::ValueError& e) {
    refuse(key, value, e);
  } catch (const dyn::TypeError& e) {
    refuse(key, value, e);
  }
}

}  // namespace

Value Formatter::get_value(const Value& key, const dyn::Args& args, const dyn::Kwargs& kwargs) {
  if (key.is_int()) return dyn::Formatter::get_value(key, args, kwargs);
  const std::string& name = key.as_str();
  // A keyword argument named like the field wins outright: neither the selection nor a transform
  // is applied to it, and it may be none.
  if (const Value* given = kwargs.find(name)) return *given;

  const Value* force = option(kwargs, "force", name);
  const Value* default_ = option(kwargs, "default", name);
  const Value* inherited = option(kwargs, "inherited", name);
  // An option that was not given must stay distinct from one given as none: without a default an
  // absent value refuses the field, while a default of none is itself yielded.
  auto values = attributes.value_generator(name, force ? *force : Value(false),
                                           default_ ? std::optional<Value>(*default_) : std::nullopt,
                                           inherited ? *inherited : Value());
  auto value = values.next();
  if (!value) throw ValueNotAllowed(dyn::Args{key});

  const Value* transform = kwargs.find("transform_" + name);
  // The general transform is tried only when no specific one was passed, so transform_name=None
  // exempts the field `name` from a general transform.
  if (!transform) transform = kwargs.find("transform");
  if (!transform || transform->is_none()) return *value;
  Value result = transformed(key, *value, *transform);
  // A transform can return none to drop the result quietly, without the warning that refuse()
  // gives.
  if (result.is_none()) throw ValueNotAllowed(dyn::Args{key});
  return result;
}

std::unique_ptr<Formatter> AttributesHelper::make_formatter() {
  return std::make_unique<Formatter>(*this);
}

// One refused field empties the entire text: "id {id} area {area}" gives "" when `area` has no
// value, even if `id` has one.
std::string AttributesHelper::format(std::string_view format_string, const dyn::Args& args,
                                     const dyn::Kwargs& kwargs) {
  auto formatter = make_formatter();
  try {
    return formatter->vformat(format_string, args, kwargs);
  } catch (const Formatter::ValueNotAllowed&) {
    return {};
  }
}

dyn::Ref<dyn::Dict> AttributesHelper::format_dict(const Value& format_string_dict, const dyn::Args& args,
                                                  const dyn::Kwargs& kwargs) {
  auto* templates = format_string_dict.as<dyn::Dict>();
  if (!templates)
    throw dyn::AttributeError("'" + dyn::type_name(format_string_dict) + "' object has no attribute 'items'");
  auto formatter = make_formatter();
  auto out = dyn::Dict::make();
  try {
    // Keys are templates too. Two that format to the same text share one entry, and the later
    // value stays.
    for (auto [k, v] : templates->items()) {
      Value key(formatter->vformat(k.as_str(), args, kwargs));
      out->set(key, Value(formatter->vformat(v.as_str(), args, kwargs)));
    }
  } catch (const Formatter::ValueNotAllowed&) {
    // Entries formatted before the refusal are in `out`, so a new empty dictionary is returned in
    // its place.
    return dyn::Dict::make();
  }
  return out;
}

// All or nothing for the list as well: a refused field in the third item also discards the first
// two.
dyn::Ref<dyn::List> AttributesHelper::format_list(const Value& format_string_list, const dyn::Args& args,
                                                  const dyn::Kwargs& kwargs) {
  auto formatter = make_formatter();
  auto out = dyn::List::make();
  try {
    for (const Value& item : dyn::iterate(format_string_list))
      out->append(Value(formatter->vformat(item.as_str(), args, kwargs)));
  } catch (const Formatter::ValueNotAllowed&) {
    return dyn::List::make();
  }
  return out;
}

}  // namespace zavik::conf::base

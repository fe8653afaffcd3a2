// The language's format() with the format specifier mini-language, brace templates (str.format) with a
// replaceable field lookup, and %-templates.
#pragma once

#include <string>
#include <string_view>

#include "dyn/object.hpp"

namespace dyn {

// format(value, specifier) for None, bool, int, float and text: fill, align (< > ^ =), sign (+ - space),
// '#', '0', width, grouping (',' '_'), precision and the types s d n x X o b c e E f F g G %.
// A specifier the value's kind does not accept raises ValueError with the language's text, e.g.
// "Unknown format code 'd' for object of type 'str'". An object whose class has a `__format__`
// member is formatted by calling it with the specifier (it must return text); any other object formats
// as its str() with an empty specifier, and a non-empty specifier raises TypeError "unsupported format
// string passed to {type}.__format__".
std::string format(const Value& value, std::string_view fspec = {});

// A brace template (the language's str.format). Subclass and override `get_value` to replace
// how a field name is looked up; attribute (".name") and index ("[i]") accessors are applied to
// the value it returns. Conversions !s !r !a; nested fields inside the specifier; automatic and manual
// numbering (mixing them raises the language's ValueError); "{{" and "}}". Errors are those of the language
// ("Single '}' encountered in format string", IndexError "Replacement index 1 out of range for
// positional args tuple", KeyError 'name').
class Formatter {
 public:
  virtual ~Formatter() = default;
  std::string vformat(std::string_view tmpl, const Args& args, const Kwargs& kwargs);
  // key is an int Value for numeric fields, a text Value otherwise.
  virtual Value get_value(const Value& key, const Args& args, const Kwargs& kwargs);
  virtual Value convert_field(const Value& value, char conversion);
  virtual std::string format_field(const Value& value, std::string_view fspec);
};

std::string format_template(std::string_view tmpl, const Args& args = {}, const Kwargs& kwargs = {});

// A %-template (the language's "text % values"): %s %r %a %d %i %u %x %X %o %e %E %f %F %g %G %c %%,
// flags "-+ #0", width and precision (also '*'), and "%(name)s" against a mapping. Errors are the
// language's ("not enough arguments for format string", "not all arguments converted during string
// formatting", "%d format: a real number is required, not str").
std::string percent_format(std::string_view tmpl, const Args& values);
std::string percent_format(std::string_view tmpl, const Value& mapping_or_value);

}  // namespace dyn

// Brace templates: the language's str.format, with the field lookup, conversion and field
// formatting replaceable by subclasses of Formatter.
#include <limits>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/format.hpp"
#include "dyn/format_internal.hpp"
#include "dyn/numtext.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace dyn {

namespace {

// Numbering of fields without a name ("{}") and with one ("{0}") cannot be mixed in a template,
// nested specs included.
struct AutoNumber {
  // Stays Init while fields start with plain names such as "{user}", which work with either
  // numbering. The first empty or numeric name decides the state for the rest of the run.
  enum class State { Init, Auto, Manual } state = State::Init;
  // Index handed to the next "{}". Nested specs draw from the same counter, so "{:{}} {}" uses
  // arguments 0, 1 and 2.
  Int next = 0;
};

// A replacement field, split: "name.attr[key]!r:specifier".
struct Field {
  // This and `fspec` are views into the template text, so a Field must not outlive it.
  std::string_view name;
  std::string_view fspec;
  // Zero means that the field has no "!" part.
  char32_t conversion = 0;
  bool spec_has_fields = false;
};

// Decimal digits of any script as an index; -1 when the text is not one.
Int field_index(std::string_view s) {
  if (s.empty()) return -1;
  Int v = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    int d = unicode::decimal_value(unicode::decode_next(s, pos));
    if (d < 0) return -1;
    // Tested before the multiplication, since signed overflow is undefined. v * 10 + d fits
    // exactly when v <= (max - d) / 10.
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10)
      throw ValueError("Too many decimal digits in format string");
    v = v * 10 + d;
  }
  return v;
}

// Printable ASCII is shown as itself. A space, a control character or anything beyond ASCII is
// shown as a hex escape, so the error message stays readable.
std::string conversion_text(char32_t c) {
  if (c > 32 && c < 127) return std::string(1, static_cast<char>(c));
  return "\\x" + format_detail::hex_code(c);
}

// State of one formatting call. Nested specs are expanded by the same object, which is how the
// field numbering carries over into them.
class TemplateRun {
 public:
  TemplateRun(Formatter& f, const Args& args, const Kwargs& kwargs) : f_(f), args_(args), kwargs_(kwargs) {}

  // Appends the expansion of `t` to `out`. `depth` counts the levels still allowed: vformat starts
  // at 2, so the template runs at 2 and a spec with fields at 1. In "{:{:{}}}" the innermost spec
  // would run at 0 and raises ValueError.
  void build(std::string& out, std::string_view t, int depth) {
    if (depth <= 0) throw ValueError("Max string recursion exceeded");
    std::size_t pos = 0;
    while (pos < t.size()) {
      std::size_t mark = t.find_first_of("{}", pos);
      if (mark == std::string_view::npos) {
        out.append(t.substr(pos));
        return;
      }
      char c = t[mark];
      bool at_end = mark + 1 == t.size();
      if (c == '}' && (at_end || t[mark + 1] != '}'))
        throw ValueError("Single '}' encountered in format string");
      if (c == '{' && at_end) throw ValueError("Single '{' encountered in format string");
      // Reading mark + 1 is in range here, because a brace at the end of the text has already
      // thrown in one of the two checks above.
      if (t[mark + 1] == c) {  // "{{" or "}}"
        // The copy takes in the first brace of the pair and `pos` skips the second, so "a{{b"
        // gives "a{b".
        out.append(t.substr(pos, mark + 1 - pos));
        pos = mark + 2;
        continue;
      }
      out.append(t.substr(pos, mark - pos));
      pos = mark + 1;
      // `pos` enters just after the "{" and comes back just after the matching "}", where the
      // literal text resumes.
      Field field = parse_field(t, pos);
      render(out, field, depth);
    }
  }

 private:
  static Field parse_field(std::string_view t, std::size_t& pos) {
    Field field;
    std::size_t start = pos;
    char c = 0;
    while (pos < t.size()) {
      c = t[pos++];
      if (c == '{') throw ValueError("unexpected '{' in field name");
      // Inside brackets the characters "}", ":" and "!" belong to the key, so "{0[a:b]}" has the
      // name "0[a:b]" and no spec. The "]" is left for the next turn of the outer loop, which
      // takes it as an ordinary character.
      if (c == '[') {
        while (pos < t.size() && t[pos] != ']') ++pos;
        continue;
      }
      if (c == '}' || c == ':' || c == '!') break;
    }
    field.name = t.substr(start, pos - 1 - start);
    if (c == '}') return field;
    if (c != '!' && c != ':') throw ValueError("expected '}' before end of string");
    if (c == '!') {
      if (pos >= t.size()) throw ValueError("end of string while looking for conversion specifier");
      field.conversion = unicode::decode_next(t, pos);
      // With nothing after the conversion, as in "{0!r", control falls through to parse_spec,
      // which finds no closing brace and throws.
      if (pos < t.size()) {
        char next = t[pos++];
        if (next == '}') return field;
        if (next != ':') throw ValueError("expected ':' after conversion specifier");
      }
    }
    parse_spec(t, pos, field);
    return field;
  }

  static void parse_spec(std::string_view t, std::size_t& pos, Field& field) {
    std::size_t start = pos;
    // Starts at 1 for the field's own open brace. For "{:{}>{}}" it goes 2, 1, 2, 1 and reaches 0
    // at the last brace, which leaves "{}>{}" as the spec.
    int count = 1;
    while (pos < t.size()) {
      char c = t[pos++];
      if (c == '{') {
        field.spec_has_fields = true;
        ++count;
      } else if (c == '}' && --count == 0) {
        field.fspec = t.substr(start, pos - 1 - start);
        return;
      }
    }
    throw ValueError("unmatched '{' in format fspec");
  }

  void render(std::string& out, const Field& field, int depth) {
    // The argument is looked up before the spec is expanded. In "{:{}}" the value therefore takes
    // index 0 and the nested field index 1.
    Value value = lookup(field.name);
    if (field.conversion != 0) {
      // convert_field takes a single char, and narrowing a larger code point could turn it into a
      // valid letter: U+0172 would become 'r'.
      if (field.conversion >= 0x80)
        throw ValueError("Unknown conversion specifier " + conversion_text(field.conversion));
      value = f_.convert_field(value, static_cast<char>(field.conversion));
    }
    if (field.spec_has_fields) {
      std::string fspec;
      build(fspec, field.fspec, depth - 1);
      out += f_.format_field(value, fspec);
    } else {
      out += f_.format_field(value, field.fspec);
    }
  }

  // The first part of the field name picks the argument; ".name" and "[key]" parts follow.
  Value lookup(std::string_view name) {
    // The argument name ends at the first "." or "[". For "0.a[b]" it is "0", and access() then
    // consumes ".a" and "[b]" in turn.
    std::size_t split = name.find_first_of(".[");
    std::string_view first = name.substr(0, split == std::string_view::npos ? name.size() : split);
    Value obj = f_.get_value(first_key(first), args_, kwargs_);
    std::string_view rest = name.substr(first.size());
    while (!rest.empty()) obj = access(obj, rest);
    return obj;
  }

  // An empty name takes the next automatic index and a numeric name gives its own, both as integer
  // keys. Other names become string keys and leave the numbering state alone.
  Value first_key(std::string_view first) {
    Int index = field_index(first);
    bool empty = first.empty();
    if (empty || index >= 0) {
      if (auto_.state == AutoNumber::State::Init)
        auto_.state = empty ? AutoNumber::State::Auto : AutoNumber::State::Manual;
      if (auto_.state == AutoNumber::State::Manual && empty)
        throw ValueError("cannot switch from manual field specification to automatic field numbering");
      if (auto_.state == AutoNumber::State::Auto && !empty)
        throw ValueError("cannot switch from automatic field numbering to manual field specification");
      if (empty) index = auto_.next++;
      return Value(index);
    }
    return Value(first);
  }

  // Applies the accessor at the start of `rest` to `obj` and removes it from `rest`.
  static Value access(const Value& obj, std::string_view& rest) {
    char kind = rest.front();
    rest.remove_prefix(1);
    std::string_view part;
    if (kind == '.') {
      // Without a further accessor `end` is npos and substr takes the remainder, so the prefix is
      // removed by the size of `part` and not by `end`.
      std::size_t end = rest.find_first_of(".[");
      part = rest.substr(0, end);
      rest.remove_prefix(part.size());
    } else if (kind == '[') {
      std::size_t end = rest.find(']');
      if (end == std::string_view::npos) throw ValueError("Missing ']' in format string");
      part = rest.substr(0, end);
      rest.remove_prefix(end + 1);
    } else {
      throw ValueError("Only '.' or '[' may follow ']' in format field specifier");
    }
    if (part.empty()) throw ValueError("Empty attribute in format string");
    if (kind == '.') return getattr(obj, part);
    // A key of digits is passed as an integer and others as text. "[0]" looks up the integer 0,
    // while "[-1]" looks up the string "-1" because the sign is not a digit.
    Int index = field_index(part);
    return index >= 0 ? getitem(obj, Value(index)) : getitem(obj, Value(part));
  }

  Formatter& f_;
  const Args& args_;
  const Kwargs& kwargs_;
  AutoNumber auto_;
};

}  // namespace

std::string Formatter::vformat(std::string_view tmpl, const Args& args, const Kwargs& kwargs) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  // A new TemplateRun for each call makes automatic numbering start again at 0.
  TemplateRun(*this, args, kwargs).build(out, tmpl, 2);
  return out;
}

Value Formatter::get_value(const Value& key, const Args& args, const Kwargs& kwargs) {
  // Integer keys select positional arguments and the rest are read as keyword names, so an
  // override that passes on other keys must keep to these two kinds.
  if (key.is_int()) {
    Int i = key.as_int();
    if (i < 0 || i >= static_cast<Int>(args.size()))
      throw IndexError("Replacement index " + int_text(i) + " out of range for positional args tuple");
    return args[static_cast<std::size_t>(i)];
  }
  const Value* v = kwargs.find(key.as_str());
  if (!v) throw KeyError(key);
  return *v;
}

Value Formatter::convert_field(const Value& value, char conversion) {
  switch (conversion) {
    case 0:
      return value;
    case 'r':
      return Value(repr(value));
    case 's':
      return Value(str(value));
    case 'a':
      return Value(ascii(value));
    default:
      // Going through unsigned char keeps a negative char from being sign-extended into a huge
      // code point in the message.
      throw ValueError("Unknown conversion specifier " +
                       conversion_text(static_cast<unsigned char>(conversion)));
  }
}

std::string Formatter::format_field(const Value& value, std::string_view fspec) {
  return format(value, fspec);
}

std::string format_template(std::string_view tmpl, const Args& args, const Kwargs& kwargs) {
  Formatter f;
  return f.vformat(tmpl, args, kwargs);
}

}  // namespace dyn

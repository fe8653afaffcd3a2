#include "dyn/text.hpp"

#include "dyn/numtext.hpp"
#include "dyn/object.hpp"
#include "dyn/recursion.hpp"
#include "dyn/unicode.hpp"

namespace dyn {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, char prefix, char32_t cp, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void append_escaped(std::string& out, char32_t cp) {
  if (cp <= 0xFF)
    append_hex(out, 'x', cp, 2);
  else if (cp <= 0xFFFF)
    append_hex(out, 'u', cp, 4);
  else
    append_hex(out, 'U', cp, 8);
}

void append_code_point(std::string& out, char32_t cp, char quote, bool ascii_only) {
  switch (cp) {
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
  }
  if (cp == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (cp < 0x20 || cp == 0x7F) {
    append_hex(out, 'x', cp, 2);
  } else if (cp < 0x7F) {
    out += static_cast<char>(cp);
  } else if (!ascii_only && unicode::is_printable(cp)) {
    unicode::append_utf8(out, cp);
  } else {
    append_escaped(out, cp);
  }
}

// Whether the text shows as itself between single quotes: printable ASCII without quotes or
// backslashes (most keys and values of device output).
bool plain_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '\\' || c == '\'' || c == '"') return false;
  }
  return true;
}

}  // namespace

void repr_text_into(std::string& out, std::string_view text, bool ascii_only) {
  if (plain_ascii(text)) {
    out += '\'';
    out.append(text);
    out += '\'';
    return;
  }
  bool has_single = text.find('\'') != std::string_view::npos;
  char quote = has_single && text.find('"') == std::string_view::npos ? '"' : '\'';
  out += quote;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of plain printable ASCII are copied as they are.
    std::size_t run = pos;
    while (run < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x7F || c == '\\' || c == static_cast<unsigned char>(quote)) break;
      ++run;
    }
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos < text.size()) append_code_point(out, unicode::decode_next(text, pos), quote, ascii_only);
  }
  out += quote;
}

std::string repr_text(std::string_view text) {
  std::string out;
  repr_text_into(out, text);
  return out;
}

void repr_into(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      out += "None";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "True" : "False";
      return;
    case Value::Kind::Int:
      int_text_into(out, v.as_int());
      return;
    case Value::Kind::Float:
      float_repr_into(out, v.as_float());
      return;
    case Value::Kind::Str:
      repr_text_into(out, v.as_str());
      return;
    case Value::Kind::Object: {
      RecursionGuard level(" while getting the repr of an object");
      v.obj()->repr_into(out);
      return;
    }
  }
}

void str_into(std::string& out, const Value& v) {
  if (v.is_str())
    out += v.as_str();
  else if (Object* o = v.obj())
    o->str_into(out);
  else
    repr_into(out, v);
}

void join_str_into(std::string& out, std::span<const Value> items, std::string_view separator) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    str_into(out, items[i]);
  }
}

std::string join_str(std::span<const Value> items, std::string_view separator) {
  std::string out;
  join_str_into(out, items, separator);
  return out;
}

namespace {

// A container's text form is written into a buffer kept from one call to the next, then copied
// out at its final size: growing a fresh text of megabytes by doubling copies it about twice over
// and touches twice its pages. A representation made while another is being written (an object's
// own repr calling repr) writes into a text of its own.
class ReprBuffer {
 public:
  ReprBuffer() : busy_(in_use()) { in_use() = true; }
  ~ReprBuffer() {
    if (busy_) return;
    in_use() = false;
    if (shared().capacity() > kKeptCapacity) std::string().swap(shared());
  }
  std::string& text() {
    if (busy_) return own_;
    shared().clear();
    return shared();
  }

 private:
  static constexpr std::size_t kKeptCapacity = std::size_t(16) << 20;
  static std::string& shared() {
    thread_local std::string buffer;
    return buffer;
  }
  static bool& in_use() {
    thread_local bool flag = false;
    return flag;
  }
  bool busy_;
  std::string own_;
};

}  // namespace

std::string repr(const Value& v) {
  if (!v.is_object()) {
    std::string out;
    repr_into(out, v);
    return out;
  }
  ReprBuffer buffer;
  std::string& out = buffer.text();
  repr_into(out, v);
  return std::string(out);
}

std::string str(const Value& v) {
  if (v.is_str()) return v.as_str();
  std::string out;
  str_into(out, v);
  return out;
}

std::string ascii(const Value& v) {
  std::string r = repr(v);
  std::string out;
  out.reserve(r.size());
  for (std::size_t pos = 0; pos < r.size();) {
    char32_t cp = unicode::decode_next(r, pos);
    if (cp < 0x80)
      out += static_cast<char>(cp);
    else
      append_escaped(out, cp);
  }
  return out;
}

}  // namespace dyn

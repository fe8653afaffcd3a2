/*
 * Turns a template directory into a project. `render` settles the values first, then finds the
 * project directory, renders its names and file contents recursively into a scratch directory, and
 * renames that into place as the last step. Text and names go through the same `render_text`,
 * which finds fields, looks up their values and applies filters; names must then also pass
 * `check_path_component`. Failures are exceptions, and one raised while the tree is written
 * removes the scratch directory on its way out.
 */
#include "tolvar/utils/projecttemplate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/files.hpp"
#include "dyn/input.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace tolvar::utils::projecttemplate {

namespace fs = std::filesystem;

namespace {

// The cast is needed because std::isalnum is undefined for the negative values a plain char can
// hold.
bool is_identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Refusing a leading digit, blanks and punctuation is what keeps C++ braces such as "{{1, 2}}"
// from being read as a field.
bool is_key(std::string_view s) {
  return !s.empty() && !std::isdigit(static_cast<unsigned char>(s.front())) &&
         std::all_of(s.begin(), s.end(), is_identifier_char);
}

// The value as it stands between the double quotes of a C++ string literal, and so also within a
// one-line comment: no quote, backslash or line break of the value survives as itself. Control
// characters and bytes past ASCII become octal escapes, which end after three digits whatever
// follows (a hexadecimal one would take in the letters after it).
std::string cpp_string(const std::string& value) {
  static const char* const kDigits = "01234567";
  std::string out;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Three octal digits cover a whole byte: 0xC3 is 195, giving 3, 0 and 3, so it is written as
      // \303.
      out += {'\\', kDigits[byte >> 6], kDigits[(byte >> 3) & 7], kDigits[byte & 7]};
    } else {
      out += c;
    }
  }
  return out;
}

std::string apply_filter(std::string value, const std::string& filter) {
  if (filter == "identifier") {
    for (char& c : value)
      if (!is_identifier_char(c)) c = '_';
    // Checked after the replacement, so "9-lives" becomes "9_lives" and then "_9_lives"; an empty
    // value becomes "_".
    if (value.empty() || std::isdigit(static_cast<unsigned char>(value.front()))) value.insert(0, "_");
  } else if (filter == "lower" || filter == "upper") {
    value = filter == "lower" ? dyn::unicode::ascii_lower(value) : dyn::unicode::ascii_upper(value);
  } else if (filter == "words") {
    for (char& c : value)
      if (c == '_' || c == '-' || c == '.') c = ' ';
  } else if (filter == "cpp_string") {
    value = cpp_string(value);
  } else {
    throw dyn::KeyError(dyn::Args{dyn::Value("unknown template filter '" + filter + "'")});
  }
  return value;
}

// The returned reference points into `values` and lasts only as long as that list is left
// unchanged.
const std::string& value_of(const Context& values, const std::string& key) {
  for (const auto& [k, v] : values)
    if (k == key) return v;
  throw dyn::KeyError(dyn::Args{dyn::Value("unknown template value '" + key + "'")});
}

// The field between "{{" and "}}", when `inner` is one: its key and its filters, in order.
bool read_field(std::string_view inner, std::string& key, std::vector<std::string>& filters) {
  // Without a bar this is npos, so the substr below takes the whole text as the key and the filter
  // loop is skipped.
  std::size_t bar = inner.find('|');
  key = dyn::unicode::strip(inner.substr(0, bar), " ");
  filters.clear();
  while (bar != std::string_view::npos) {
    inner = inner.substr(bar + 1);
    bar = inner.find('|');
    filters.emplace_back(dyn::unicode::strip(inner.substr(0, bar), " "));
  }
  // Only the form of the names is checked. A well-formed but unknown filter still makes a field
  // and raises KeyError later, while an empty one, as in "a||b", makes the braces plain text.
  return is_key(key) && std::all_of(filters.begin(), filters.end(), is_key);
}

Context read_defaults(const fs::path& template_dir) {
  fs::path file = template_dir / kDefaultsFile;
  dyn::Value doc = dyn::json::loads(dyn::read_file(file.string()));
  auto dict = doc.ref<dyn::Dict>();
  if (!dict) throw dyn::ValueError("the template defaults " + file.string() + " are not a JSON object");
  Context defaults;
  // The order of the entries is kept, because a default may use only those before it.
  for (const auto& [k, v] : dict->items()) {
    if (!k.is_str() || !is_key(k.as_str()))
      throw dyn::ValueError("the template value name " + dyn::repr(k) + " of " + file.string() +
                            " is not a name");
    defaults.emplace_back(k.as_str(), dyn::str(v));
  }
  return defaults;
}

// Replaces an existing entry where it stands and appends a new one at the end, so keys stay
// unique.
void set_value(Context& values, const std::string& key, std::string value) {
  for (auto& [k, v] : values)
    if (k == key) {
      v = std::move(value);
      return;
    }
  values.emplace_back(key, std::move(value));
}

// The template's values: each default rendered with the values before it, the extra context
// replacing or adding entries, and, with questions on, the user's answers.
Context settle_values(const Context& defaults, bool no_input, const Context& extra_context) {
  Context values;
  for (const auto& [key, fallback] : defaults) {
    auto given = std::find_if(extra_context.begin(), extra_context.end(),
                              [&](const auto& e) { return e.first == key; });
    // A given value is taken literally, while a default is rendered against the values settled so
    // far: with name "abc", "{{ name }}_parser" gives "abc_parser". A default naming a later key
    // raises KeyError.
    std::string value = given != extra_context.end() ? given->second : render_text(fallback, values);
    if (!no_input) {
      std::string answer = dyn::input(key + " [" + value + "]: ");
      if (!answer.empty()) value = answer;
    }
    values.emplace_back(key, std::move(value));
  }
  for (const auto& [key, value] : extra_context) set_value(values, key, value);
  return values;
}

// The one project directory of the template: the directory whose name holds a field.
fs::path project_root(const fs::path& template_dir) {
  std::vector<fs::path> dirs;
  // Links and directories without "{{" in their name are passed over; zero or several matches are
  // refused below.
  for (const fs::directory_entry& e : fs::directory_iterator(template_dir))
    if (e.is_directory() && !e.is_symlink() && e.path().filename().string().find("{{") != std::string::npos)
      dirs.push_back(e.path());
  if (dirs.size() != 1)
    throw dyn::ValueError("the template " + template_dir.string() +
                          " must hold exactly one project directory, named with a field");
  return dirs.front();
}

std::string rendered_name(const fs::path& source, const Context& values) {
  std::string name = render_text(source.filename().string(), values);
  // The check must follow rendering: "{{ name }}" is a plain name in the template, but a value of
  // "../x" would make it a path.
  check_path_component(name, source.string());
  return name;
}

void copy_mode(const fs::path& from, const fs::path& to) {
  fs::permissions(to, fs::status(from).permissions(), fs::perm_options::replace);
}

// Renders the directory `source` into the new directory `target`.
void render_tree(const fs::path& source, const fs::path& target, const Context& values) {
  fs::create_directory(target);
  for (const fs::directory_entry& e : fs::directory_iterator(source)) {
    fs::path out = target / rendered_name(e.path(), values);
    // Two template names can render alike, for example when two fields have the same value; this
    // stops the second from overwriting the first. symlink_status also counts a dangling link as
    // present.
    if (fs::exists(fs::symlink_status(out)))
      throw dyn::ValueError("the template " + e.path().string() + " renders to " + out.string() +
                            ", which another entry of the template made already");
    // The link test is needed because is_directory and is_regular_file follow links.
    if (e.is_symlink() || !(e.is_directory() || e.is_regular_file()))
      throw dyn::ValueError("the template entry " + e.path().string() + " is neither a file nor a directory");
    if (e.is_directory()) {
      render_tree(e.path(), out, values);
    } else {
      dyn::write_file_atomically(out.string(), render_text(dyn::read_file(e.path().string()), values));
      // Carries over permissions such as the executable bit, which the newly written file would
      // not take from its source.
      copy_mode(e.path(), out);
    }
  }
}

// The scratch directory shares its parent with the final place because rename(2) cannot move
// across file systems. The random number keeps separate runs from meeting on one name.
fs::path temporary_beside(const fs::path& place) {
  std::random_device random;
  return place.parent_path() / ("." + place.filename().string() + ".tmp" + std::to_string(random()));
}

}  // namespace

std::string render_text(std::string_view text, const Context& values) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("}}", open + 2);
    std::string key;
    std::vector<std::string> filters;
    if (close == std::string_view::npos ||
        !read_field(text.substr(open + 2, close - open - 2), key, filters)) {
      // Copies only up to and including the opening braces and resumes right after them, so a real
      // field further on is still found: in "{{1, 2}} {{ key }}" the first pair stays and the
      // second is replaced.
      out.append(text.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    out.append(text.substr(pos, open - pos));
    std::string value = value_of(values, key);
    for (const std::string& filter : filters) value = apply_filter(std::move(value), filter);
    out += value;
    // Scanning resumes in the template text after the field, so braces inside an inserted value
    // are never expanded themselves.
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// `source` is used only in the error text. Refusing "/" also covers absolute paths, and a NUL
// would cut the name short in system calls.
void check_path_component(std::string_view component, std::string_view source) {
  bool plain = !component.empty() && component != "." && component != ".." &&
               component.find('/') == std::string_view::npos &&
               component.find('\0') == std::string_view::npos;
  if (!plain)
    throw dyn::ValueError("refusing the rendered path component " + dyn::repr_text(component) + " of " +
                          dyn::repr_text(source) +
                          ": a name must not be empty, '.', '..', absolute or hold '/'");
}

fs::path render(const fs::path& template_dir, bool no_input, const Context& extra_context,
                const fs::path& output_dir) {
  if (!fs::is_directory(template_dir)) dyn::raise_os_error(ENOENT, template_dir.string());
  // Values and the final name are settled before anything is written, so an error in them leaves
  // the disk untouched.
  Context values = settle_values(read_defaults(template_dir), no_input, extra_context);
  fs::path root = project_root(template_dir);
  // Made absolute so that the place has a real parent directory for the scratch directory, even
  // with the default ".".
  fs::path place = fs::absolute(output_dir) / rendered_name(root, values);
  if (fs::exists(fs::symlink_status(place))) dyn::raise_os_error(EEXIST, place.string());
  fs::path scratch = temporary_beside(place);
  try {
    render_tree(root, scratch, values);
    // Applied once the tree is complete, since a read-only mode set earlier could block creating
    // the entries inside.
    copy_mode(root, scratch);
    // rename(2) onto a directory that appeared meanwhile fails for a non-empty one, never merges.
    if (::rename(scratch.c_str(), place.c_str()) != 0) dyn::raise_os_error(errno, place.string());
  } catch (...) {
    // The error_code overload does not throw for a failed removal, so the original exception is
    // the one that reaches the caller.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    throw;
  }
  return place;
}

}  // namespace tolvar::utils::projecttemplate

#include "zavik/utils/pathfetch.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/numtext.hpp"
#include "dyn/re.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"
#include "zavik/abstract/lookup.hpp"

namespace zavik::utils {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.utils.pathfetch";

// A parenthesised part: "(" up to the first ")" on the same line. A nested group therefore ends at
// its first ")"; the rest of it stays in the text next to it and the two meet again afterwards.
const dyn::re::Pattern& regex_part() {
  static const auto pattern = dyn::re::compile(R"re(\(.*?\))re");
  return *pattern;
}

// Two words (letters, digits, "_" or parentheses) with white space between them, up to the next
// "]": a bracketed item holding blanks. A bare first key followed by a blank and a bracketed
// item matches too, so «a b[c]» keeps «a b» together.
const dyn::re::Pattern& multi_word_item() {
  static const auto pattern = dyn::re::compile(R"re([\(\w\)]+\s+[\(\w)\)]+.*?])re");
  return *pattern;
}

std::vector<std::string> all_matches(const dyn::re::Pattern& pattern, std::string_view text) {
  std::vector<std::string> found;
  for (std::string_view m : pattern.findall(text)) found.emplace_back(m);
  return found;
}

// The integer a key reads as, or the key as text.
Value key_of(const std::string& text) {
  try {
    return Value(dyn::parse_int(text, 10));
  } catch (const dyn::ValueError&) {
  } catch (const dyn::OverflowError&) {
  }
  return Value(text);
}

}  // namespace

std::deque<Value> str_to_list(std::string_view string) {
  std::string text(string);
  // Every replacement below swaps text for text of the same length, so a position taken while the
  // regular-expression parts are blanked out still points at the same place when they are put back.
  std::vector<std::pair<std::size_t, std::string>> parts;
  for (std::string& part : all_matches(regex_part(), text)) {
    std::size_t at = text.find(part);
    text.replace(at, part.size(), part.size(), ' ');
    parts.emplace_back(at, std::move(part));
  }

  // Bracketed items holding blanks: their blanks become "~" so the split below keeps them whole.
  std::vector<std::pair<std::string, std::string>> items;  // placeholder form -> item text
  for (std::string item : all_matches(multi_word_item(), text)) {
    std::erase(item, ']');
    std::string placeholder = item;
    std::replace(placeholder.begin(), placeholder.end(), ' ', '~');
    text = dyn::unicode::replace(text, item, placeholder);
    items.emplace_back(std::move(placeholder), std::move(item));
  }

  std::replace(text.begin(), text.end(), '[', ' ');
  std::replace(text.begin(), text.end(), ']', ' ');
  for (const auto& [at, part] : parts) text.replace(at, part.size(), part);

  std::deque<Value> keys;
  for (std::string_view word : dyn::unicode::split(text)) {
    std::string piece(word);
    // The latest entry of a placeholder is the one that counts.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (piece == it->first) {
        piece = it->second;
        break;
      }
    std::replace(piece.begin(), piece.end(), '~', ' ');
    keys.push_back(key_of(piece));
  }
  return keys;
}

void structure_verifier(std::string_view string, const Value&) {
  for (const Value& key : str_to_list(string)) {
    if (!key.is_str() || !key.as_str().starts_with('(')) continue;
    try {
      dyn::re::compile(key.as_str());
    } catch (const dyn::re::error& e) {
      dyn::raise_from(dyn::ValueError("'" + key.as_str() + "' is not a valid regex expression"), e);
    }
  }
}

namespace {

std::vector<std::string> dotted_names(const std::string& dotted) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1)
    names.push_back(dotted.substr(start, dot - start));
  names.push_back(dotted.substr(start));
  return names;
}

std::string missing_text(const std::string& name, const Value& where) {
  return "Couldn't find '" + name + "' in '" + dyn::str(where) + "'";
}

// Walks `names` down from `at`, one attribute per name. A name the abstraction package offers
// nothing for is reported for the whole path the caller asked for; any other missing name is
// reported by its own name and the object it was looked for in, rather than skipped, so a walk
// never hands back an object the caller did not ask for.
Value walk(Value at, const std::vector<std::string>& names, const std::string& pkg,
           const std::string& attr_name, const Value& device) {
  for (const std::string& name : names) {
    try {
      at = dyn::getattr(at, name);
    } catch (const dyn::LookupError& e) {
      if (e.text().find("abstraction package") == std::string::npos)
        dyn::raise_from(dyn::LookupError(missing_text(name, at)), e);
      dyn::LookupError error("Could not find " + pkg + "." + attr_name + " for device " +
                             dyn::str(dyn::getattr(device, "name", dyn::None)));
      error.context = e.clone();
      throw error;
    } catch (const dyn::AttributeError& e) {
      dyn::raise_from(dyn::AttributeError(missing_text(name, at)), e);
    }
  }
  return at;
}

Value load_from_module(const std::string& attr_name) {
  std::size_t dot = attr_name.rfind('.');
  if (dot == std::string::npos) throw dyn::ValueError("not enough values to unpack (expected 2, got 1)");
  std::string name = attr_name.substr(dot + 1);
  Value module(dyn::import_module(attr_name.substr(0, dot)));
  try {
    return dyn::getattr(module, name);
  } catch (const dyn::AttributeError& e) {
    dyn::raise_from(dyn::AttributeError(missing_text(name, module)), e);
  }
}

}  // namespace

Value load_attribute(const Value& pkg, const std::string& attr_name, const Value& device) {
  if (!dyn::truthy(pkg)) return load_from_module(attr_name);
  const std::string& package = pkg.as_str();
  Value module(dyn::import_module(package));
  std::vector<std::string> names = dotted_names(attr_name);
  if (!dyn::truthy(dyn::getattr(module, "__abstract_pkg", Value(false))))
    return walk(module, names, package, attr_name, device);
  // The front end answers for the package under its short name, the last component of its path.
  std::string short_name = package.substr(package.rfind('.') + 1);
  Value start(abstract::Lookup::from_device(device, {{short_name, module}}));
  names.insert(names.begin(), short_name);
  return walk(start, names, package, attr_name, device);
}

void register_pathfetch_module() {
  if (!dyn::is_registered("zavik.utils")) dyn::register_module({"zavik.utils", true, nullptr});
  dyn::register_module(
      {kModule, false, [](dyn::Module& m) {
         m.set("Lookup", dyn::getattr(Value(dyn::import_module("zavik.abstract")), "Lookup"));
         auto module_function = [&m](std::string name, std::vector<dyn::Param> params,
                                     dyn::Function::Body body) {
           auto f = dyn::Function::make(name, std::move(params), std::move(body));
           f->set_module(kModule);
           m.set(name, Value(f));
         };
         module_function("str_to_list", {{"string"}}, [](dyn::Args& a) {
           auto keys = str_to_list(a[0].as_str());
           return Value(dyn::List::make(std::vector<Value>(keys.begin(), keys.end())));
         });
         module_function("structure_verifier", {{"string"}, {"data"}}, [](dyn::Args& a) {
           structure_verifier(a[0].as_str(), a[1]);
           return Value();
         });
         module_function("load_attribute", {{"pkg"}, {"attr_name"}, {"device", dyn::None}},
                         [](dyn::Args& a) { return load_attribute(a[0], a[1].as_str(), a[2]); });
       }});
}

}  // namespace zavik::utils

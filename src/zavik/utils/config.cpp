/*
 * Parses indented configuration text in one pass, using a stack of open blocks, and exposes the
 * result through a `dyn` class. An instance starts with an empty `config`, which `tree` fills from
 * `text`. The diff code reads `config` and not the text, so `tree` has to run before two instances
 * are compared.
 */
#include "zavik/utils/config.hpp"

#include <vector>

#include "dyn/codec.hpp"
#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace zavik::utils {

using dyn::Value;

namespace {

constexpr const char* kModule = "zavik.utils.config";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Lines that carry no configuration: comments, and the words that open, close or end the text.
bool is_framing(std::string_view line) {
  // The empty test comes first because front() needs at least one character.
  if (line.empty() || line.front() == '!' || line.front() == '#') return true;
  if (line == "end" || line == "exit" || starts_with(line, "exit-")) return true;
  return starts_with(line, "Building configuration") || starts_with(line, "Current configuration");
}

// A tab counts as one column, the same as a space.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

std::string_view trim_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// `dict` is not owned: the root keeps the whole tree alive, and entries are never replaced during
// the parse.
struct Level {
  std::size_t indent;
  dyn::Dict* dict;
};

}  // namespace

Value config_tree(std::string_view text) {
  auto root = dyn::Dict::make();
  std::vector<Level> open{{0, root.get()}};
  for (const std::string& raw : dyn::unicode::splitlines(text)) {
    std::string_view line = trim_end(raw);
    std::size_t indent = indentation(line);
    std::string_view key = line.substr(indent);
    if (is_framing(key)) continue;
    while (open.size() > 1 && open.back().indent >= indent) open.pop_back();
    dyn::Dict* parent = open.back().dict;
    Value k(key);
    Value* child = parent->find(k);
    if (!child) {
      parent->set(k, Value(dyn::Dict::make()));
      child = parent->find(k);
    }
    open.push_back({indent, child->as<dyn::Dict>()});
  }
  return Value(root);
}

dyn::Class* Config::class_object() {
  // Built once, on the first call; later calls return the same class pointer.
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Config", kModule, {dyn::Object::class_object()},
                                  [] { return std::make_shared<Config>(); });
    k->def("__init__", {{"self"}, {"config"}}, [](dyn::Args& a) {
      dyn::setattr(a[0], "text", a[1]);
      dyn::setattr(a[0], "config", Value(dyn::Dict::make()));
      return Value();
    });
    k->def("tree", {{"self"}}, [](dyn::Args& a) {
      Value tree = config_tree(dyn::str(dyn::getattr(a[0], "text")));
      dyn::setattr(a[0], "config", tree);
      return tree;
    });
    return k;
  }();
  return c;
}

void init_config_module(dyn::Module& m) {
  m.set("Config", Config::class_object()->self());
  // Snapshots cross process boundaries (workers' results) as their text and tree.
  dyn::codec::register_attrs_class(Config::class_object());
}

}  // namespace zavik::utils

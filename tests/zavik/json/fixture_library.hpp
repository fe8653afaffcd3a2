// A device library made by a test: a package tree in a temporary directory (one directory per
// package, one empty file per module) and the matching modules in the module catalog, each with
// its members and where they are defined. Everything is removed when the fixture ends.
//
//   FixtureLibrary lib;                          // packages ixf and ixf.lib under lib.site()
//   lib.package("ixf.lib.vrenn", Token::Yes);
//   lib.module("ixf.lib.vrenn.get", {lib.function("ixf.lib.vrenn.get", "get_x", "Doc.", 12)});
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/object.hpp"
#include "zavik/abstract/lookup.hpp"
#include "zavik/extractor/_extractor.hpp"

namespace zavik::json::testing {

enum class Token : bool { No, Yes };

// One member of a fixture module: the name the module holds it under, the object, and the first
// line of its definition (none recorded when 0).
struct Member {
  std::string name;
  dyn::Value value;
  int line = 0;
};

class FixtureLibrary {
 public:
  static constexpr const char* kPrefix = "ixf";

  // `site` names the directory that holds the top package.
  explicit FixtureLibrary(std::string site = "site") : site_(std::move(site)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "indexforge-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    package(kPrefix);
    package("ixf.lib");
  }
  ~FixtureLibrary() {
    dyn::forget_modules(kPrefix);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  FixtureLibrary(const FixtureLibrary&) = delete;
  FixtureLibrary& operator=(const FixtureLibrary&) = delete;

  // The temporary directory, and the directory that holds the top package `ixf`.
  const std::string& dir() const { return dir_; }
  std::string site() const { return dir_ + "/" + site_; }
  // The directory of a dotted name below `site()`.
  std::string path_of(const std::string& dotted) const {
    std::string path = site();
    for (std::size_t start = 0;;) {
      auto dot = dotted.find('.', start);
      path += "/" + dotted.substr(start, dot - start);
      if (dot == std::string::npos) return path;
      start = dot + 1;
    }
  }

  // A registered package with its directory and `__init__` file; a token package carries the
  // marker `__abstract_token`.
  void package(const std::string& dotted, Token token = Token::No) {
    std::string path = path_of(dotted);
    std::filesystem::create_directories(path);
    write(path + "/__init__", "");
    dyn::ModuleDef def{dotted, true, nullptr, {path}, path + "/__init__"};
    if (token == Token::Yes) def.init = [](dyn::Module& m) { abstract::declare_token(m); };
    dyn::register_module(std::move(def));
  }
  // A directory that no package owns.
  void directory(const std::string& dotted) { std::filesystem::create_directories(path_of(dotted)); }

  // A registered module with its file; `source` is the source file its record names (none: the
  // record names no file, and the module's own file stands for it).
  void module(const std::string& dotted, std::vector<Member> members, std::optional<std::string> source = "",
              std::function<void(dyn::Module&)> extra = nullptr) {
    std::string path = path_of(dotted);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write(path, "");
    dyn::SourceRecord record{source.value_or(""), {}};
    for (const auto& m : members)
      if (m.line) record.lines.emplace_back(own_name(m.value), m.line);
    dyn::ModuleDef def{dotted, false, [members, extra](dyn::Module& mod) {
                         for (const auto& m : members) mod.set(m.name, m.value);
                         if (extra) extra(mod);
                       }};
    def.file = path;
    def.source = std::move(record);
    dyn::register_module(std::move(def));
  }
  // A module file that no registered module stands for.
  void stray_file(const std::string& dotted) { write(path_of(dotted), ""); }

  // A parser class of `module` (a class deriving from Extractor) with its commands (a text, or a
  // list of texts) and schema.
  static dyn::Class* parser(const std::string& module, const std::string& name, dyn::Value commands,
                            dyn::Value schema = dyn::Value(), std::string doc = {}) {
    auto* cls = dyn::Class::make(name, {extractor::Extractor::class_object()}, module);
    if (!commands.is_none()) cls->set_member("cli_command", commands);
    if (!schema.is_none()) cls->set_member("schema", schema);
    cls->set_doc(std::move(doc));
    return cls;
  }
  static dyn::Class* plain_class(const std::string& module, const std::string& name, std::string doc = {},
                                 std::vector<dyn::Class*> bases = {dyn::Object::class_object()}) {
    auto* cls = dyn::Class::make(name, std::move(bases), module);
    cls->set_doc(std::move(doc));
    return cls;
  }
  static dyn::Value function(const std::string& module, const std::string& name, std::string doc = {}) {
    auto f = dyn::Function::make(name, {}, [](dyn::Args&) { return dyn::Value(); });
    f->set_module(module).set_doc(std::move(doc));
    return dyn::Value(f);
  }
  static Member held(const std::string& name, dyn::Class* cls, int line) { return {name, cls->self(), line}; }

  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  static std::string own_name(const dyn::Value& v) {
    if (auto* c = v.as<dyn::Class>()) return c->name();
    if (auto* f = v.as<dyn::Function>()) return f->name();
    return {};
  }

  std::string site_, dir_;
};

// Sets VIRTUAL_ENV while it lives (unset when null), and puts back what was there.
class VirtualEnv {
 public:
  explicit VirtualEnv(const char* value) {
    if (const char* old = ::getenv("VIRTUAL_ENV")) saved_ = old;
    value ? ::setenv("VIRTUAL_ENV", value, 1) : ::unsetenv("VIRTUAL_ENV");
  }
  ~VirtualEnv() { saved_ ? ::setenv("VIRTUAL_ENV", saved_->c_str(), 1) : ::unsetenv("VIRTUAL_ENV"); }
  VirtualEnv(const VirtualEnv&) = delete;
  VirtualEnv& operator=(const VirtualEnv&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The whole content of a file.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `text` with every occurrence of `what` replaced by `by`.
inline std::string replaced(std::string text, const std::string& what, const std::string& by) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += by.size())
    text.replace(at, what.size(), by);
  return text;
}

}  // namespace zavik::json::testing

/*
 * Loads a harness datafile: reads the YAML, checks it against the layout of its kind, applies
 * checks the layout leaves open, and merges in the files it extends. Extended files go through the
 * same steps recursively, and the trail of files being loaded travels along to give messages their
 * context and to stop cycles. Each file is checked alone before its contents are merged, so an
 * error names the file that holds it. One loader class per kind exposes this to scripts.
 */
#include "zavik/harness/datafile/loader.hpp"

#include <filesystem>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/files.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "tolvar/utils/schemaengine.hpp"
#include "zavik/harness/datafile/schema.hpp"

namespace zavik::harness::datafile {

using dyn::Value;
namespace fs = std::filesystem;

namespace {

constexpr const char* kModule = "zavik.harness.datafile.loader";

// All the schemas are compiled on the first call and then reused. The list must follow the numeric
// order of the DatafileKind enumerators, because the kind's value is the index; a new kind needs
// its place here too.
const tolvar::utils::Schema& compiled_layout(DatafileKind kind) {
  static const std::vector<tolvar::utils::Schema> compiled = [] {
    std::vector<tolvar::utils::Schema> out;
    for (auto k : {DatafileKind::Mapping, DatafileKind::Trigger, DatafileKind::Verification,
                   DatafileKind::Config, DatafileKind::Pts, DatafileKind::Subsection})
      out.emplace_back(layout_of(k));
    return out;
  }();
  return compiled[static_cast<std::size_t>(kind)];
}

DatafileError datafile_error(const std::string& file, const Value& path, const std::string& reason) {
  std::string text = file + ": ";
  if (dyn::len(path)) text += tolvar::utils::path_text(dyn::iterate(path)) + ": ";
  DatafileError e(text + reason);
  e.setattr("file", Value(file));
  e.setattr("path", path);
  e.setattr("reason", Value(reason));
  return e;
}

// Being noreturn lets value-returning functions end in a handler that calls it. The cause is
// cloned so that it outlives the handler that caught it.
[[noreturn]] void fail(const std::string& file, const std::string& reason,
                       const dyn::BaseException* cause = nullptr, Value path = dyn::List::make()) {
  DatafileError e = datafile_error(file, path, reason);
  if (cause) {
    e.cause = cause->clone();
    e.suppress_context = true;
  }
  throw e;
}

// One file being loaded, and the files that extend it (innermost last), for messages and for
// refusing files that extend themselves.
struct Reading {
  std::string file;                  // as messages name it
  std::vector<std::string> chain;    // the files loading it, outermost first, as messages name them
  std::vector<fs::path> chain_keys;  // the same, as canonical paths
};

std::string extended_by(const Reading& r) {
  return r.chain.empty() ? "" : " (extended by " + r.chain.back() + ")";
}

Value read_document(const Reading& r) {
  std::error_code ec;
  // The error_code overload does not throw, so a missing file falls through to the load below and
  // gets its "not found" message there; this test turns away directories and the like.
  fs::file_status status = fs::status(r.file, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) fail(r.file, "not a regular file" + extended_by(r));
  try {
    Value document = dyn::yaml::safe_load_file(r.file);
    // An empty document loads as None and becomes an empty dict, so the layout check sees a
    // mapping.
    return document.is_none() ? Value(dyn::Dict::make()) : document;
  } catch (const dyn::yaml::YAMLError& e) {
    fail(r.file, "not valid YAML: " + e.text(), &e);
  } catch (const dyn::FileNotFoundError& e) {
    // This handler must stand before the one for OSError, the base class, which would otherwise
    // catch missing files and give them the general message.
    fail(r.file, "datafile not found" + extended_by(r), &e);
  } catch (const dyn::OSError& e) {
    fail(r.file, "cannot be read" + extended_by(r) + ": " + e.text(), &e);
  }
}

Value checked(DatafileKind kind, const Value& document, const std::string& file) {
  try {
    return compiled_layout(kind).validate(document);
  } catch (tolvar::utils::SchemaError& e) {
    fail(file, dyn::str(e.getattribute("reason")), &e, e.getattribute("path"));
  }
}

// What the layouts leave open but the steps cannot run with: a common setup or cleanup whose
// `sections` is a text or a number would run no step at all, and a configuration whose `sleep` is
// no number of seconds would fail only once it has been applied.
void check_beyond_layout(DatafileKind kind, const Value& contents, const std::string& file) {
  // The dict is dereferenced without a test, so contents must have passed `checked` with a layout
  // that has a mapping on top; extended_files relies on the same.
  const dyn::Dict& top = *contents.as<dyn::Dict>();
  if (kind == DatafileKind::Subsection) {
    for (const char* part : {"setup", "cleanup"}) {
      auto* side = top.get(Value(part)).as<dyn::Dict>();
      Value sections = side ? side->get(Value("sections")) : Value();
      if (!sections.is_none() && !sections.as<dyn::List>() && !sections.as<dyn::Dict>())
        fail(file,
             "expected a list of step names or a mapping of steps, got " + tolvar::utils::shown(sections),
             nullptr, dyn::list({part, "sections"}));
    }
  } else if (kind == DatafileKind::Config) {
    const Value* sleep = top.find(Value("sleep"));
    // Written as !(x >= 0) rather than x < 0 so that NaN is refused too. A `sleep` that is present
    // but None also fails, while a missing one is fine.
    if (sleep && (!(sleep->is_int() || sleep->is_float()) || !(sleep->as_float() >= 0)))
      fail(file, "expected a number of seconds (0 or more), got " + tolvar::utils::shown(*sleep), nullptr,
           dyn::list({"sleep"}));
  }
}

// Lays `upper` over `lower` (the merge rule of the header).
Value merged(const Value& lower, const Value& upper) {
  auto* low = lower.as<dyn::Dict>();
  auto* up = upper.as<dyn::Dict>();
  // Only two dicts are merged; in every other pairing, lists included, upper replaces lower whole.
  // {a: {x: 1, y: 2}, l: [1]} under {a: {y: 3}, l: [2]} gives {a: {x: 1, y: 3}, l: [2]}.
  if (!low || !up) return upper;
  auto out = low->copy();
  for (const auto& [key, value] : up->items()) {
    const Value* under = out->find(key);
    out->set(key, under ? merged(*under, value) : value);
  }
  return out;
}

// The files named under `extends`, as paths to read.
std::vector<std::string> extended_files(const Value& contents, const std::string& file) {
  Value extends = contents.as<dyn::Dict>()->get("extends");
  if (extends.is_none()) return {};
  auto* names = extends.as<dyn::List>();
  auto wrong = [&](const Value& v) {
    fail(file, "expected a file name or a list of file names, got " + tolvar::utils::shown(v), nullptr,
         dyn::list({"extends"}));
  };
  if (!names) wrong(extends);
  std::vector<std::string> out;
  fs::path dir = fs::path(file).parent_path();
  for (const Value& name : names->items) {
    if (!name.is_str() || name.as_str().empty()) wrong(name);
    // Names are relative to the directory of the extending file, not the working directory:
    // "../base.yaml" in "jobs/a/t.yaml" is "jobs/base.yaml". An absolute name replaces the
    // directory.
    fs::path target = (dir / name.as_str()).lexically_normal();
    if (!target.has_filename()) target = target.parent_path();  // "dir/." names "dir"
    out.push_back(target.string());
  }
  return out;
}

// Different spellings of a path, and symbolic links to one file, must give equal keys for the
// cycle check. weakly_canonical also accepts paths that do not exist, so a missing file is
// reported later, when it is read.
fs::path canonical_key(const std::string& file) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(file, ec);
  return ec ? fs::path(file).lexically_normal() : key;
}

std::string cycle_text(const Reading& r) {
  std::string out;
  for (const std::string& f : r.chain) out += f + " -> ";
  return out + r.file;
}

Value load_with_extends(DatafileKind kind, const Reading& r) {
  fs::path key = canonical_key(r.file);
  // This must come before the file is read, or a cycle would recurse without end. The error goes
  // to the last file of the chain, whose `extends` named this one: if a extends b and b extends a,
  // b is blamed with "a -> b -> a". A match implies that the chain is not empty.
  for (const fs::path& k : r.chain_keys)
    if (k == key)
      fail(r.chain.back(), "the datafiles extend each other: " + cycle_text(r), nullptr,
           dyn::list({"extends"}));
  Value contents = checked(kind, read_document(r), r.file);
  check_beyond_layout(kind, contents, r.file);
  Value result = dyn::Dict::make();
  // Later names win over earlier ones, and the file itself over all of them: extending [a, b] with
  // a = {x: 1, y: 1}, b = {y: 2} and own contents {z: 3} gives x: 1, y: 2, z: 3.
  for (const std::string& base : extended_files(contents, r.file)) {
    // Each branch gets its own copy of the chain, so a file reached through two different bases is
    // loaded twice and not mistaken for a cycle. Both lists must grow together.
    Reading inner{base, r.chain, r.chain_keys};
    inner.chain.push_back(r.file);
    inner.chain_keys.push_back(key);
    result = merged(result, load_with_extends(kind, inner));
  }
  return merged(result, contents);
}

}  // namespace

DYN_DEFINE_ERROR(DatafileError, kModule, dyn::Exception)

const Value& layout_of(DatafileKind kind) {
  const schema::Structures& s = schema::structures();
  // A kind without a case would fall out of the switch and get the subsection layout, so a new
  // kind needs its own case.
  switch (kind) {
    case DatafileKind::Mapping:
      return s.mappingdatafile_schema;
    case DatafileKind::Trigger:
      return s.triggerdatafile_schema;
    case DatafileKind::Verification:
      return s.verificationdatafile_schema;
    case DatafileKind::Config:
      return s.configdatafile_schema;
    case DatafileKind::Pts:
      return s.ptsdatafile_schema;
    case DatafileKind::Subsection:
      break;
  }
  return s.subsectiondatafile_schema;
}

Value load_datafile(DatafileKind kind, const std::string& path) {
  return load_with_extends(kind, Reading{path, {}, {}});
}

// --- The module --------------------------------------------------------------------------------

dyn::Class* DatafileLoader::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("DatafileLoader", kModule, {dyn::Object::class_object()});
    k->def("__init__", {{"self"}}, [](dyn::Args& a) {
      // DatafileLoader is registered without a factory, so a plain instance of it is not a native
      // loader and is refused here; the classes per kind pass a factory that makes one.
      if (!a[0].as<DatafileLoader>())
        throw dyn::TypeError(
            "DatafileLoader is made through the loader of a kind, such as PtsdatafileLoader");
      return Value();
    });
    k->def("load", {{"self"}, {"path"}},
           [](dyn::Args& a) { return dyn::self_as<DatafileLoader>(a[0])->load(dyn::str(a[1])); });
    k->set_member("schema", dyn::Property::make([](const Value& self) {
                    return dyn::self_as<DatafileLoader>(self)->schema();
                  }));
    return k;
  }();
  return c;
}

dyn::Class* MappingdatafileLoader::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("MappingdatafileLoader", kModule, {DatafileLoader::class_object()},
                          [] { return std::make_shared<MappingdatafileLoader>(); });
  return c;
}
dyn::Class* TriggerdatafileLoader::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("TriggerdatafileLoader", kModule, {DatafileLoader::class_object()},
                          [] { return std::make_shared<TriggerdatafileLoader>(); });
  return c;
}
dyn::Class* VerificationdatafileLoader::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("VerificationdatafileLoader", kModule, {DatafileLoader::class_object()},
                          [] { return std::make_shared<VerificationdatafileLoader>(); });
  return c;
}
dyn::Class* ConfigdatafileLoader::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("ConfigdatafileLoader", kModule, {DatafileLoader::class_object()},
                          [] { return std::make_shared<ConfigdatafileLoader>(); });
  return c;
}
dyn::Class* PtsdatafileLoader::class_object() {
  static dyn::Class* c = dyn::Class::builtin("PtsdatafileLoader", kModule, {DatafileLoader::class_object()},
                                             [] { return std::make_shared<PtsdatafileLoader>(); });
  return c;
}
dyn::Class* SubsectiondatafileLoader::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("SubsectiondatafileLoader", kModule, {DatafileLoader::class_object()},
                          [] { return std::make_shared<SubsectiondatafileLoader>(); });
  return c;
}

void init_loader_module(dyn::Module& m) {
  dyn::import_module("zavik.harness.datafile.schema");
  for (dyn::Class* c : {DatafileLoader::class_object(), MappingdatafileLoader::class_object(),
                        TriggerdatafileLoader::class_object(), VerificationdatafileLoader::class_object(),
                        ConfigdatafileLoader::class_object(), PtsdatafileLoader::class_object(),
                        SubsectiondatafileLoader::class_object(), DatafileError::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace zavik::harness::datafile

// The harness datafile loader (module `zavik.harness.datafile.loader`): reads a datafile of one
// of the six kinds, resolves `extends`, and checks it against its kind's layout (schema.hpp).
//
//   Value triggers = load_datafile(DatafileKind::Trigger, "jobs/trigger_datafile.yaml");
//   Value pts = PtsdatafileLoader().load("jobs/pts_datafile.yaml");
//
// Reading. The file is YAML, read by the runtime's loader: mappings become dicts in the file's
// order and scalars are typed by the YAML 1.1 rules (`yes`/`no`/`on`/`off` are booleans, `010`
// is the integer 8, `1.0` a floating-point number, a quoted scalar a text). An empty file is an
// empty mapping. Only regular files are read.
//
// Extends. The trigger, verification, profiling and subsection datafiles may name other
// datafiles of the same kind under `extends` (one file name or a list of them; a relative name is
// taken from the directory of the file that names it). Each file is checked on its own; then the
// extended files, each with its own `extends` resolved first, are merged in the order given, and
// the extending file is merged over the result. Merging lays one mapping over another: a key of
// the upper one whose value and the lower one's value are both mappings is merged the same way,
// key by key; any other value of the upper one (a list included) replaces the lower one's. Keys
// keep the place they have in the lower mapping; new keys follow, in the upper mapping's order.
// The result's `extends` is therefore the extending file's own list. Files that extend
// themselves, directly or through others, are refused.
//
// Beyond the layout. Each file is also refused when the job could not run what it says: a
// subsection datafile's `setup / sections` or `cleanup / sections` that is neither a list nor a
// mapping (nor empty), and a configuration datafile's `sleep` that is no number of seconds of 0 or
// more.
//
// Errors. Every failure is a DatafileError naming the file, where inside it, and why:
//   "jobs/trigger.yaml: TriggerSleep / count: expected 'int', got 'float' (2.5)"
//   "jobs/trigger.yaml: not valid YAML: ... line 3, column 5 ..."
//   "jobs/base.yaml: datafile not found (extended by jobs/trigger.yaml)"
// with the underlying error (SchemaError, YAMLError, OSError) as its cause.
#pragma once

#include <cstdint>
#include <string>

#include "dyn/errors.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness::datafile {

enum class DatafileKind : std::uint8_t { Mapping, Trigger, Verification, Config, Pts, Subsection };

// A datafile that cannot be loaded. The text is "{file}: {key path}: {reason}", or "{file}:
// {reason}" when the fault is the file's as a whole; the attributes `file` (a text), `path` (the
// list of keys, empty for the whole file) and `reason` (a text) give the parts apart.
DYN_ERROR(DatafileError, dyn::Exception)

// The layout (from schema.hpp) that datafiles of this kind are checked against.
const dyn::Value& layout_of(DatafileKind kind);

// Reads the datafile at `path`, resolves its `extends` and checks it: the checked contents, a
// dict in the file's order. Raises DatafileError.
dyn::Value load_datafile(DatafileKind kind, const std::string& path);

// The loader of one kind of datafile, as the runtime sees it: `PtsdatafileLoader().load(path)`.
// The base class is not made directly; each kind has its own class below.
class DatafileLoader : public dyn::Object {
  DYN_CLASS_DECL
 public:
  DatafileKind kind() const { return kind_; }
  const dyn::Value& schema() const { return layout_of(kind_); }
  dyn::Value load(const std::string& path) const { return load_datafile(kind_, path); }
  bool has_own_attrs() const override { return false; }

 protected:
  explicit DatafileLoader(DatafileKind kind) : kind_(kind) {}

 private:
  DatafileKind kind_;
};

#define ZAVIK_DATAFILE_LOADER(Name, Kind)          \
  class Name : public DatafileLoader {             \
    DYN_CLASS_DECL                                 \
   public:                                         \
    Name() : DatafileLoader(DatafileKind::Kind) {} \
  };
ZAVIK_DATAFILE_LOADER(MappingdatafileLoader, Mapping)
ZAVIK_DATAFILE_LOADER(TriggerdatafileLoader, Trigger)
ZAVIK_DATAFILE_LOADER(VerificationdatafileLoader, Verification)
ZAVIK_DATAFILE_LOADER(ConfigdatafileLoader, Config)
ZAVIK_DATAFILE_LOADER(PtsdatafileLoader, Pts)
ZAVIK_DATAFILE_LOADER(SubsectiondatafileLoader, Subsection)
#undef ZAVIK_DATAFILE_LOADER

// Fills the module: the loader classes (each with `load(path)` and `schema`) and DatafileError.
void init_loader_module(dyn::Module& m);

}  // namespace zavik::harness::datafile

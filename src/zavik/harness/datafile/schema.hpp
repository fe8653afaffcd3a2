// The layout of the six harness datafiles (module `zavik.harness.datafile.schema`) and the
// operations named inside it.
//
// Each layout is a plain nested dict of the datafile schema engine's markers
// (tolvar/utils/schemaengine.hpp), built once on first use and shared read-only; the datafile
// loader (loader.hpp) checks a datafile against the layout of its kind. No layout requires a key.
//
//   layout                        datafile       top-level keys
//   mappingdatafile_schema        mapping        devices, topology
//   triggerdatafile_schema        trigger        extends, data, <uid> entries, global_processors, order
//   verificationdatafile_schema   verification   extends, <uid> entries, global_processors
//   configdatafile_schema         configuration  devices, exclude_config_check, sleep
//   ptsdatafile_schema            profiling      extends, exclude, <feature> entries
//   subsectiondatafile_schema     subsection     extends, setup, cleanup
#pragma once

#include "dyn/value.hpp"

namespace dyn {
class Module;
}

namespace zavik::harness::datafile::schema {

// A text becomes a new one-element list holding it; any other value comes back itself (a list
// is the very same list). Never fails.
dyn::Value str_to_list(const dyn::Value& value);
// The value itself, whatever it holds: these mark the places of per-device attributes, processor
// entries and subsection entries, whose form the readers check.
dyn::Value devices(const dyn::Value& value);
dyn::Value processors(const dyn::Value& value);
dyn::Value subsections(const dyn::Value& value);

// The callables (functions or classes) that one dotted name ("module.path.name") or a list of
// them denote, in order. Names resolve through the module catalog only: the module path is
// imported from the catalog, then each further component is read as a member from the top-level
// package down. A module that cannot be imported, a missing member or an object that cannot be
// called raises the general error (dyn::Exception) "Cannot translate '{name}' into a callable
// object/class" with the failure as its cause; a name that is no text fails the same way. A name
// without a dot has an empty module path, which the importer refuses with ValueError "Empty module
// name", untranslated; any other error of an importing module's initialiser also passes unchanged.
dyn::Value load_to_objects(const dyn::Value& value);

struct Structures {
  dyn::Value mappingdatafile_schema;
  dyn::Value triggerdatafile_schema;
  dyn::Value verificationdatafile_schema;
  dyn::Value configdatafile_schema;
  dyn::Value ptsdatafile_schema;
  dyn::Value subsectiondatafile_schema;
};
// The six layouts, built on the first call, in the order of the fields; their `Use` markers hold
// the module's own operation objects (the functions `str_to_list`, `devices`, ... of the module).
const Structures& structures();

// Fills the module: the five operations (each taking one argument `value`) and the six layouts.
void init_schema_module(dyn::Module& m);

}  // namespace zavik::harness::datafile::schema

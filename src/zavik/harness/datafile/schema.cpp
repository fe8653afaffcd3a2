/*
 * Builds the layouts of the six datafile kinds as nested dicts of schema engine markers and
 * publishes them, with five value operations, as a runtime module. The operations are wrapped once
 * as runtime functions, and the layout builders put those same objects into their `Use` markers.
 * Small builders supply the fragments that several layouts share. Operations and layouts both sit
 * in function-local statics, built by whoever asks first; building the layouts pulls in the
 * operations, so callers need not ask for the two in a set order.
 */
#include "zavik/harness/datafile/schema.hpp"

#include "dyn/containers.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "tolvar/utils/schemaengine.hpp"

namespace zavik::harness::datafile::schema {

using dyn::Value;
using tolvar::utils::Any;
using tolvar::utils::Optional;
using tolvar::utils::Or;
using tolvar::utils::Use;

namespace {

constexpr const char* kModule = "zavik.harness.datafile.schema";

// Wraps a C++ function as a runtime function of one parameter, `value`. The lambda keeps just the
// function pointer, so it refers to nothing that could go out of scope.
Value operation(const char* name, Value (*body)(const Value&)) {
  auto f = dyn::Function::make(name, {{"value"}}, [body](dyn::Args& a) { return body(a[0]); });
  f->set_module(kModule);
  return f;
}

// The module's operations as objects of the runtime, made once: the layouts' `Use` markers and
// the module's attributes are these same objects.
struct Operations {
  // The `schema::` qualifier is needed: inside this struct the bare name means the member being
  // initialised, not the function.
  Value str_to_list = operation("str_to_list", schema::str_to_list);
  Value load_to_objects = operation("load_to_objects", schema::load_to_objects);
  Value devices = operation("devices", schema::devices);
  Value processors = operation("processors", schema::processors);
  Value subsections = operation("subsections", schema::subsections);
};

const Operations& operations() {
  static const Operations ops;
  return ops;
}

}  // namespace

Value str_to_list(const Value& value) {
  if (value.is_str()) return dyn::list({value});
  return value;
}

Value devices(const Value& value) {
  return value;
}

Value processors(const Value& value) {
  return value;
}

Value subsections(const Value& value) {
  return value;
}

// --- load_to_objects ---------------------------------------------------------------------------

namespace {

// Marked as not returning, so the lines after a call in `callable_at` may rely on the condition
// just tested, such as the name being a text.
[[noreturn]] void cannot_translate(const Value& name, const dyn::BaseException& cause) {
  dyn::raise_from(dyn::Exception("Cannot translate '" + dyn::str(name) + "' into a callable object/class"),
                  cause);
}

// The object at the dotted name: its module imported from the catalog, then each component after
// the first read as a member, from the top-level package down.
Value object_at(const std::string& name) {
  // For "a.b.c" the last dot gives the module path "a.b", which is imported; the walk then starts
  // at the loaded package "a" and reads "b" and "c" in turn. Both "c" and ".c" give an empty
  // module path.
  std::size_t last_dot = name.rfind('.');
  std::string module_path = last_dot == std::string::npos ? std::string() : name.substr(0, last_dot);
  // The language's importer refuses an empty module path with a value error of its own, which is
  // no failure to load a module.
  if (module_path.empty()) throw dyn::ValueError("Empty module name");
  // The import has to come first: the lookup of the top-level package below expects it to be
  // loaded by then.
  dyn::import_module(module_path);
  std::size_t first_dot = name.find('.');
  Value object = dyn::loaded_module(name.substr(0, first_dot));
  // The bound includes `name.size()` so that a trailing dot counts: "a.b." ends with a read of the
  // member "" instead of quietly giving "a.b".
  for (std::size_t start = first_dot + 1; start <= name.size();) {
    std::size_t end = std::min(name.find('.', start), name.size());
    object = dyn::getattr(object, std::string_view(name).substr(start, end - start));
    start = end + 1;
  }
  return object;
}

Value callable_at(const Value& name) {
  if (!name.is_str())
    cannot_translate(name, dyn::TypeError("a dotted name is a text, not '" + dyn::type_name(name) + "'"));
  Value object;
  // These two kinds of error are translated, with the original kept as the cause. The ValueError
  // for an empty module path matches neither handler and leaves as it is.
  try {
    object = object_at(name.as_str());
  } catch (const dyn::ImportError& e) {
    cannot_translate(name, e);
  } catch (const dyn::AttributeError& e) {
    cannot_translate(name, e);
  }
  if (!dyn::callable(object))
    cannot_translate(name, dyn::TypeError("'" + dyn::type_name(object) + "' object is not callable"));
  return object;
}

}  // namespace

Value load_to_objects(const Value& value) {
  auto result = dyn::List::make();
  // Going through `str_to_list` makes a single name a list of one; iterated directly, a text would
  // be taken character by character. The first name that fails ends the call, so no partial list
  // is returned.
  for (const Value& name : dyn::iterate(str_to_list(value))) result->append(callable_at(name));
  return result;
}

// --- The layouts -------------------------------------------------------------------------------

namespace {

using tolvar::utils::type_bool;
using tolvar::utils::type_float;
using tolvar::utils::type_int;
using tolvar::utils::type_list;
using tolvar::utils::type_str;

using Rows = std::initializer_list<std::pair<Value, Value>>;

// Turns key and value pairs into one level of a layout. The keys are markers: `Optional` for a
// named key, `Any` for a key of whatever name.
Value rows(Rows entries) {
  return dyn::dict(entries);
}

Value any_mapping() {
  return rows({{Any(), Any()}});
}

// The three keys share one marker whose operation returns its value unchanged, so a layout fixes
// where processors may stand but not what form they have.
Value processor_kinds() {
  Value p = Use(operations().processors);
  return rows({{Optional("pre"), p}, {Optional("post"), p}, {Optional("exception"), p}});
}

Value source() {
  return rows({{Optional("pkg"), type_str()}, {Optional("class"), type_str()}});
}

Value iteration() {
  return rows({{Optional("attempt"), type_int()}, {Optional("interval"), type_int()}});
}

Value labelled() {
  return rows({{Optional("label"), type_str()}});
}

Value mapping_layout() {
  // `cli` takes one text or a list of texts or other values; the remaining named contexts take a
  // text, and `custom` takes a mapping of free form.
  Value contexts = rows({{Optional("cli"), Or({type_str(), type_list()})},
                         {Optional("yang"), type_str()},
                         {Optional("netconf"), type_str()},
                         {Optional("gnmi"), type_str()},
                         {Optional("restconf"), type_str()},
                         {Optional("xml"), type_str()},
                         {Optional("rest"), type_str()},
                         {Optional("web"), type_str()},
                         {Optional("tgn"), type_str()},
                         {Optional("custom"), any_mapping()}});
  Value device = rows({{Optional("context"), type_str()},
                       {Optional("pool_size"), type_int()},
                       {Optional("label"), type_str()},
                       {Optional("mapping"), contexts}});
  // `links` has a row of its own beside the open row, since its value maps link names directly to
  // labels, while another key is a device whose links to labels lie one level deeper, under
  // `interfaces`.
  Value topology = rows({{Optional("links"), rows({{Any(), labelled()}})},
                         {Any(), rows({{Optional("interfaces"), rows({{Any(), labelled()}})}})}});
  return rows({{Optional("devices"), rows({{Any(), device}})}, {Optional("topology"), topology}});
}

Value trigger_layout() {
  // Here `devices_attributes` passes through unchecked, whereas the trigger entry below requires a
  // mapping for it.
  Value local_verification = rows({{Optional("devices"), type_list()},
                                   {Optional("devices_attributes"), Use(operations().devices)},
                                   {Optional("iteration"), iteration()},
                                   {Optional("parameters"), any_mapping()},
                                   {Optional("exclude"), type_list()}});
  // The open row lets an entry carry keys of its own choosing, while the named rows still bind:
  // `count: 2.5` is refused as a float. That strictness is why `tgn_max_outage` lists both number
  // types, so that 5 and 2.5 both pass.
  Value entry =
      rows({{Optional("source"), source()},
            {Optional("processors"), processor_kinds()},
            {Optional("groups"), type_list()},
            {Optional("count"), type_int()},
            {Optional("devices"), type_list()},
            {Optional("devices_attributes"), any_mapping()},
            {Optional("verifications"), rows({{Any(), local_verification}})},
            {Optional("tgn_timeout"), type_int()},
            {Optional("tgn_delay"), type_int()},
            {Optional("tgn_max_outage"), Or({type_int(), type_float()})},
            {Optional("zavik_telemetry"), type_bool()},
            {Optional("telemetry_plugins"), type_list()},
            {Optional("skip_global_verifications"), type_list()},
            {Any(), Any()},
            {Optional("sections"), rows({{Any(), rows({{Optional("processors"), processor_kinds()}})}})}});
  // `data`, `global_processors` and `order` need their own rows; without them they would fall to
  // the open row and be checked as trigger entries, which a list such as `order` could not
  // satisfy.
  return rows({{Optional("extends"), Use(operations().str_to_list)},
               {Optional("data"), Any()},
               {Any(), entry},
               {Optional("global_processors"), processor_kinds()},
               {Optional("order"), type_list()}});
}

Value verification_layout() {
  Value entry = rows({{Optional("source"), source()},
                      {Optional("processors"), processor_kinds()},
                      {Optional("groups"), type_list()},
                      {Optional("count"), type_int()},
                      {Optional("exclude"), type_list()},
                      {Optional("iteration"), iteration()},
                      {Optional("parameters"), any_mapping()},
                      {Optional("devices"), type_list()},
                      {Optional("devices_attributes"), Use(operations().devices)},
                      {Optional("zavik_telemetry"), type_bool()},
                      {Optional("telemetry_plugins"), type_list()},
                      {Any(), Any()}});
  return rows({{Optional("extends"), Use(operations().str_to_list)},
               {Any(), entry},
               {Optional("global_processors"), processor_kinds()}});
}

Value config_layout() {
  // An entry's `sleep` is held to an integer here. The top-level `sleep` below is left open,
  // because the loader itself checks that it is a number of seconds of 0 or more.
  Value entry = rows({{Optional("config"), type_str()},
                      {Optional("sleep"), type_int()},
                      {Optional("invalid"), type_list()}});
  return rows({{Optional("devices"), rows({{Any(), rows({{Any(), entry}})}})},
               {Optional("exclude_config_check"), Any()},
               {Optional("sleep"), Any()}});
}

Value pts_layout() {
  Value feature = rows({{Optional("source"), source()},
                        {Optional("exclude"), type_list()},
                        {Optional("devices"), type_list()},
                        {Optional("devices_attributes"), Use(operations().devices)}});
  // A top-level `exclude` holds keys left out of every feature's comparison.
  return rows({{Optional("extends"), Use(operations().str_to_list)},
               {Optional("exclude"), type_list()},
               {Any(), feature}});
}

Value subsection_layout() {
  // Called once for `setup` and once for `cleanup`, so the two parts have equal but separate
  // dicts. `sections` passes unchanged through its operation; that it is a list, a mapping or
  // empty is checked by the loader.
  auto part = [] {
    return rows({{Optional("sections"), Use(operations().subsections)},
                 {Optional("order"), type_list()},
                 {Optional("processors"), processor_kinds()},
                 {Optional("telemetry_plugins"), type_list()}});
  };
  return rows({{Optional("extends"), Use(operations().str_to_list)},
               {Optional("setup"), part()},
               {Optional("cleanup"), part()}});
}

}  // namespace

// Later calls return the same dicts, which the module's attributes hand out too, so a change made
// to one would alter the checks of the whole process.
const Structures& structures() {
  // Designated initialisers run in order: the layouts are built as the module lists them.
  static const Structures s{
      .mappingdatafile_schema = mapping_layout(),
      .triggerdatafile_schema = trigger_layout(),
      .verificationdatafile_schema = verification_layout(),
      .configdatafile_schema = config_layout(),
      .ptsdatafile_schema = pts_layout(),
      .subsectiondatafile_schema = subsection_layout(),
  };
  return s;
}

void init_schema_module(dyn::Module& m) {
  // The engine's module is imported before the layouts, which consist of its markers, are
  // published in this one.
  dyn::import_module("tolvar.utils.schemaengine");
  const Operations& ops = operations();
  m.set("str_to_list", ops.str_to_list);
  m.set("load_to_objects", ops.load_to_objects);
  m.set("devices", ops.devices);
  m.set("processors", ops.processors);
  m.set("subsections", ops.subsections);
  const Structures& s = structures();
  m.set("mappingdatafile_schema", s.mappingdatafile_schema);
  m.set("triggerdatafile_schema", s.triggerdatafile_schema);
  m.set("verificationdatafile_schema", s.verificationdatafile_schema);
  m.set("configdatafile_schema", s.configdatafile_schema);
  m.set("ptsdatafile_schema", s.ptsdatafile_schema);
  m.set("subsectiondatafile_schema", s.subsectiondatafile_schema);
}

}  // namespace zavik::harness::datafile::schema

/*
 * Holds the JSON writer, reader and file functions to recorded results and to hand-written edge
 * cases. The golden tests read one JSON document per line from the data directory, rebuild
 * structures that JSON cannot express with untag, turn recorded options into keyword arguments and
 * compare the text or the error through expect_outcome. The other tests state their expectation in
 * place, mostly through error_text for failures. File tests work in a TempDir of their own, so no
 * test depends on another. The golden files are themselves parsed with json::loads, so a broken
 * reader can also fail the writer's golden tests.
 */
#include "dyn/json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dyn/containers.hpp"

namespace {

namespace json = dyn::json;
namespace fs = std::filesystem;
using dyn::Dict;
using dyn::List;
using dyn::Value;

// ZAVIK_TEST_DATA has to be a string literal supplied at build time, without a trailing slash.
std::string data_path(const std::string& name) {
  return std::string(ZAVIK_TEST_DATA) + "/json/" + name;
}

// Binary mode keeps the bytes as stored, which the byte-for-byte comparisons below rely on. A file
// that cannot be opened reads as empty text.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The documents of a golden file with one JSON document per line.
std::vector<Value> read_lines(const std::string& name) {
  std::vector<Value> rows;
  std::istringstream in(read_bytes(data_path(name)));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(json::loads(line));
  // Without this check a missing or empty golden file would give no rows, and the loops over it
  // would pass without testing anything.
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

// The value must hold a List, as the result of as<List>() is not checked. The reference points
// into that list and lasts no longer than it does.
const std::vector<Value>& items(const Value& v) {
  return v.as<List>()->items;
}

// A structure from its tagged JSON form (see make_golden.py): tagged containers, plain scalars.
Value untag(const Value& v) {
  // as<Dict>() gives null for another kind of value, so a scalar comes back unchanged. In this
  // form a Dict is a tag, never data: a real dict appears as {"dict": [[key, value], ...]}.
  auto* d = v.as<Dict>();
  if (!d) return v;
  // A tagged form has one entry, so the first is taken without looking for more. An empty Dict
  // would break this.
  auto [tag, body] = *d->items().begin();
  const std::string& kind = tag.as_str();
  if (kind == "dict") {
    auto out = Dict::make();
    // Keys go through untag too, because a dict here may have keys that JSON objects cannot, such
    // as numbers or tuples.
    for (const Value& pair : items(body)) out->set(untag(items(pair)[0]), untag(items(pair)[1]));
    return out;
  }
  std::vector<Value> parts;
  for (const Value& part : items(body)) parts.push_back(untag(part));
  if (kind == "list") return List::make(std::move(parts));
  if (kind == "tuple") return dyn::Tuple::make(std::move(parts));
  // A tag other than the three above is taken to be a set.
  auto set = dyn::Set::make();
  for (Value& part : parts) set->add(part);
  return set;
}

// The language's sorted(), as the `default` the golden cases name.
Value sorted_function() {
  // The lambda has the raw signature, so it picks its argument out of `args` itself. It sorts a
  // copy and leaves the object being encoded untouched.
  return dyn::Function::raw("sorted", [](dyn::Args& args, dyn::Kwargs&) -> Value {
    std::vector<Value> out = dyn::iterate(args.at(0));
    std::stable_sort(out.begin(), out.end(), dyn::less);
    return List::make(std::move(out));
  });
}

dyn::Kwargs kwargs_of(const Value& options) {
  dyn::Kwargs kwargs;
  // JSON cannot carry a function, so the recorded value of "default" is ignored and the sorting
  // function is passed in its place. Other options keep their recorded value.
  for (auto [name, value] : options.as<Dict>()->items())
    kwargs.add(name.as_str(), name.as_str() == "default" ? sorted_function() : value);
  return kwargs;
}

// `expected` is {"text": ...} or {"error": [kind, message]}; the language's UnicodeDecodeError
// is our UnicodeError.
void expect_outcome(const Value& expected, const std::function<std::string()>& run) {
  // `run` is called once, inside the branch that applies. On the text path nothing is caught, so
  // an unexpected exception fails the test by itself.
  auto* e = expected.as<Dict>();
  if (const Value* text = e->find(Value("text"))) {
    EXPECT_EQ(run(), text->as_str());
    return;
  }
  const auto& error = items(*e->find(Value("error")));
  std::string kind = error[0].as_str() == "UnicodeDecodeError" ? "UnicodeError" : error[0].as_str();
  try {
    std::string got = run();
    // Reached when no exception came. ADD_FAILURE records the failure without throwing, so the
    // loop over the golden rows goes on.
    ADD_FAILURE() << "expected " << kind << ": " << error[1].as_str() << "\ngot: " << got;
  } catch (const dyn::BaseException& x) {
    EXPECT_EQ(x.kind(), kind);
    EXPECT_EQ(x.text(), error[1].as_str());
  }
}

// A fresh directory, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "json_test.XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in `pattern`, so it needs a
    // writable buffer, not a constant.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
    // A directory is listed in no set order, so the names are sorted to make comparisons steady.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

// Catches the named error class and those derived from it; an exception of another kind passes
// through and fails the test. The returned "(no error)" makes a missing exception show up as a
// plain text mismatch.
template <class Error>
std::string error_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// The structures of the golden cases by name.
std::map<std::string, Value> golden_structures() {
  std::map<std::string, Value> structures;
  for (const Value& row : read_lines("structures.jsonl"))
    structures[items(row)[0].as_str()] = untag(items(row)[1]);
  return structures;
}

// --- Golden cases ------------------------------------------------------------------------------

TEST(JsonGolden, EncodeMatchesTheLanguageForEveryStructureAndOptionSet) {
  std::map<std::string, Value> structures = golden_structures();
  for (const Value& row : read_lines("encode_cases.jsonl")) {
    const std::string& name = items(row)[0].as_str();
    SCOPED_TRACE(name + " with " + json::dumps(items(row)[1]));
    // operator[] on the map would quietly add an empty Value for an unknown name, so a golden row
    // that names no structure stops the test here.
    ASSERT_TRUE(structures.count(name));
    dyn::Kwargs kwargs = kwargs_of(items(row)[1]);
    expect_outcome(items(row)[2], [&] { return json::dumps(structures[name], kwargs); });
  }
}

TEST(JsonGolden, DecodeMatchesTheLanguage) {
  // An input is either a JSON string or {"hex": "..."}, which allows bytes that are not valid
  // UTF-8 and so could not stand in the golden file. Each pair of digits gives one byte: "ff"
  // becomes 255.
  for (const Value& row : read_lines("decode_cases.jsonl")) {
    const Value& input = items(row)[0];
    std::string text;
    if (input.is_str()) {
      text = input.as_str();
    } else {
      const std::string& hex = input.as<Dict>()->find(Value("hex"))->as_str();
      for (std::size_t i = 0; i < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    SCOPED_TRACE("input " + json::dumps(input));
    // The decoded value is written again with default options, so one text comparison covers its
    // types, nesting and key order.
    expect_outcome(items(row)[1], [&] { return json::dumps(json::loads(text)); });
  }
}

TEST(JsonGolden, DumpWritesTheLanguagesFiles) {
  TempDir dir;
  Value nested;
  for (const Value& row : read_lines("structures.jsonl"))
    if (items(row)[0].as_str() == "nested") nested = untag(items(row)[1]);
  for (const Value& row : read_lines("files.jsonl")) {
    // The name serves twice: as the recorded file in the data directory and as the file written in
    // the temporary one.
    const std::string& name = items(row)[0].as_str();
    SCOPED_TRACE(name);
    json::dump(nested, dir / name, kwargs_of(items(row)[1]));
    EXPECT_EQ(read_bytes(dir / name), read_bytes(data_path(name)));
    // And back: the file reads as the same data.
    EXPECT_EQ(json::dumps(json::load(dir / name), kwargs_of(items(row)[1])), read_bytes(data_path(name)));
  }
}

// --- Writer ------------------------------------------------------------------------------------

TEST(JsonWriter, OptionsStructGivesTheSameTextAsKeywords) {
  Value v = dyn::dict({{"b", dyn::list({1, 2.5})}, {"a", dyn::dict({})}, {"é", Value()}});
  EXPECT_EQ(json::dumps(v), R"({"b": [1, 2.5], "a": {}, "\u00e9": null})");
  EXPECT_EQ(json::dumps(v, {.ensure_ascii = false, .sort_keys = true, .indent = 2}),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.5\n  ],\n  \"é\": null\n}");
  EXPECT_EQ(json::dumps(v, {.sort_keys = true, .separators = std::pair{",", ":"}}),
            R"({"a":{},"b":[1,2.5],"\u00e9":null})");
  // A negative indent still breaks lines but adds no spaces before the items.
  EXPECT_EQ(json::dumps(dyn::list({1, 2}), {.indent = -3}), "[\n1,\n2\n]");
  // indent_text takes the place of the count: one level is "--", not eight characters.
  EXPECT_EQ(json::dumps(dyn::list({1, 2}), {.indent = 8, .indent_text = "--"}), "[\n--1,\n--2\n]");
}

TEST(JsonWriter, DumpsIntoAppends) {
  std::string out = "x=";
  // The text goes after what `out` already holds, so the "x=" must survive.
  json::dumps_into(out, dyn::list({true, "t"}));
  EXPECT_EQ(out, R"(x=[true, "t"])");
}

TEST(JsonWriter, InvalidUtf8InATextIsWrittenAsReplacementOrKept) {
  Value v = std::string(
      "a\xff"
      "b");
  // With ASCII output the stray byte becomes the escape for U+FFFD. With ensure_ascii off, below,
  // it is copied through as it is.
  EXPECT_EQ(json::dumps(v), R"("a\ufffdb")");
  EXPECT_EQ(json::dumps(v, {.ensure_ascii = false}),
            "\"a\xff"
            "b\"");
}

TEST(JsonWriter, CircularReferencesAreRefused) {
  auto self_list = List::make();
  self_list->append(self_list);
  auto self_dict = Dict::make();
  // The dict holds itself through a list, so the check has to follow the whole path from the root
  // and not just look at the direct parent.
  self_dict->set("inner", dyn::list({self_dict}));
  for (const Value& v : {Value(self_list), Value(self_dict)}) {
    EXPECT_EQ(error_text<dyn::ValueError>([&] { json::dumps(v); }), "Circular reference detected");
    EXPECT_EQ(error_text<dyn::ValueError>([&] { json::dumps(v, {.indent = 2}); }),
              "Circular reference detected");
    // Without the circular check the depth limit is what ends the walk, hence another error class
    // and text.
    EXPECT_EQ(error_text<dyn::RecursionError>([&] { json::dumps(v, {.check_circular = false}); }),
              "maximum recursion depth exceeded while encoding a JSON object");
  }
  // Breaks both cycles, so that neither container still holds itself when the test ends.
  self_list->items.clear();
  self_dict->clear();

  // The same object twice is no cycle.
  Value shared = dyn::list({1});
  EXPECT_EQ(json::dumps(dyn::list({shared, dyn::dict({{"again", shared}})})), R"([[1], {"again": [1]}])");

  // A `default` that hands back the object it was given.
  Value set = dyn::Set::of({1});
  auto identity = [](const Value& x) { return x; };
  // The set never changes into something that can be written, so the check must also cover objects
  // passed to `default`, or the calls would repeat until the depth limit.
  EXPECT_EQ(error_text<dyn::ValueError>([&] { json::dumps(set, {.default_fn = identity}); }),
            "Circular reference detected");
}

TEST(JsonWriter, DepthLimit) {
  // The innermost list counts as the first level, so the loop starts at 1 and nest(1) is [0].
  auto nest = [](int depth) {
    Value v = dyn::list({0});
    for (int i = 1; i < depth; ++i) v = dyn::list({v});
    return v;
  };
  // 1000 opening brackets, the 0 and 1000 closing brackets make 2001 characters. One more level is
  // refused.
  EXPECT_EQ(json::dumps(nest(1000)).size(), 2001u);
  EXPECT_EQ(error_text<dyn::RecursionError>([&] { json::dumps(nest(1001)); }),
            "maximum recursion depth exceeded while encoding a JSON object");
}

TEST(JsonWriter, DefaultFunction) {
  Value v = dyn::list({dyn::Set::of({"b", "a"}), 1});
  auto to_list = [](const Value& x) {
    std::vector<Value> out = dyn::iterate(x);
    return Value(List::make(std::move(out)));
  };
  // The list returned by `default` is encoded in its turn, in the order the set was filled.
  EXPECT_EQ(json::dumps(v, {.default_fn = to_list}), R"([["b", "a"], 1])");
  // Its errors go through as they are.
  auto refuse = [](const Value&) -> Value { throw dyn::KeyError(Value("nope")); };
  EXPECT_EQ(error_text<dyn::KeyError>([&] { json::dumps(v, {.default_fn = refuse}); }), "'nope'");
  // A default that empties the list being written: the writer stops at the new end, as the
  // language's does, and touches nothing freed.
  auto list = List::make(std::vector<Value>{dyn::Set::make(), 1, 2});
  auto clear = [&](const Value&) {
    list->items.clear();
    return Value("x");
  };
  EXPECT_EQ(json::dumps(list, {.default_fn = clear}), R"(["x"])");
}

TEST(JsonWriter, KeywordArgumentErrors) {
  Value v = dyn::list({1});
  EXPECT_EQ(error_text<dyn::TypeError>([&] {
              json::dumps(v, dyn::Kwargs{{"sortkeys", true}});
            }),
            "JSONEncoder.__init__() got an unexpected keyword argument 'sortkeys'");
  EXPECT_EQ(error_text<dyn::TypeError>([&] {
              // A float is no valid indent, and the error is worded as the language words
              // multiplying a text by a float.
              json::dumps(v, dyn::Kwargs{{"indent", 1.5}});
            }),
            "can't multiply sequence by non-int of type 'float'");
  EXPECT_EQ(error_text<dyn::ValueError>([&] {
              json::dumps(v, dyn::Kwargs{{"separators", dyn::tuple({",", ":", "x"})}});
            }),
            "too many values to unpack (expected 2)");
  EXPECT_EQ(error_text<dyn::ValueError>([&] {
              json::dumps(v, dyn::Kwargs{{"separators", dyn::tuple({","})}});
            }),
            "not enough values to unpack (expected 2, got 1)");
  // An indent of None means the one-line form, and the given separators are used without added
  // spaces.
  EXPECT_EQ(json::dumps(dyn::list({1, 2}),
                        dyn::Kwargs{{"separators", dyn::tuple({"|", "="})}, {"indent", Value()}}),
            "[1|2]");
  // A bool counts as an integer, so true indents by one space.
  EXPECT_EQ(json::dumps(dyn::list({1}), dyn::Kwargs{{"indent", true}}), "[\n 1\n]");
}

// --- Reader ------------------------------------------------------------------------------------

TEST(JsonReader, KindsOfValues) {
  Value v = json::loads(R"({"o": {}, "a": [], "i": -7, "f": 2.0, "t": "x", "b": false, "n": null})");
  auto* d = v.as<Dict>();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->get("o").as<Dict>(), nullptr);
  EXPECT_NE(d->get("a").as<List>(), nullptr);
  EXPECT_TRUE(d->get("i").is_int());
  EXPECT_EQ(d->get("i").as_int(), -7);
  EXPECT_TRUE(d->get("f").is_float());
  EXPECT_TRUE(d->get("t").is_str());
  EXPECT_TRUE(d->get("b").is_bool());
  EXPECT_TRUE(d->get("n").is_none());
  // -0.0 == 0.0 holds, so a plain comparison would miss a lost sign. NaN is unequal even to itself
  // and needs isnan for the same kind of reason.
  EXPECT_TRUE(std::signbit(json::loads("-0.0").as_float()));
  EXPECT_TRUE(std::isnan(json::loads("NaN").as_float()));
}

TEST(JsonReader, IntegersBeyond128BitsRaiseOverflowError) {
  dyn::Int max = json::loads("170141183460469231731687303715884105727").as_int();
  // 2^127 - 1 is the largest signed 128-bit number. The shift is done unsigned because 2^127
  // itself does not fit the signed type.
  EXPECT_EQ(max, static_cast<dyn::Int>((static_cast<unsigned __int128>(1) << 127) - 1));
  EXPECT_EQ(error_text<dyn::OverflowError>([] { json::loads("170141183460469231731687303715884105728"); }),
            "int too big to convert: line 1 column 1 (char 0)");
  EXPECT_EQ(error_text<dyn::OverflowError>([] { json::loads("[1,\n -1" + std::string(60, '0') + "]"); }),
            "int too big to convert: line 2 column 2 (char 5)");
}

TEST(JsonReader, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(json::loads(R"("\ud800")").as_str(), fffd);
  EXPECT_EQ(json::loads(R"("\udc00x")").as_str(), fffd + "x");
  // The second escape is not a low surrogate, so it does not pair up. It must not be swallowed
  // with the first: the A stays.
  EXPECT_EQ(json::loads(R"("\ud800\u0041")").as_str(), fffd + "A");
  EXPECT_EQ(json::loads(R"("\ud800\ud800\udc00")").as_str(), fffd + "\xF0\x90\x80\x80");
}

TEST(JsonReader, DepthLimit) {
  // Arrays may be empty at the innermost level, but an object needs a value after its key, hence
  // the "1". Depth 2 gives [[]] or {"k":{"k":1}}.
  auto nested = [](int depth, char open, std::string_view inner, char close) {
    std::string text;
    for (int i = 0; i < depth; ++i) (text += open) += inner;
    return text + (open == '[' ? "" : "1") + std::string(depth, close);
  };
  EXPECT_NO_THROW(json::loads(nested(1000, '[', "", ']')));
  EXPECT_EQ(error_text<dyn::RecursionError>([&] { json::loads(nested(1001, '[', "", ']')); }),
            "maximum recursion depth exceeded while decoding a JSON array from a unicode string");
  EXPECT_EQ(error_text<dyn::RecursionError>([&] { json::loads(nested(1001, '{', R"("k":)", '}')); }),
            "maximum recursion depth exceeded while decoding a JSON object from a unicode string");
}

TEST(JsonReader, DecodeErrorIsAValueErrorWithPositions) {
  dyn::Class* c = json::JSONDecodeError::class_object();
  EXPECT_EQ(c->module(), "json.decoder");
  EXPECT_TRUE(c->is_subclass_of(dyn::ValueError::class_object()));
  // The class can be found by its full dotted name, and the lookup must give the same class
  // object, not an equal one.
  EXPECT_EQ(dyn::find_error_class("json.decoder.JSONDecodeError"), c);
  try {
    json::loads("[\"日本\",\n  x]");
    FAIL() << "no error";
  } catch (const dyn::ValueError& e) {
    EXPECT_EQ(e.kind(), "JSONDecodeError");
    // Positions count characters, not bytes. The bracket, quotes, two characters, comma, line
    // break and two spaces take offsets 0 to 8, so x is at 9; counted in bytes it would be 13, as
    // each of the two characters takes three.
    EXPECT_EQ(e.text(), "Expecting value: line 2 column 3 (char 9)");
    // The exception is caught by its base class, yet its clone must still carry the decoder's own
    // attributes.
    Value error = e.clone();
    EXPECT_EQ(dyn::getattr(error, "msg").as_str(), "Expecting value");
    EXPECT_EQ(dyn::getattr(error, "pos").as_int(), 9);
    EXPECT_EQ(dyn::getattr(error, "lineno").as_int(), 2);
    EXPECT_EQ(dyn::getattr(error, "colno").as_int(), 3);
  }
}

TEST(JsonReader, KeysKeepTheirOrderAndDuplicatesTheFirstPlace) {
  Value v = json::loads(R"({"z": 1, "a": 2, "z": 3, "m": {"z": 4}})");
  // The second "z" replaces the value 1 with 3 but stays ahead of "a". The "z" in the inner object
  // is a separate key.
  EXPECT_EQ(json::dumps(v), R"({"z": 3, "a": 2, "m": {"z": 4}})");
}

// --- Files -------------------------------------------------------------------------------------

TEST(JsonFiles, DumpReplacesKeepingTheModeAndLeavesNothingBehind) {
  TempDir dir;
  const std::string path = dir / "out.json";
  json::dump(dyn::list({1}), path);
  EXPECT_EQ(read_bytes(path), "[1]");
  // umask cannot be read without setting it, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A new file gets the usual mode for a created file: with a mask of 022 that is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A mode that a new file would not get under the common 022 mask, so that a replacement that
  // forgot to carry the mode over would show.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  json::dump(dyn::dict({{"k", "v"}}), path, {.indent = 2});
  EXPECT_EQ(read_bytes(path), "{\n  \"k\": \"v\"\n}");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The listing would reveal a temporary file left beside the target.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.json"});
}

TEST(JsonFiles, AnErrorLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir / "out.json";
  json::dump(dyn::list({1}), path);
  // The set comes after an item that can be written, so the failure happens once encoding has
  // begun, and the old content must still be there.
  EXPECT_THROW(json::dump(dyn::list({1, dyn::Set::make()}), path), dyn::TypeError);
  EXPECT_EQ(read_bytes(path), "[1]");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.json"});
}

// A file is written straight from the structure, a block at a time, never as one text: its bytes
// are those of the text form, for every golden case (indentation, sorted keys, ASCII or UTF-8
// texts, float forms, keys that are not texts), and a case that fails leaves the old file.
TEST(JsonFiles, DumpWritesTheBytesOfTheTextFormForEveryGoldenCase) {
  TempDir dir;
  const std::string path = dir / "out.json";
  std::map<std::string, Value> structures = golden_structures();
  for (const Value& row : read_lines("encode_cases.jsonl")) {
    const std::string& name = items(row)[0].as_str();
    SCOPED_TRACE(name + " with " + json::dumps(items(row)[1]));
    // Written afresh for each case, so that a failing case finds "old" and not the output of the
    // case before it.
    std::ofstream(path, std::ios::binary) << "old";
    dyn::Kwargs kwargs = kwargs_of(items(row)[1]);
    expect_outcome(items(row)[2], [&] {
      json::dump(structures[name], path, kwargs);
      // Returning the file's bytes lets the outcomes recorded for dumps judge dump as well. If
      // dump throws, this read is not reached.
      return read_bytes(path);
    });
    if (items(row)[2].as<Dict>()->find(Value("error"))) {
      EXPECT_EQ(read_bytes(path), "old");
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.json"});
  }
}

// A document of many blocks, with texts longer than a block and characters escaped across the
// blocks' edges.
TEST(JsonFiles, DumpOfALargeDocumentIsItsTextForm) {
  TempDir dir;
  auto rows = List::make();
  // Each row mixes a non-ASCII text, a float with a long fraction (except when i is a multiple of
  // 7) and an integer key, which must be written as a text.
  for (int i = 0; i < 20000; ++i)
    rows->append(
        dyn::dict({{"name", "r\xc3\xa9seau-" + std::to_string(i)}, {"rate", i / 7.0}, {i, i % 2 == 0}}));
  // Each quote is escaped to two characters, so the last 300000 take 600000 bytes in the file. The
  // euro sign between the two runs is three bytes in UTF-8 and six as an ASCII escape.
  rows->append(std::string(600000, 'x') + "\xe2\x82\xac" + std::string(300000, '"'));
  for (const json::DumpOptions& options :
       {json::DumpOptions{}, json::DumpOptions{.ensure_ascii = false, .indent = 2}}) {
    json::dump(rows, dir / "big.json", options);
    EXPECT_EQ(read_bytes(dir / "big.json"), json::dumps(rows, options));
  }
}

TEST(JsonFiles, OsErrors) {
  TempDir dir;
  const std::string missing = dir / "no/such.json";
  // The parent directory is missing, so the error must name the path the caller gave, not another
  // file used on the way.
  EXPECT_EQ(error_text<dyn::FileNotFoundError>([&] { json::dump(1, missing); }),
            "[Errno 2] No such file or directory: '" + missing + "'");
  EXPECT_EQ(error_text<dyn::FileNotFoundError>([&] { json::load(missing); }),
            "[Errno 2] No such file or directory: '" + missing + "'");
  const std::string sub = dir / "sub";
  fs::create_directory(sub);
  // The target exists but is a directory, so dump has to refuse it with the same error that load
  // gives.
  EXPECT_EQ(error_text<dyn::OSError>([&] { json::dump(1, sub); }),
            "[Errno 21] Is a directory: '" + sub + "'");
  EXPECT_EQ(error_text<dyn::OSError>([&] { json::load(sub); }), "[Errno 21] Is a directory: '" + sub + "'");
}

TEST(JsonFiles, LoadReadsTheWholeFile) {
  TempDir dir;
  const std::string path = dir / "big.json";
  std::string text = "[";
  // The ", " matches the writer's default separator, so the loaded list must come out as exactly
  // this text, and a read that stopped early could not match it.
  for (int i = 0; i < 20000; ++i) text += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  text += "]";
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(json::dumps(json::load(path)), text);
  // Opening the stream again truncates the file, leaving just the byte order mark and "[]". The
  // mark is refused, not skipped, although what follows it is valid JSON.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[]";
  EXPECT_EQ(error_text<json::JSONDecodeError>([&] { json::load(path); }),
            "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
}

}  // namespace

/*
 * Checks the binary encoding of dyn values, in memory with encode() and decode() and on disk with
 * save() and load(). Valid values go through round_trip() and are compared by kind, contents,
 * printed form and, where objects are shared or form cycles, by identity. Malformed input is put
 * together with Stream and judged by the text of the DecodeError it causes. Values are reference
 * counted, so tests that build cycles cut them at the end, in the original and in the decoded
 * copy. Codecs are registered outside the test objects, so the CodecObjects fixture removes its
 * own after each test.
 */
#include "dyn/codec.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <msgpack.hpp>

#include "dyn/containers.hpp"
#include "dyn/text.hpp"

using namespace dyn;
using namespace std::string_literals;
namespace codec = dyn::codec;

namespace {

Value round_trip(const Value& v) {
  return codec::decode(codec::encode(v));
}

// Hand-made encoded streams, for input that the encoder never writes. The operation numbers are
// those of the format's version 1; a change of them is a change of format.
enum : std::int8_t { kBigInt = 1, kList, kTuple, kDict, kSet, kRef, kObject, kObject2, kError, kClass };

// Builds a stream item by item; the methods return the stream so that calls chain.
// Stream().op(kList).n(1).nil() is the header, the list operation, the count 1 and one None, which
// is the list [None]. Counts are not checked against what follows, which is how the wrong ones are
// made.
struct Stream {
  struct Sink {
    // The header is the four letters and the version byte, so the first item stands at offset 5,
    // the position that some of the expected error texts name.
    std::string data = std::string("ZVKD\x01", 5);
    void write(const char* p, std::size_t n) { data.append(p, n); }
  } sink;
  // The packer keeps a reference to the sink, so the sink has to be declared, and thus built,
  // before it.
  msgpack::packer<Sink> pk{sink};

  // An operation is a msgpack extension item without payload whose type is the operation number;
  // it takes three bytes: the extension marker, the length 0 and the number.
  Stream& op(std::int8_t o) {
    pk.pack_ext(0, o);
    return *this;
  }
  // Writes a count, an object number or a plain integer item; all have the same form, and only the
  // position tells them apart. msgpack picks the shortest encoding, so small numbers take one
  // byte.
  Stream& n(std::uint64_t v) {
    pk.pack_uint64(v);
    return *this;
  }
  Stream& str(std::string_view s) {
    pk.pack_str(static_cast<std::uint32_t>(s.size()));
    pk.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
    return *this;
  }
  Stream& nil() {
    pk.pack_nil();
    return *this;
  }
  Stream& boolean(bool b) {
    b ? pk.pack_true() : pk.pack_false();
    return *this;
  }
  // The reference points into the stream, so with a temporary Stream the bytes must be copied
  // before the full expression ends.
  const std::string& bytes() const { return sink.data; }
};

// When decoding succeeds, the result describes the value instead, so that a stream accepted by
// mistake shows what it became in the failed comparison. Errors of other types are not caught and
// fail the test.
std::string decode_error_text(std::string_view bytes) {
  try {
    Value v = codec::decode(bytes);
    return "decoded to " + repr(v);
  } catch (const codec::DecodeError& e) {
    return e.text();
  }
}

// Breaks the reference cycles a test made, so that the leak checker sees them freed.
void clear_list(const Value& v) {
  // A value that is not a list is left alone.
  if (auto* l = v.as<List>()) l->items.clear();
}

// --- Scalars ---------------------------------------------------------------------------------

TEST(CodecScalars, RoundTripKeepsKindAndValue) {
  // The shift is done unsigned because 2^127 does not fit the signed type; for the same reason the
  // minimum is written as -max - 1.
  const Int int128_max = static_cast<Int>((static_cast<unsigned __int128>(1) << 127) - 1);
  const Int int128_min = -int128_max - 1;
  const Int two_64 = static_cast<Int>(1) << 64;
  // The integers sit on both sides of the limits of msgpack's own integers, which reach from -2^63
  // to 2^64 - 1: two_64 and the smallest int64 less one are the first values beyond them. The text
  // of 70000 bytes is too long for a 16-bit length, and the one with a zero byte must not end
  // there.
  std::vector<Value> cases = {
      Value(),
      Value(true),
      Value(false),
      Value(0),
      Value(1),
      Value(-1),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(static_cast<Int>(std::numeric_limits<std::uint64_t>::max())),
      Value(two_64),
      Value(-two_64 - 1),
      Value(static_cast<Int>(std::numeric_limits<std::int64_t>::min()) - 1),
      Value(int128_max),
      Value(int128_min),
      Value(0.0),
      Value(1.5),
      Value(-2.25e300),
      Value(5e-324),
      Value(std::numeric_limits<double>::infinity()),
      Value(-std::numeric_limits<double>::infinity()),
      Value(""),
      Value("plain"),
      Value("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"),
      Value(std::string("nul\0inside", 10)),
      Value(std::string(70000, 'x')),
  };
  for (const Value& v : cases) {
    Value back = round_trip(v);
    // Equality alone is not enough, since values of different kinds can be equal.
    EXPECT_EQ(back.kind(), v.kind()) << repr(v);
    EXPECT_TRUE(back == v) << repr(v) << " came back as " << repr(back);
    if (v.is_int()) {
      EXPECT_TRUE(back.as_int() == v.as_int()) << repr(v);
    }
    if (v.is_str()) {
      EXPECT_EQ(back.as_str(), v.as_str());
    }
  }
}

// These need a test of their own because == cannot judge them: -0.0 equals 0.0, and a NaN is not
// even equal to itself.
TEST(CodecScalars, FloatSpecialsKeepTheirBits) {
  Value neg_zero = round_trip(Value(-0.0));
  ASSERT_TRUE(neg_zero.is_float());
  EXPECT_TRUE(std::signbit(neg_zero.as_float()));
  Value nan = round_trip(Value(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan.is_float());
  EXPECT_TRUE(std::isnan(nan.as_float()));
}

TEST(CodecScalars, BoolAndIntStayApart) {
  // 1 == True in the language, but the kind must survive.
  Value back = round_trip(list({Value(true), Value(1), Value(1.0)}));
  auto& items = back.as<List>()->items;
  EXPECT_TRUE(items[0].is_bool());
  EXPECT_TRUE(items[1].is_int());
  EXPECT_TRUE(items[2].is_float());
}

// The expected text carries the s suffix because it contains zero bytes: taken as a plain C string
// it would end at the first one. A container is its operation, its count and then its items in
// place, so the inner tuple simply follows as the fourth item.
TEST(CodecFormat, PinnedBytes) {
  // The format is read by other runs of the program (snapshot files): its bytes are fixed.
  std::string expected =
      "ZVKD\x01"s
      "\xc7\x00\x02"s  // list
      "\x04"           // of four items
      "\x01\xa1\x61\xc0"
      "\xc7\x00\x03"s  // tuple
      "\x01\xc3";
  EXPECT_EQ(codec::encode(list({1, "a", None, tuple({true})})), expected);
}

// --- Containers ------------------------------------------------------------------------------

TEST(CodecContainers, RoundTripKeepsTypesAndOrder) {
  // The keys mix text, int, tuple, None and bool. False would be the same key as 0, so no 0 stands
  // beside it.
  auto d = Dict::make();
  d->set("zeta", 1);
  d->set(2, "two");
  d->set(tuple({1, "x"}), list({}));
  d->set(None, 2.5);
  d->set(false, tuple({}));
  d->set("alpha", Set::of({3, 1, 2}));
  Value v = list({Value(d), tuple({list({1}), tuple({})}), Set::make(), Dict::make(), list({})});

  Value back = round_trip(v);
  EXPECT_TRUE(back == v);
  EXPECT_EQ(repr(back), repr(v));  // key and set orders kept, list and tuple kinds kept
  EXPECT_EQ(repr(back),
            "[{'zeta': 1, 2: 'two', (1, 'x'): [], None: 2.5, False: (), 'alpha': {3, 1, 2}}, "
            "([1], ()), set(), {}, []]");
}

TEST(CodecContainers, EqualKeysOfDifferentKindsMerge) {
  // The decoder rebuilds dicts with the language's key equality, as the original was built.
  Value back = round_trip(dict({{1, "a"}, {"b", 2}}));
  EXPECT_EQ(repr(back), "{1: 'a', 'b': 2}");
  // The entry was stored under 1; looking it up with True works only because the two are equal as
  // keys in the rebuilt dict as well.
  EXPECT_EQ(getitem(back, Value(true)).as_str(), "a");
}

// --- Aliasing and cycles ---------------------------------------------------------------------

TEST(CodecSharing, ObjectMetTwiceComesBackShared) {
  Value inner = list({1, 2});
  Value t = tuple({"shared"});
  Value d = dict({{"k", inner}});
  Value v = list({inner, inner, d, t, t, dict({{"again", inner}})});

  Value back = round_trip(v);
  auto& items = back.as<List>()->items;
  EXPECT_TRUE(items[0].is(items[1]));
  EXPECT_TRUE(getitem(items[2], "k").is(items[0]));
  EXPECT_TRUE(items[3].is(items[4]));
  EXPECT_TRUE(getitem(items[5], "again").is(items[0]));
  // Sharing is kept within the copy, but the copy shares nothing with the original list.
  EXPECT_FALSE(items[0].is(inner));
  // Changing the shared list shows through every place that holds it.
  items[0].as<List>()->append(3);
  EXPECT_EQ(repr(back),
            "[[1, 2, 3], [1, 2, 3], {'k': [1, 2, 3]}, ('shared',), ('shared',), {'again': [1, 2, 3]}]");
}

// Objects met early and late in a large value stay shared, whichever way they were looked up.
TEST(CodecSharing, SharingHoldsAcrossManyObjects) {
  Value first = list({"first"});
  Value outer = list({first});
  std::vector<Value> middle;
  for (int i = 0; i < 40; ++i) {
    middle.push_back(list({i}));
    outer.as<List>()->append(middle.back());
    // Holds for i = 0, 7, 14, 21, 28 and 35, so `first` is added six more times.
    if (i % 7 == 0) outer.as<List>()->append(first);
  }
  for (const Value& m : middle) outer.as<List>()->append(m);

  Value back = round_trip(outer);
  auto& items = back.as<List>()->items;
  // That is `first`, the 40 middle lists, the six repeats of `first` and the 40 middle lists
  // again: 87 items.
  ASSERT_EQ(items.size(), 1u + 40 + 6 + 40);
  // k walks the first run, where a repeat of `first` follows every seventh middle list; the second
  // run is the last 40 items, so list i is found there at 47 + i.
  std::size_t k = 1;
  for (int i = 0; i < 40; ++i) {
    const Value& shared = items[k++];
    EXPECT_TRUE(items[items.size() - 40 + i].is(shared)) << i;
    if (i % 7 == 0) {
      EXPECT_TRUE(items[k++].is(items[0])) << i;
    }
  }
}

// The list's only way to hold itself is a reference to an object whose items are still being read,
// so the decoder must know the list before it is complete.
TEST(CodecSharing, ListContainingItself) {
  Value l = list({1});
  l.as<List>()->append(l);
  Value back = round_trip(l);
  EXPECT_TRUE(back.as<List>()->items[1].is(back));
  EXPECT_EQ(repr(back), "[1, [...]]");
  clear_list(l);
  clear_list(back);
}

TEST(CodecSharing, DictContainingItself) {
  Value d = dict({{"name", "d"}});
  setitem(d, "self", d);
  Value back = round_trip(d);
  EXPECT_TRUE(getitem(back, "self").is(back));
  back.as<Dict>()->clear();
  d.as<Dict>()->clear();
}

TEST(CodecSharing, TupleReachedAgainThroughItsOwnList) {
  // t = ([...],) whose list holds t: the tuple can only be built after its items.
  Value l = list({});
  Value t = tuple({l, "x"});
  // Closes the cycle from the list's side, since the tuple is already built: t holds l, and l
  // holds t.
  l.as<List>()->append(t);
  Value outer = list({t, l, t});

  Value back = round_trip(outer);
  auto& items = back.as<List>()->items;
  Value bt = items[0];
  ASSERT_NE(bt.as<Tuple>(), nullptr);
  // Both places in the outer list, and the place inside the inner list, must be one and the same
  // tuple; equal copies would not do.
  EXPECT_TRUE(items[2].is(bt));
  EXPECT_TRUE(items[1].is(bt.as<Tuple>()->items()[0]));
  EXPECT_TRUE(items[1].as<List>()->items[0].is(bt));
  // The same graph encoded from the tuple itself.
  Value back2 = round_trip(t);
  EXPECT_TRUE(back2.as<Tuple>()->items()[0].as<List>()->items[0].is(back2));
  // The cycles run through the lists, so emptying the lists is enough to free the tuples too.
  clear_list(l);
  clear_list(items[1]);
  clear_list(back2.as<Tuple>()->items()[0]);
}

// --- Errors ----------------------------------------------------------------------------------

Ref<BaseException> decoded_error(const BaseException& e) {
  // A Value needs a shared object while callers also pass local errors, so a clone is encoded.
  Value back = round_trip(Value(std::static_pointer_cast<Object>(e.clone())));
  auto r = back.ref<BaseException>();
  EXPECT_NE(r, nullptr);
  return r;
}

TEST(CodecErrors, KindArgumentsAndTextComeBack) {
  struct Case {
    Ref<BaseException> error;
    std::string kind_and_text;
  };
  // The texts cover the different ways of printing: KeyError quotes its argument, an error without
  // arguments shows only its kind, and several arguments appear as a tuple.
  std::vector<Case> cases = {
      {std::make_shared<KeyError>(Value("missing")), "KeyError: 'missing'"},
      {std::make_shared<ValueError>("bad value"), "ValueError: bad value"},
      {std::make_shared<ZeroDivisionError>("division by zero"), "ZeroDivisionError: division by zero"},
      {std::make_shared<OSError>(Args{2, "No such file"}), "OSError: (2, 'No such file')"},
      {std::make_shared<RuntimeError>(), "RuntimeError"},
      {std::make_shared<codec::DecodeError>("inner"), "DecodeError: inner"},
      {std::make_shared<SystemExit>(Args{3}), "SystemExit: 3"},
  };
  for (const auto& c : cases) {
    auto back = decoded_error(*c.error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->cls(), c.error->cls());
    EXPECT_EQ(back->kind_and_text(), c.kind_and_text);
    // Comparing the printed tuples also catches an argument that came back as another kind, such
    // as a text in place of a number.
    EXPECT_EQ(repr(Value(Tuple::make(back->args()))), repr(Value(Tuple::make(c.error->args()))));
  }
}

TEST(CodecErrors, RaiseAgainAsTheSameCppType) {
  auto back = decoded_error(KeyError(Value(7)));
  try {
    // raise() has to throw the concrete C++ type for the handler below to match; any other type
    // leaves the test body uncaught and fails the test, and a plain return reaches the
    // ADD_FAILURE.
    back->raise();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "7");
    return;
  }
  ADD_FAILURE() << "not raised as KeyError";
}

TEST(CodecErrors, ChainsFramesAndAttributesComeBack) {
  // Builds the chain top, caused by middle, raised in the context of root. It is built from the
  // inside out because each link stores a clone: what is set on root after root.clone() would not
  // reach the chain.
  ValueError root("root");
  root.frames = {"  File \"a\", line 1, in f"};
  RuntimeError middle("middle");
  middle.context = root.clone();
  TypeError top("top");
  top.cause = middle.clone();
  top.suppress_context = true;
  top.setattr("code", 42);
  top.frames = {"  File \"b\", line 2, in g", "  File \"c\", line 3, in h"};

  auto back = decoded_error(top);
  EXPECT_EQ(format_exception(*back), format_exception(top));
  EXPECT_TRUE(back->suppress_context);
  EXPECT_EQ(getattr(Value(std::static_pointer_cast<Object>(back)), "code").as_int(), 42);
  ASSERT_NE(back->cause, nullptr);
  EXPECT_EQ(back->cause->cls(), RuntimeError::class_object());
  ASSERT_NE(back->cause->context, nullptr);
  EXPECT_EQ(back->cause->context->frames, root.frames);
}

TEST(CodecErrors, RunTimeErrorClasses) {
  // A registered run-time class comes back as itself; an unregistered one as its nearest
  // registered base, keeping its text.
  Class* known =
      register_error_class(Class::make("KnownFailure", {ValueError::class_object()}, "tests.codec"));
  Class* unknown = Class::make("UnknownFailure", {known}, "tests.codec");
  Value k = call(Value(known->self()));
  k.as<BaseException>()->set_args({"known"});
  Value u = call(Value(unknown->self()));
  u.as<BaseException>()->set_args({"unknown"});

  Value back = round_trip(list({k, u}));
  auto& items = back.as<List>()->items;
  EXPECT_EQ(items[0].obj()->cls(), known);
  // The unregistered class derives from `known`, so this object is expected as a KnownFailure,
  // although its text is still its own.
  EXPECT_EQ(items[1].obj()->cls(), known);
  EXPECT_EQ(items[1].as<BaseException>()->text(), "unknown");
  try {
    // A class made at run time has no C++ type of its own, so it is caught as its nearest built-in
    // base, ValueError, while its kind still reads KnownFailure.
    items[0].as<BaseException>()->raise();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.kind_and_text(), "KnownFailure: known");
  }
}

TEST(CodecErrors, ErrorSharedInsideItsOwnArguments) {
  auto e = std::make_shared<ValueError>();
  Value ev(std::static_pointer_cast<Object>(e));
  Value l = list({ev});
  // The arguments come last because the list already holds the error; this closes the cycle from
  // the error through its arguments and the list back to the error.
  e->set_args({l});
  Value back = round_trip(ev);
  auto& args = back.as<BaseException>()->args();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_TRUE(args[0].as<List>()->items[0].is(back));
  clear_list(l);
  clear_list(args[0]);
}

// --- Registered objects ----------------------------------------------------------------------

// A C++ object type with state of its own, restored in one step.
class Point : public Object {
  DYN_CLASS_DECL
 public:
  Point(Int x, Int y) : x(x), y(y) {}
  Int x, y;
  // There is no attribute dict, so x and y are the whole state that a codec has to carry.
  bool has_own_attrs() const override { return false; }
};
Class* Point::class_object() {
  // Made once, on the first call, so that classes can be compared by pointer.
  static Class* c = Class::builtin("Point", "tests.codec", {Object::class_object()});
  return c;
}

class CodecObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    auto encode = [](Object& o) -> Value {
      // The cast relies on this codec being registered for Point alone.
      auto& p = static_cast<Point&>(o);
      return tuple({p.x, p.y});
    };
    auto restore = [](const Value& state) -> ObjRef {
      // The state comes out of the stream and can be anything, so its shape is checked before use;
      // the TypeError becomes the cause of the DecodeError that the caller of decode() sees.
      auto* t = state.as<Tuple>();
      if (!t || t->size() != 2) throw TypeError("bad Point state");
      return std::make_shared<Point>(t->at(0).as_int(), t->at(1).as_int());
    };
    codec::register_codec(Point::class_object(), codec::ObjectCodec::one_step(encode, restore));
    // A new class for each test, but with the same name, so the one of the previous test must have
    // been unregistered by then.
    node_ = Class::make("Node", {}, "tests.codec");
    // Objects of this class travel as their attribute dict and are filled after they are made,
    // which lets attributes lead back to the object.
    codec::register_attrs_class(node_);
  }
  void TearDown() override {
    // Runs even where a test has already unregistered node_ or given it another codec.
    codec::unregister_codec(Point::class_object());
    codec::unregister_codec(node_);
  }
  Value node(std::string name) {
    Value n = call(Value(node_->self()));
    setattr(n, "name", std::move(name));
    return n;
  }
  Class* node_ = nullptr;
};

TEST_F(CodecObjects, OneStepObjectsComeBackWithTheirState) {
  Value p(std::make_shared<Point>(3, -4));
  Value back = round_trip(list({p, p}));
  auto& items = back.as<List>()->items;
  auto* bp = items[0].as<Point>();
  ASSERT_NE(bp, nullptr);
  EXPECT_TRUE(bp->x == 3 && bp->y == -4);
  // The same object stood in the list twice, so it must be restored once and shared.
  EXPECT_TRUE(items[1].is(items[0]));
}

TEST_F(CodecObjects, AttributeObjectsWithCycles) {
  Value a = node("a");
  Value b = node("b");
  setattr(a, "peer", b);
  setattr(b, "peer", a);
  setattr(a, "self", a);
  // Reaches b a second time, through a dict and a list, to show that sharing also holds between
  // attributes and containers.
  setattr(a, "data", dict({{"n", 1}, {"l", list({b})}}));

  Value back = round_trip(a);
  EXPECT_EQ(back.obj()->cls(), node_);
  EXPECT_EQ(getattr(back, "name").as_str(), "a");
  Value bb = getattr(back, "peer");
  EXPECT_EQ(getattr(bb, "name").as_str(), "b");
  EXPECT_TRUE(getattr(bb, "peer").is(back));
  EXPECT_TRUE(getattr(back, "self").is(back));
  EXPECT_TRUE(getitem(getattr(back, "data"), "l").as<List>()->items[0].is(bb));
  // Both graphs are cyclic, so the attributes of all four nodes are emptied to let them be freed.
  for (const Value& v : {a, b, back, bb}) v.obj()->own_attrs()->clear();
}

TEST_F(CodecObjects, UnregisteredObjectsAreNotEncoded) {
  // SubNode derives from the registered Node and is still refused: unlike an error class, a plain
  // object does not fall back to a registered base.
  Class* sub = Class::make("SubNode", {node_}, "tests.codec");
  struct Case {
    Value value;
    std::string text;
  };
  std::vector<Case> cases = {
      {call(Value(sub->self())), "cannot encode 'tests.codec.SubNode' object"},
      {Value(Function::make("f", {}, [](Args&) { return Value(); })),
       "cannot encode 'builtins.function' object"},
      {Value(Class::make("Loose", {}, "tests.codec")->self()),
       "cannot encode the class 'tests.codec.Loose': it is not registered"},
      {list({1, list({Value(Class::make("Deep", {}, "tests.codec")->self())})}),
       "cannot encode the class 'tests.codec.Deep': it is not registered"},
  };
  for (const auto& c : cases) {
    try {
      codec::encode(c.value);
      ADD_FAILURE() << c.text;
    } catch (const TypeError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

TEST_F(CodecObjects, DictSubclassesKeepTheirKindAndEntries) {
  Class* tagged = Class::make("Tagged", {Dict::class_object()}, "tests.codec");
  codec::register_dict_class(tagged);
  Value d = call(Value(tagged->self()));
  setitem(d, Value("inner"), call(Value(tagged->self())));
  setitem(d, Value(1), list({Value("x")}));
  // Closes a loop across two levels: d holds the inner dict, which holds d.
  setitem(getitem(d, Value("inner")), Value("loop"), d);
  Value back = round_trip(d);
  EXPECT_EQ(type_of(back), tagged);
  EXPECT_EQ(repr(getitem(back, Value(1))), "['x']");
  Value inner = getitem(back, Value("inner"));
  EXPECT_EQ(type_of(inner), tagged);
  EXPECT_TRUE(getitem(inner, Value("loop")).is(back));
  // The loops would keep both graphs alive.
  inner.as<Dict>()->clear();
  getitem(d, Value("inner")).as<Dict>()->clear();
  // The fixture's TearDown knows nothing of this class, so the test removes it itself.
  codec::unregister_codec(tagged);
}

TEST_F(CodecObjects, RegisteredClassesTravelAsReferences) {
  Value back = round_trip(list({Value(node_->self()), Value(KeyError::class_object()->self())}));
  auto& items = back.as<List>()->items;
  // A class comes back as the very same class object, not as a copy. Registering a codec for
  // Node's objects is enough for the class itself to be encoded.
  EXPECT_EQ(items[0].obj(), node_);
  EXPECT_EQ(items[1].obj(), KeyError::class_object());
}

TEST_F(CodecObjects, UnknownTagsAndBadStatesRaiseDecodeError) {
  std::string bytes = codec::encode(list({node("x")}));
  std::string point = codec::encode(Value(std::make_shared<Point>(1, 2)));
  std::string bad_point = Stream().op(kObject).str("tests.codec.Point").str("not a tuple").bytes();
  // The bytes were written while Node was still registered; from here on the decoder meets a tag
  // that it does not know.
  codec::unregister_codec(node_);
  EXPECT_EQ(decode_error_text(bytes), "unknown object tag 'tests.codec.Node'");
  EXPECT_EQ(decode_error_text(bad_point), "cannot restore a 'tests.codec.Point' object: bad Point state");
  // A stream that asks for the other way of restoring is refused.
  std::string two_step = point;
  // Skips the five header bytes, then the extension marker and its length, to reach the operation
  // number, and turns kObject into kObject2. The rest of the stream stays as encoded.
  two_step[5 + 2] = kObject2;
  EXPECT_EQ(decode_error_text(two_step), "'tests.codec.Point' objects are not restored in two steps");
  try {
    codec::decode(bad_point);
  } catch (const codec::DecodeError& e) {
    // The error thrown by the restore function is kept as the cause, so its kind is not lost.
    ASSERT_NE(e.cause, nullptr);
    EXPECT_EQ(e.cause->kind(), "TypeError");
  }
}

TEST_F(CodecObjects, CyclesLeftBehindAreFreed) {
  // Nodes made by decoding are watched: each one holds itself, so only the decoder's clean-up
  // can free one that the result does not hold.
  std::vector<std::weak_ptr<Object>> made;
  // Replaces the codec from SetUp by one that notes each node it makes. Only weak pointers are
  // kept, so the test can tell whether a node was freed without keeping it alive. The codec refers
  // to the local `made`, so nothing may be decoded with it after the test body ends.
  codec::register_codec(node_,
                        codec::ObjectCodec::two_step(
                            [](Object& o) -> Value { return Value(o.own_attrs()->shared_from_this()); },
                            [&] {
                              ObjRef o = node_->allocate();
                              made.push_back(o);
                              return o;
                            },
                            [](Object& o, const Value& state) {
                              for (auto [k, v] : state.as<Dict>()->items()) o.own_attrs()->set(k, v);
                            }));
  // Writes a node whose only attribute, "self", refers to the node itself. `index` is the node's
  // own number, counted from 0 in the order in which objects begin in the stream.
  auto self_node = [](Stream& s, std::uint64_t index) -> Stream& {
    return s.op(kObject2).str("tests.codec.Node").op(kDict).n(1).str("self").op(kRef).n(index);
  };
  Value n = node("n");
  Value l = list({n});
  l.as<List>()->append(l);
  setattr(n, "self", n);
  setattr(n, "list", l);
  auto e = std::make_shared<ValueError>();
  Value ev(std::static_pointer_cast<Object>(e));
  e->set_args({ev});
  std::string truncated = codec::encode(list({n, ev, Set::of({n})}));
  truncated.pop_back();  // fails at the very end, with every object made
  Stream twice;          // {1: <node>, 1: None}: the first value is dropped
  twice.op(kDict).n(2).n(1);
  // The dict is object 0, so the node is object 1.
  self_node(twice, 1).n(1).nil();
  Stream superseded;  // a superseded tuple whose dropped item is a node, replaced by 7
  superseded.op(kTuple | 0x40).n(1);
  // The superseded tuple takes no number of its own, so the node is object 0; the 7 after it is
  // the value that stands in the tuple's place.
  self_node(superseded, 0).n(7);
  Stream kept;  // the same node, kept in the result
  kept.op(kList).n(1);
  self_node(kept, 1);

  struct Case {
    std::string name, bytes;
    // `fails` says whether decode() must throw, `freed` whether the node must be gone once it has
    // ended.
    bool fails, freed;
  };
  std::vector<Case> cases = {
      {"truncated", truncated, true, true},
      {"key given twice", twice.bytes(), false, true},
      {"superseded", superseded.bytes(), false, true},
      {"kept", kept.bytes(), false, false},
  };
  for (const auto& c : cases) {
    made.clear();
    // Lives until the end of the round, so in the "kept" case the node is still held when
    // expired() is asked.
    Value result;
    if (c.fails)
      EXPECT_THROW(codec::decode(c.bytes), codec::DecodeError) << c.name;
    else
      result = codec::decode(c.bytes);
    ASSERT_EQ(made.size(), 1u) << c.name;
    EXPECT_EQ(made[0].expired(), c.freed) << c.name;
    if (!c.freed) {
      EXPECT_TRUE(getattr(result.as<List>()->items[0], "self").is(result.as<List>()->items[0]));
      // The kept node still holds itself, so the test cuts that cycle by hand.
      made[0].lock()->own_attrs()->clear();
    }
  }
  // The originals hold themselves as well: the node through its attributes, the list as its own
  // item and the error through its arguments.
  n.obj()->own_attrs()->clear();
  clear_list(l);
  e->set_args({});
}

// --- Header and malformed input --------------------------------------------------------------

TEST(CodecMalformed, HeaderChecks) {
  std::string good = codec::encode(Value(1));
  std::string other_version = good;
  // Offset 4 is the version byte, right after the four letters.
  other_version[4] = 2;
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The letters without a version byte are reported like foreign bytes, whereas a complete header
  // with nothing after it is truncated input. A complete value followed by one more byte is
  // refused too.
  std::vector<Case> cases = {
      {"", "not an encoded value (bad magic bytes)"},
      {"ZVK", "not an encoded value (bad magic bytes)"},
      {"ZVKD", "not an encoded value (bad magic bytes)"},
      {"PK\x03\x04 some zip", "not an encoded value (bad magic bytes)"},
      {other_version, "unsupported encoding version 2 (this program reads version 1)"},
      {"ZVKD\x01", "truncated input"},
      {good + "\xc0", "trailing bytes after the encoded value"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error_text(c.bytes), c.text) << repr(Value(c.bytes));
}

TEST(CodecMalformed, EveryTruncationIsRefused) {
  auto e = std::make_shared<KeyError>(Value("k"));
  e->cause = std::make_shared<ValueError>("v");
  Value shared = list({1});
  // Mixes containers, a shared list, an integer beyond 64 bits, an error with a cause, a float and
  // a text, so that the cuts fall inside many different kinds of item.
  Value v =
      list({dict({{"a", shared}, {tuple({1, 2}), Set::of({1, 2})}}), shared,
            Value(static_cast<Int>(1) << 100), Value(std::static_pointer_cast<Object>(e)), 2.5, "text"});
  std::string bytes = codec::encode(v);
  // Stops before the full length, which would decode.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_THROW(codec::decode(std::string_view(bytes).substr(0, n)), codec::DecodeError) << n;
}

TEST(CodecMalformed, BadStreams) {
  Stream deep;
  // The <= makes one list more than kMaxDepth, the smallest depth that must be refused.
  for (std::size_t i = 0; i <= codec::kMaxDepth; ++i) deep.op(kList).n(1);
  deep.nil();
  // Arrays and binary items are valid msgpack, but the format does not use them, so both are
  // refused right after the header.
  std::string with_array = Stream().bytes() + "\x91\x01";
  std::string with_bin = Stream().bytes() + "\xc4\x01x";
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // An item takes at least one byte, so a count above the number of bytes left can be refused
  // before any item is read: 2^40 with nothing behind it, or 3 with two bytes left. A reference
  // may only name an object already begun; in "reference ahead" the list is object 0 and object 1
  // does not exist. The error cases get longer step by step, so that each one reaches the check of
  // a later field.
  std::vector<Case> cases = {
      {"huge count", Stream().op(kList).n(1ULL << 40).bytes(),
       "length 1099511627776 exceeds the remaining input"},
      {"count larger than input", Stream().op(kList).n(3).n(1).n(2).bytes(),
       "length 3 exceeds the remaining input"},
      {"count as text", Stream().op(kList).str("1").n(1).bytes(), "malformed input: a count was expected"},
      {"reference ahead", Stream().op(kList).n(1).op(kRef).n(1).bytes(),
       "malformed input: reference to an unknown object"},
      {"unknown operation", Stream().op(30).bytes(), "malformed input: unknown operation 30"},
      {"superseded list", Stream().op(kList | 0x40).n(0).bytes(), "malformed input: bad operation"},
      {"operation with payload", Stream().bytes() + "\xd4\x02\x07", "malformed input: bad operation"},
      {"short big int", Stream().bytes() + "\xd7\x01" + std::string(8, '\0'), "malformed input: bad integer"},
      {"msgpack array", with_array, "malformed input at byte 5"},
      {"msgpack bin", with_bin, "malformed input at byte 5"},
      {"too deep", deep.bytes(), "nesting deeper than 1000 levels"},
      {"unhashable key", Stream().op(kDict).n(1).op(kList).n(0).n(1).bytes(),
       "unhashable key of type 'list'"},
      {"unhashable set item", Stream().op(kSet).n(1).op(kDict).n(0).bytes(), "unhashable key of type 'dict'"},
      {"unknown class", Stream().op(kClass).str("nowhere.Thing").bytes(), "unknown class 'nowhere.Thing'"},
      {"unknown error", Stream().op(kError).n(1).str("nowhere.Failure").bytes(),
       "unknown error class 'nowhere.Failure'"},
      {"error cause no error", Stream().op(kError).n(1).str("builtins.ValueError").n(0).n(5).bytes(),
       "malformed input: the cause or context of an error is no error"},
      {"error causing itself", Stream().op(kError).n(1).str("builtins.ValueError").n(0).op(kRef).n(0).bytes(),
       "malformed input: cyclic chain of errors"},
      {"error flag", Stream().op(kError).n(1).str("builtins.ValueError").n(0).nil().nil().n(1).bytes(),
       "malformed input: a boolean was expected"},
      {"error attributes",
       Stream().op(kError).n(1).str("builtins.ValueError").n(0).nil().nil().boolean(false).n(0).n(1).bytes(),
       "malformed input: bad attributes"},
      {"error attribute name",
       Stream()
           .op(kError)
           .n(1)
           .str("builtins.ValueError")
           .n(0)
           .nil()
           .nil()
           .boolean(false)
           .n(0)
           .op(kDict)
           .n(1)
           .n(1)
           .n(2)
           .bytes(),
       "malformed input: an attribute name is no text"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error_text(c.bytes), c.text) << c.name;
}

TEST(CodecMalformed, SharedTupleKeysHaveABoundedCost) {
  // t0 = (1, 2), t(i+1) = (ti, ti): a few bytes per level, but hashing t80 would visit 2^80 nodes.
  Stream s;
  // The 82 items are the 81 tuples t0 to t80 and the dict.
  s.op(kList).n(82);                                                                      // object 0
  s.op(kTuple).n(2).n(1).n(2);                                                            // t0, object 1
  for (std::uint64_t i = 1; i <= 80; ++i) s.op(kTuple).n(2).op(kRef).n(i).op(kRef).n(i);  // ti, object i+1
  // Object 81 is t80, used as the only key, so building the dict would need its hash.
  s.op(kDict).n(1).op(kRef).n(81).nil();
  EXPECT_EQ(decode_error_text(s.bytes()), "keys too costly to rebuild");
}

TEST(CodecMalformed, DeepButAllowedNestingDecodes) {
  Stream s;
  // Exactly kMaxDepth lists, one fewer than the stream that BadStreams expects to be refused.
  for (std::size_t i = 0; i < codec::kMaxDepth; ++i) s.op(kList).n(1);
  s.nil();
  std::size_t depth = 0;
  // The item is copied into a new Value before the assignment, because assigning to cur can free
  // the list that holds the item.
  for (Value cur = codec::decode(s.bytes()); cur.as<List>(); cur = Value(cur.as<List>()->items[0])) ++depth;
  EXPECT_EQ(depth, codec::kMaxDepth);
}

TEST(CodecEncode, TooDeepRaisesRecursionError) {
  Value root = list({});
  Value cur = root;
  // Together with root this makes kMaxDepth + 1 nested lists. The encoder keeps the decoder's
  // limit, so it does not write a value too deep to be read back.
  for (std::size_t i = 0; i < codec::kMaxDepth; ++i) {
    Value next = list({});
    cur.as<List>()->append(next);
    cur = next;
  }
  EXPECT_THROW(codec::encode(root), RecursionError);
}

// --- Files -----------------------------------------------------------------------------------

class CodecFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests in one process
    // share the name, so TearDown has to remove the directory for the next one to start empty.
    dir_ = std::filesystem::temp_directory_path() / ("codec_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(CodecFiles, SaveThenLoad) {
  std::string path = dir_ / "snap.bin";
  Value v = dict({{"a", list({1, 2})}, {"b", tuple({"x"})}});
  codec::save(path, v);
  EXPECT_EQ(repr(codec::load(path)), repr(v));
  codec::save(path, Value("replaced"));
  EXPECT_EQ(codec::load(path).as_str(), "replaced");
  // Only the target may be left; a working file from either save would show up here.
  EXPECT_EQ(names(), std::vector<std::string>{"snap.bin"});
}

TEST_F(CodecFiles, FailedSaveLeavesTheOldFile) {
  std::string path = dir_ / "snap.bin";
  codec::save(path, Value(1));
  // A function cannot be encoded, so this save fails on the value and not on the file; the earlier
  // content must still load afterwards.
  EXPECT_THROW(codec::save(path, Value(Function::make("f", {}, [](Args&) { return Value(); }))), TypeError);
  EXPECT_EQ(codec::load(path).as_int(), 1);
  EXPECT_EQ(names(), std::vector<std::string>{"snap.bin"});
}

TEST_F(CodecFiles, FileErrors) {
  std::string missing_dir = dir_ / "no" / "snap.bin";
  try {
    codec::save(missing_dir, Value(1));
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    // The message has to name the path the caller gave, not that of a working file.
    EXPECT_EQ(e.text(), "[Errno 2] No such file or directory: '" + missing_dir + "'");
  }
  EXPECT_THROW(codec::load(dir_ / "absent.bin"), FileNotFoundError);
  std::string garbage = dir_ / "garbage.bin";
  // The temporary stream is closed at the end of the statement, so load() sees the whole text.
  std::ofstream(garbage) << "not encoded";
  // The file can be read but holds no encoded value, so the error comes from the decoder and is no
  // file error.
  EXPECT_THROW(codec::load(garbage), codec::DecodeError);
}

}  // namespace

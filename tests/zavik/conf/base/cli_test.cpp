/*
 * Runs the builder of CLI configuration text through nested submodes and compares the lines it
 * gathers. Lines go to the innermost open level; when a block ends, they are indented by one unit,
 * framed by the submode command and the exit command, and added to the level around it, so deep
 * indentation grows from the inside out. In unconfig mode appended lines turn into their "no "
 * form, and submode_cancel and submode_unconfig leave a block early by throwing. The later tests
 * cover line splitting, text forms, errors, and the builder's behavior as a list.
 */
#include "zavik/conf/base/cli.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/text.hpp"
#include "zavik/conf/base/config.hpp"

using dyn::Value;
using zavik::conf::base::CliConfig;
using zavik::conf::base::CliConfigBuilder;
using zavik::conf::base::SubmodeOptions;
using Lines = std::vector<std::string>;

namespace {

// Reads the current level only, so the enclosing lines are visible again only once a block has
// closed. The items must be text.
Lines lines_of(const CliConfigBuilder& b) {
  Lines out;
  for (const Value& v : b.data().items) out.push_back(v.as_str());
  return out;
}

// Puts a break between lines and none after the last, as joinlines does: {"a", ""} gives "a\n",
// and no lines give an empty text.
std::string joined(const Lines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The calls of the router bgp example; `inner` fills the address family submode.
void router_bgp(CliConfigBuilder& b, const std::function<void()>& inner) {
  // Two blocks are open while `inner` runs, so a line it appends ends up indented by two units.
  b.submode_context("router bgp 100", [&] {
    b.append_line("bgp router-id 10.1.1.1");
    b.submode_context("address-family ipv4 unicast", inner);
  });
}

// One row of the table: `build` gets a fresh builder in the given mode, and `expected` is the
// whole output once its blocks have closed.
struct BuildCase {
  std::string name;
  bool unconfig;
  std::function<void(CliConfigBuilder&)> build;
  Lines expected;
};

TEST(CliConfigBuilder, Submodes) {
  // The inner block closes first and puts its network line and exit one unit deep; closing the
  // outer block moves them to two units and the family command to one.
  const Lines configured = {"router bgp 100",
                            " bgp router-id 10.1.1.1",
                            " address-family ipv4 unicast",
                            "  network 10.0.0.0/8",
                            "  exit",
                            " exit"};
  const Lines unconfigured = {"router bgp 100",
                              " no bgp router-id 10.1.1.1",
                              " address-family ipv4 unicast",
                              "  no network 10.0.0.0/8",
                              "  exit",
                              " exit"};
  // Here submode_unconfig has turned the whole address family into one negated line, while the
  // router block around it is still written in full.
  const Lines unconfigured_family = {"router bgp 100", " no bgp router-id 10.1.1.1",
                                     " no address-family ipv4 unicast", " exit"};
  // cancel_empty decides what becomes of a submode without lines: true drops it, false still
  // writes or negates it, and left unset it follows the mode at entry. The cases capture these two
  // objects by reference, so they must outlive the loop below.
  const SubmodeOptions keep_empty{.cancel_empty = false};
  const SubmodeOptions drop_empty{.cancel_empty = true};
  std::vector<BuildCase> cases = {
      // The router bgp example in both modes, and its variants.
      {"configuration", false, [](auto& b) { router_bgp(b, [&] { b.append_line("network 10.0.0.0/8"); }); },
       configured},
      {"unconfiguration", true, [](auto& b) { router_bgp(b, [&] { b.append_line("network 10.0.0.0/8"); }); },
       unconfigured},
      {"unconfig drops the empty inner submode",
       true,
       [](auto& b) { router_bgp(b, [] {}); },
       {"router bgp 100", " no bgp router-id 10.1.1.1", " exit"}},
      {"config keeps the empty inner submode",
       false,
       [](auto& b) { router_bgp(b, [] {}); },
       {"router bgp 100", " bgp router-id 10.1.1.1", " address-family ipv4 unicast", "  exit", " exit"}},
      {"submode_unconfig before the line", true,
       [](auto& b) {
         // The call throws, so the network line after it is never reached.
         router_bgp(b, [&] {
           b.submode_unconfig();
           b.append_line("network 10.0.0.0/8");
         });
       },
       unconfigured_family},
      {"submode_unconfig after the line", true,
       [](auto& b) {
         // The line is already gathered here, yet it is discarded, and the outcome equals that of
         // the previous case.
         router_bgp(b, [&] {
           b.append_line("network 10.0.0.0/8");
           b.submode_unconfig();
         });
       },
       unconfigured_family},
      {"submode_cancel drops only the inner submode",
       false,
       [](auto& b) {
         // The cancel ends the inner block only: the outer body goes on with the next statement
         // and its line is kept.
         b.submode_context("router bgp 100", [&] {
           b.submode_context("address-family ipv4 unicast", [&] {
             b.append_line("network 10.0.0.0/8");
             b.submode_cancel();
             b.append_line("never appended");
           });
           b.append_line("bgp router-id 10.1.1.1");
         });
       },
       {"router bgp 100", " bgp router-id 10.1.1.1", " exit"}},
      {"submode_cancel of the only submode leaves the enclosing level unchanged",
       false,
       [](auto& b) {
         // Lines appended before and after the cancelled block belong to the level around it and
         // stay in order.
         b.append_line("hostname R1");
         b.submode_context("interface Loopback0", [&] {
           b.append_line("shutdown");
           b.submode_cancel();
         });
         b.append_line("end");
       },
       {"hostname R1", "end"}},
      {"submode_cancel in unconfig mode",
       true,
       [&](auto& b) {
         // keep_empty does not save a cancelled submode: nothing is written, not even "no
         // interface Loopback0".
         b.submode_context("interface Loopback0", keep_empty, [&] {
           b.append_line("shutdown");
           b.submode_cancel();
         });
       },
       {}},
      // The decision table: gathered lines, cancel_empty at exit, unconfig.
      {"some lines, cancel_empty true, config",
       false,
       [&](auto& b) {
         // cancel_empty matters only for a submode without lines, so with one line gathered the
         // block is written as usual.
         b.submode_context("interface Loopback0", drop_empty, [&] { b.append_line("shutdown"); });
       },
       {"interface Loopback0", " shutdown", " exit"}},
      {"some lines, cancel_empty false, unconfig",
       true,
       [&](auto& b) {
         // With a line present, the line is negated and not the submode as a whole.
         b.submode_context("interface Loopback0", keep_empty, [&] { b.append_line("shutdown"); });
       },
       {"interface Loopback0", " no shutdown", " exit"}},
      {"no lines, default cancel_empty, config",
       false,
       [](auto& b) { b.submode_context("interface Loopback0", [] {}); },
       {"interface Loopback0", " exit"}},
      {"no lines, cancel_empty false, unconfig",
       true,
       [&](auto& b) { b.submode_context("interface Loopback0", keep_empty, [] {}); },
       {"no interface Loopback0"}},
      {"no lines, cancel_empty false, unconfig, unconfig_cmd",
       true,
       [](auto& b) {
         // unconfig_cmd replaces the derived "no interface Loopback0".
         b.submode_context("interface Loopback0",
                           {.unconfig_cmd = "default interface Loopback0", .cancel_empty = false}, [] {});
       },
       {"default interface Loopback0"}},
      {"no lines, cancel_empty false, unconfig, empty unconfig_cmd",
       true,
       [](auto& b) {
         // An empty unconfig_cmd means that there is nothing to write, which differs from leaving
         // it out, where the "no " form is derived.
         b.submode_context("interface Loopback0", {.unconfig_cmd = "", .cancel_empty = false}, [] {});
       },
       {}},
      {"no lines, default cancel_empty, unconfig",
       true,
       [](auto& b) { b.submode_context("interface Loopback0", [] {}); },
       {}},
      {"no lines, cancel_empty true, config",
       false,
       [&](auto& b) { b.submode_context("interface Loopback0", drop_empty, [] {}); },
       {}},
      {"cancel_empty defaults to the mode at entry, unconfig read at exit",
       false,
       [](auto& b) { b.submode_context("interface Loopback0", [&] { b.set_unconfig(true); }); },
       {"no interface Loopback0"}},
      // Submode and exit commands that test false.
      {"no submode command: lines grouped without indentation",
       false,
       [](auto& b) {
         // Without a command the outer block adds no heading, no exit and no indentation; the
         // interface block within it is framed as usual, so "b" gets one unit.
         b.submode_context(dyn::None, [&] {
           b.append_line("a");
           b.submode_context("interface Loopback0", [&] { b.append_line("b"); });
         });
       },
       {"a", "interface Loopback0", " b", " exit"}},
      {"empty submode command, no lines", false, [](auto& b) { b.submode_context("", [] {}); }, {}},
      {"empty exit command",
       false,
       [](auto& b) {
         // Only the exit line disappears; the body is still indented.
         b.submode_context("interface Loopback0", {.exit_cmd = ""}, [&] { b.append_line("a"); });
       },
       {"interface Loopback0", " a"}},
      {"no exit command",
       false,
       [](auto& b) { b.submode_context("interface Loopback0", {.exit_cmd = dyn::None}, [] {}); },
       {"interface Loopback0"}},
      {"own exit command",
       false,
       [](auto& b) {
         // The exit command is indented along with the body it closes.
         b.submode_context("router bgp 100", [&] {
           b.submode_context("address-family ipv4 unicast", {.exit_cmd = "exit-address-family"},
                             [&] { b.append_line("network 10.0.0.0/8"); });
         });
       },
       {"router bgp 100", " address-family ipv4 unicast", "  network 10.0.0.0/8", "  exit-address-family",
        " exit"}},
      // The submode command itself is never put in its "no " form.
      {"submode command raw in unconfig mode",
       true,
       [](auto& b) { b.submode_context("interface Loopback0", [&] { b.append_block("shutdown"); }); },
       {"interface Loopback0", " shutdown", " exit"}},
      {"indentation unit replaced on the instance",
       false,
       [](auto& b) {
         // With two blanks as the unit, a line two submodes deep starts with four.
         b.set_indent("  ");
         router_bgp(b, [&] { b.append_line("network 10.0.0.0/8"); });
       },
       {"router bgp 100", "  bgp router-id 10.1.1.1", "  address-family ipv4 unicast",
        "    network 10.0.0.0/8", "    exit", "  exit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliConfigBuilder b(c.unconfig);
    c.build(b);
    EXPECT_EQ(lines_of(b), c.expected);
    // The joined text must agree with the list of lines, also when no lines are left.
    EXPECT_EQ(b.joinlines(), joined(c.expected));
    // A block takes its entry off the stack however it ends, by a normal return or by one of the
    // two signals.
    EXPECT_EQ(b.submode_stack().size(), 0u);
  }
}

TEST(CliConfigBuilder, AppendLine) {
  struct Case {
    bool unconfig;
    // In unconfig mode, None for unconfig_cmd asks for the derived "no " form, while an empty text
    // writes no line at all. In configuration mode it is ignored.
    Value item, unconfig_cmd;
    // raw turns off the handling of unconfig mode: "shutdown" stays "shutdown" even with "default
    // shutdown" given.
    bool raw;
    Lines expected;
  };
  // An item that tests false adds nothing, and this is decided first: an empty item is dropped
  // even where unconfig_cmd could supply a line. A leading blank is kept.
  std::vector<Case> cases = {
      {false, dyn::None, dyn::None, false, {}},
      {false, "", "no shutdown", false, {}},
      {true, dyn::None, "default shutdown", false, {}},
      {true, "", "default shutdown", false, {}},
      {true, dyn::list({}), dyn::None, false, {}},
      {true, "shutdown", dyn::None, false, {"no shutdown"}},
      {true, "shutdown", "default shutdown", false, {"default shutdown"}},
      {true, "shutdown", "", false, {}},
      {true, "shutdown", "default shutdown", true, {"shutdown"}},
      {false, "shutdown", dyn::None, false, {"shutdown"}},
      {false, "shutdown", "default shutdown", false, {"shutdown"}},
      {false, "shutdown", "", true, {"shutdown"}},
      {false, " indented", dyn::None, false, {" indented"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dyn::repr(c.item) + " unconfig_cmd=" + dyn::repr(c.unconfig_cmd) +
                 (c.unconfig ? " unconfig" : ""));
    CliConfigBuilder b(c.unconfig);
    b.append_line(c.item, c.unconfig_cmd, c.raw);
    EXPECT_EQ(lines_of(b), c.expected);
  }
}

TEST(CliConfigBuilder, AppendBlock) {
  // A builder used as a source in one of the cases, and later as its own source.
  auto other = CliConfigBuilder::make();
  other->append_line("x");
  other->append_line("y");
  struct Case {
    std::string name;
    // true stands for the builder's own unit, a text is used as it stands, and None, false or an
    // empty text add no indentation. Empty lines stay empty and get no trailing blanks.
    Value items, indent;
    Lines expected;
  };
  std::vector<Case> cases = {
      {"text, indent true", "a\n\nb", true, {" a", "", " b"}},
      {"text, two blanks", "a\n\nb", "  ", {"  a", "", "  b"}},
      {"text, no indent", "a\n\nb", dyn::None, {"a", "", "b"}},
      {"text, indent false", "a\n\nb", false, {"a", "", "b"}},
      {"text, empty indent text", "a\n\nb", "", {"a", "", "b"}},
      {"text ending in a break", "a\nb\n", dyn::None, {"a", "b"}},
      {"empty text", "", true, {}},
      {"builder", Value(other), true, {" x", " y"}},
      {"CliConfig",
       Value(CliConfig::make("interface Ethernet1\r\n shutdown")),
       dyn::None,
       {"interface Ethernet1", " shutdown"}},
      {"list, lines as they are",
       dyn::list({"no shutdown", "a\nb", ""}),
       true,
       {" no shutdown", " a\nb", ""}},
      {"tuple", dyn::tuple({"a"}), dyn::None, {"a"}},
  };
  // The expected lines are the same in both modes, since a block is never negated.
  for (bool unconfig : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (unconfig ? " (unconfig)" : ""));
      CliConfigBuilder b(unconfig);
      // Appended raw, or the pass in unconfig mode would hold "no first".
      b.append_line("first", dyn::None, true);
      b.append_block(c.items, c.indent);
      Lines expected = {"first"};
      expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      EXPECT_EQ(lines_of(b), expected);
    }
  }
  // Its lines were indented on their way into the other builders, but the source keeps them as
  // they were.
  EXPECT_EQ(lines_of(*other), (Lines{"x", "y"}));

  // A builder appended to itself copies its lines once.
  other->append_block(Value(other));
  // Reading the live list while adding to it would never reach its end, so the four lines show
  // that the source was settled before the first append.
  EXPECT_EQ(lines_of(*other), (Lines{"x", "y", "x", "y"}));
}

TEST(CliConfigBuilder, LineSplittingAtEveryBoundary) {
  CliConfigBuilder b;
  // "\r\n" counts as one break, two "\n" leave an empty line between them, and the break at the
  // very end adds no further line. The literal is cut after \x1c because the following f would
  // otherwise be read as another hexadecimal digit.
  b.append_block(
      "a\rb\r\nc\vd\fe\x1c"
      "f\x1dg\x1eh\u0085i\u2028j\u2029k\n\nl\r");
  EXPECT_EQ(lines_of(b), (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "", "l"}));

  // Characters whose encoding merely contains the byte of a boundary are not boundaries.
  CliConfigBuilder wide;
  // U+0145 is encoded as C5 85 and U+2026 as E2 80 A6, which share bytes with the boundaries
  // U+0085 (C2 85) and U+2028 (E2 80 A8). Only the last sequence, written out in bytes, is a true
  // boundary.
  wide.append_block("description \u0145\u2026 \xe2\x80\xa8x");
  EXPECT_EQ(lines_of(wide), (Lines{"description \u0145\u2026 ", "x"}));
}

TEST(CliConfigBuilder, Representation) {
  struct Case {
    Lines lines;
    std::string repr;
  };
  std::vector<Case> cases = {
      {{}, "<CliConfigBuilder: ''>"},
      {{"interface Ethernet1", " shutdown"}, "<CliConfigBuilder: 'interface Ethernet1\\n shutdown'>"},
      {{"description it's"}, "<CliConfigBuilder: \"description it's\">"},
      {{"description it's \"x\""}, "<CliConfigBuilder: 'description it\\'s \"x\"'>"},
      {{"a\tb\\c", "\r"}, "<CliConfigBuilder: 'a\\tb\\\\c\\n\\r'>"},
      {{"caf\u00e9 \u4e2d", "\x01\x7f\u0085\u2028\U0001f600"},
       "<CliConfigBuilder: 'caf\u00e9 \u4e2d\\n\\x01\\x7f\\x85\\u2028\U0001f600'>"},
      {{"\U000e0001"}, "<CliConfigBuilder: '\\U000e0001'>"},
  };
  for (const auto& c : cases) {
    auto b = CliConfigBuilder::make();
    // Goes straight into the list, past append_line, so that each line is stored just as the case
    // gives it.
    for (const auto& line : c.lines) b->data().append(line);
    EXPECT_EQ(dyn::repr(Value(b)), c.repr);
    // The str form is the joined text itself, with no class name, quotes or escapes.
    EXPECT_EQ(dyn::str(Value(b)), joined(c.lines));
  }

  // A subclass shows its own name.
  auto b = CliConfigBuilder::make();
  // The name shown is read from the object's class at the time of the call, so changing the class
  // of an existing builder is enough.
  b->set_class(dyn::Class::make("InterfaceBuilder", {CliConfigBuilder::class_object()}, "tests"));
  b->append_line("shutdown");
  EXPECT_EQ(dyn::repr(Value(b)), "<InterfaceBuilder: 'shutdown'>");
}

// Returns the text of the error that the action raises. Only the kind given as Error is caught;
// another kind leaves the helper and fails the test, so each use checks the kind as well as the
// text.
template <class Error>
std::string error_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.text();
  }
  // When nothing is thrown, the failure is recorded and an empty text returned, so the test can
  // carry on.
  ADD_FAILURE() << "no error";
  return {};
}

TEST(CliConfigBuilder, SignalsOutsideTheirPlace) {
  // Unconfig mode is on, so submode_unconfig fails below only because no block is open, not
  // because of the mode.
  CliConfigBuilder b(true);
  b.append_line("shutdown");
  EXPECT_EQ(error_text<dyn::RuntimeError>([&] { b.submode_cancel(); }),
            "submode_cancel called outside a submode context");
  EXPECT_EQ(error_text<dyn::RuntimeError>([&] { b.submode_unconfig(); }),
            "submode_unconfig called outside a submode context");
  // The refused calls leave the lines gathered so far untouched.
  EXPECT_EQ(lines_of(b), (Lines{"no shutdown"}));

  // Inside a block in configuration mode, the error leaves the body like any other error.
  CliConfigBuilder config;
  EXPECT_EQ(error_text<dyn::RuntimeError>([&] {
              config.submode_context("interface Loopback0", [&] {
                config.append_line("shutdown");
                config.submode_unconfig();
              });
            }),
            "submode_unconfig called with unconfig mode not turned on");
  // This is a RuntimeError and not a signal, so the block is written out with its line instead of
  // being dropped or negated.
  EXPECT_EQ(lines_of(config), (Lines{"interface Loopback0", " shutdown", " exit"}));
}

TEST(CliConfigBuilder, SignalsCarryTheSubmodeCommand) {
  using Cancel = CliConfigBuilder::SubmodeCancelException;
  using Unconfig = CliConfigBuilder::SubmodeUnconfigException;
  CliConfigBuilder b(true);
  std::vector<std::string> seen;
  b.submode_context("router bgp 100", [&] {
    b.submode_context("address-family ipv4 unicast", [&] {
      try {
        b.submode_cancel();
      } catch (const Cancel& e) {
        seen.push_back(e.kind() + ": " + e.text());
        // The signal has to go on to the enclosing submode_context; if it stopped here, the body
        // would count as finished and the cancel would have no effect.
        throw;
      }
    });
    try {
      // The inner block is closed by now, so the signal names the router command, the innermost
      // one still open.
      b.submode_unconfig();
    } catch (const Unconfig& e) {
      seen.push_back(e.kind() + ": " + e.text());
      throw;
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"SubmodeCancelException: address-family ipv4 unicast",
                                            "SubmodeUnconfigException: router bgp 100"}));
  // The cancelled family leaves nothing behind, and the unconfig signal reduces the router block
  // to a single line.
  EXPECT_EQ(lines_of(b), (Lines{"no router bgp 100"}));

  // Both are ordinary errors of the builder's module, reachable from the builder's class.
  for (dyn::Class* k : {Cancel::class_object(), Unconfig::class_object()}) {
    EXPECT_TRUE(k->is_subclass_of(dyn::Exception::class_object()));
    EXPECT_EQ(k->module(), "zavik.conf.base.cli");
    // The same class object is found as an attribute of the builder class and, in the next line,
    // by its full dotted name.
    EXPECT_EQ(dyn::getattr(Value(CliConfigBuilder::class_object()->self()), k->name()).obj(), k);
    EXPECT_EQ(dyn::find_error_class("zavik.conf.base.cli." + k->qualname()), k);
  }
  EXPECT_EQ(Cancel::class_object()->qualname(), "CliConfigBuilder.SubmodeCancelException");
}

TEST(CliConfigBuilder, ErrorsInTheBodyFoldTheSubmode) {
  CliConfigBuilder b;
  b.append_line("hostname R1");
  // The error leaves two blocks on its way out. Each one first adds the lines gathered so far to
  // the level around it, so both exit commands are present when the error arrives here.
  EXPECT_EQ(error_text<dyn::ValueError>([&] {
              b.submode_context("router bgp 100", [&] {
                b.append_line("bgp router-id 10.1.1.1");
                b.submode_context("address-family ipv4 unicast", [&] {
                  b.append_line("network 10.0.0.0/8");
                  b.append_line("network 10.1.0.0/16");
                  throw dyn::ValueError("bad prefix");
                });
              });
            }),
            "bad prefix");
  EXPECT_EQ(lines_of(b),
            (Lines{"hostname R1", "router bgp 100", " bgp router-id 10.1.1.1", " address-family ipv4 unicast",
                   "  network 10.0.0.0/8", "  network 10.1.0.0/16", "  exit", " exit"}));
  EXPECT_EQ(b.submode_stack().size(), 0u);

  // Errors that are not errors of the language pass unchanged too.
  CliConfigBuilder other;
  EXPECT_THROW(other.submode_context("x", [] { throw std::bad_alloc(); }), std::bad_alloc);
  // The body added no line, but in configuration mode an empty submode is still written.
  EXPECT_EQ(lines_of(other), (Lines{"x", " exit"}));
}

TEST(CliConfigBuilder, WrongKindsFailWithTheStandardErrors) {
  struct Case {
    std::string name;
    bool unconfig;
    std::function<void(CliConfigBuilder&)> action;
    std::string text;
  };
  // The messages show which operation failed. A number passes through append_line in configuration
  // mode and causes an error only when the lines are joined; in unconfig mode it fails at once,
  // since "no " is put before it.
  std::vector<Case> cases = {
      {"non-text item in unconfig mode", true, [](auto& b) { b.append_line(5); },
       "can only concatenate str (not \"int\") to str"},
      {"non-iterable block", false, [](auto& b) { b.append_block(5); }, "'int' object is not iterable"},
      {"non-text indentation", false, [](auto& b) { b.append_block("a", 2); },
       "unsupported operand type(s) for +: 'int' and 'str'"},
      {"non-text line indented", false,
       [](auto& b) {
         // Here the indentation is text and the line is not, so the message differs from the case
         // above, where the indentation is the number on the left.
         b.append_block(dyn::list({"a", 2}), true);
       },
       "can only concatenate str (not \"int\") to str"},
      {"non-text line joined", false,
       [](auto& b) {
         // Positions count from zero: "a" is item 0 and the number is item 1.
         b.append_line("a");
         b.append_line(2);
         b.joinlines();
       },
       "sequence item 1: expected str instance, int found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliConfigBuilder b(c.unconfig);
    EXPECT_EQ(error_text<dyn::TypeError>([&] { c.action(b); }), c.text);
  }

  // An error while folding at exit leaves the block closed and the enclosing level in place.
  CliConfigBuilder b;
  b.append_line("top");
  // The submode command is added before the body is indented. Indenting 7 then fails, so the
  // heading remains in the enclosing level without a body or an exit line.
  EXPECT_THROW(b.submode_context("interface Loopback0", [&] { b.append_line(7); }), dyn::TypeError);
  EXPECT_EQ(b.submode_stack().size(), 0u);
  EXPECT_EQ(lines_of(b), (Lines{"top", "interface Loopback0"}));
}

TEST(CliConfigBuilder, ListViewOfTheCurrentLevel) {
  auto b = CliConfigBuilder::make();
  Value v(b);
  // A builder without lines tests false, like an empty list.
  EXPECT_FALSE(dyn::truthy(v));
  b->append_line("hostname R1");
  b->submode_context("interface Loopback0", [&] {
    b->append_line("shutdown");
    b->append_line("description x");
    // Inside a block only the innermost submode's lines are seen, unindented.
    EXPECT_EQ(b->size(), 2u);
    EXPECT_EQ(dyn::len(v), 2u);
    EXPECT_EQ(b->joinlines(), "shutdown\ndescription x");
    EXPECT_EQ(dyn::repr(v), "<CliConfigBuilder: 'shutdown\\ndescription x'>");
    // The stack holds the commands of the open blocks.
    EXPECT_EQ(dyn::repr(dyn::getattr(v, "submode_stack")), "['interface Loopback0']");
  });
  // The hostname, the interface command, its two lines and the exit make five.
  EXPECT_EQ(dyn::len(v), 5u);
  EXPECT_TRUE(dyn::truthy(v));
  // A search compares whole lines, and after folding the indentation is part of the line.
  EXPECT_TRUE(dyn::contains(v, Value(" shutdown")));
  EXPECT_FALSE(dyn::contains(v, Value("shutdown")));
  EXPECT_EQ(dyn::str(dyn::getitem(v, Value(-1))), " exit");

  std::vector<std::string> iterated;
  for (const Value& line : dyn::iterate(v)) iterated.push_back(line.as_str());
  EXPECT_EQ(iterated, lines_of(*b));

  // splitlines gives a copy.
  auto lines = b->splitlines();
  // Changes only the copy; the joined text below has no "extra".
  lines->append("extra");
  EXPECT_EQ(b->joinlines(), "hostname R1\ninterface Loopback0\n shutdown\n description x\n exit");

  // Equal to a builder or a list with the same lines; unhashable, as a list is.
  auto twin = CliConfigBuilder::make(true);
  *twin += v;
  // Equality looks at the lines only: one builder is in unconfig mode and the other is not.
  EXPECT_EQ(Value(twin), v);
  EXPECT_EQ(v, dyn::getattr(v, "data"));
  // Takes "extra" off again, so that the copy holds the builder's lines once more.
  lines->items.pop_back();
  EXPECT_EQ(v, Value(lines));
  // A single additional line is enough to end the equality.
  twin->append_line("x", dyn::None, true);
  EXPECT_FALSE(Value(twin) == v);
  EXPECT_THROW(dyn::hash(v), dyn::TypeError);

  // += appends the items of a sequence as they are, a text character by character.
  CliConfigBuilder plain;
  plain += dyn::list({"no a", ""});
  plain += Value("bc");
  EXPECT_EQ(lines_of(plain), (Lines{"no a", "", "b", "c"}));
}

TEST(CliConfigBuilder, FieldsThroughTheAttributeProtocol) {
  auto device = dyn::Dict::make();
  auto b = CliConfigBuilder::make(false, Value(device));
  Value v(b);
  // The builder hands back the very device object it was given.
  EXPECT_EQ(dyn::getattr(v, "device").obj(), device.get());
  EXPECT_EQ(dyn::getattr(v, "unconfig"), Value(false));
  EXPECT_EQ(dyn::getattr(v, "indent"), Value(" "));
  // The data attribute exposes the live list, not a copy.
  EXPECT_EQ(dyn::getattr(v, "data").obj(), &b->data());

  dyn::setattr(v, "unconfig", true);
  dyn::setattr(v, "indent", "\t");
  b->submode_context("interface Loopback0", [&] { b->append_line("shutdown"); });
  // Both settings written through attributes take effect on the next block: the line is negated,
  // and the tab indents the body and the exit.
  EXPECT_EQ(lines_of(*b), (Lines{"interface Loopback0", "\tno shutdown", "\texit"}));
  // The list may be changed in place but not exchanged for another.
  EXPECT_THROW(dyn::setattr(v, "data", dyn::list({})), dyn::AttributeError);

  // The stack is the builder's record of open submodes: a block writes the command it pops.
  CliConfigBuilder renamed;
  renamed.submode_context("interface Loopback0", [&] {
    // Changes the command on the stack while its block is open, so the heading written at the end
    // is Loopback1.
    renamed.submode_stack().items.back() = "interface Loopback1";
    renamed.append_line("shutdown");
  });
  EXPECT_EQ(lines_of(renamed), (Lines{"interface Loopback1", " shutdown", " exit"}));
  // With the stack emptied by the body, the block finds no command to pop when it closes.
  EXPECT_THROW(renamed.submode_context("x", [&] { renamed.submode_stack().items.clear(); }), dyn::IndexError);

  // A subclass may replace the indentation unit for all its builders.
  dyn::Class* wide = dyn::Class::make("WideBuilder", {CliConfigBuilder::class_object()}, "tests",
                                      {{"indent", Value("   ")}});
  auto w = CliConfigBuilder::make();
  // This builder has not had a unit set on itself, so the class value applies: three blanks before
  // "a".
  w->set_class(wide);
  w->append_block("a", true);
  EXPECT_EQ(lines_of(*w), (Lines{"   a"}));
}

}  // namespace

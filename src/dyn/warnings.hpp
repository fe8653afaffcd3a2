// The language's warnings: categories (error classes, since a filter can turn a warning into an
// error), filters deciding per warning whether it is ignored, shown or raised, `warn`, and a
// recorder for tests.
//
// A warning's place is the C++ call site of `warn` (a function that warns on behalf of its caller
// takes a `Where` and passes it on, as the language's stacklevel does). By default a warning with
// the same category, message and place is shown once; deprecation warnings are hidden unless a
// filter enables them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/errors.hpp"

namespace dyn {

DYN_ERROR(Warning, Exception)
DYN_ERROR(UserWarning, Warning)
DYN_ERROR(DeprecationWarning, Warning)
DYN_ERROR(PendingDeprecationWarning, Warning)
DYN_ERROR(SyntaxWarning, Warning)
DYN_ERROR(RuntimeWarning, Warning)
DYN_ERROR(FutureWarning, Warning)
DYN_ERROR(ImportWarning, Warning)
DYN_ERROR(UnicodeWarning, Warning)
DYN_ERROR(BytesWarning, Warning)
DYN_ERROR(ResourceWarning, Warning)
DYN_ERROR(EncodingWarning, Warning)

namespace re {
class Pattern;
}

}  // namespace dyn

namespace dyn::warnings {

using Where = std::source_location;

// What a filter does with the warnings it matches: raise them as errors, drop them, show every
// one, show the first per place ("default"), the first per file ("module"), or the first anywhere.
enum class Action : std::uint8_t { Error, Ignore, Always, Default, Module, Once };

// A filter matches a warning whose text starts with a match of `message` (case-insensitive), whose
// category is `category` or a subclass, whose module (the place's file as a dotted name,
// "zavik.conf.base.attributes") starts with a match of `module`, and whose line is `lineno` (0:
// any). Null patterns match everything.
struct Filter {
  Action action;
  std::shared_ptr<const re::Pattern> message;
  Class* category;
  std::shared_ptr<const re::Pattern> module;
  int lineno;
};

// Adds a filter in front of the others (or at the end with `append`); an equal filter already
// there is moved. `message` and `module` are regular expressions. A category that is not a
// Warning subclass or a negative line raises AssertionError, as in the language.
void filterwarnings(Action action, std::string_view message = {}, Class* category = Warning::class_object(),
                    std::string_view module = {}, int lineno = 0, bool append = false);
// A filter on category and line only.
void simplefilter(Action action, Class* category = Warning::class_object(), int lineno = 0,
                  bool append = false);
// Removes every filter, the defaults too: everything is then shown once per place.
void resetwarnings();
// The filters in force, first match first.
std::vector<Filter> filters();

// Issues a warning of `category` (a Warning subclass; TypeError "category must be a Warning
// subclass, not 'type'" otherwise). Returns normally unless a filter turns it into an error, which
// is then raised here as an object of the category.
void warn(std::string_view message, Class* category = UserWarning::class_object(),
          Where where = Where::current());
// Issues this warning object; its class is the category.
void warn(const Warning& message, Where where = Where::current());

// A warning as it is shown or recorded.
struct WarningMessage {
  Ref<BaseException> message;  // an object of the category
  Class* category;
  std::string filename;  // the place's source file, relative to the source tree
  int lineno;
  std::string text() const { return message->text(); }
};

// "{filename}:{lineno}: {Category}: {text}\n" (no source line: the places are in compiled code).
std::string formatwarning(const WarningMessage& w);

// How warnings are shown; by default formatwarning's text on standard error. Installing a hook
// returns the one in force before (null standing for the default); null puts the default back.
using ShowHook = std::function<void(const WarningMessage&)>;
ShowHook set_showwarning(ShowHook hook);

// Keeps the filters and the way warnings are shown while it lives, and puts both back at its end.
// With `record`, shown warnings are kept in `log()` instead of being shown. Like the language's
// catch_warnings it does not change the filters by itself: tests usually follow it with
// simplefilter(Action::Always).
class catch_warnings {
 public:
  explicit catch_warnings(bool record = false);
  ~catch_warnings();
  catch_warnings(const catch_warnings&) = delete;
  catch_warnings& operator=(const catch_warnings&) = delete;

  const std::vector<WarningMessage>& log() const { return *log_; }

 private:
  std::vector<Filter> saved_filters_;
  ShowHook saved_hook_;
  std::shared_ptr<std::vector<WarningMessage>> log_;
};

}  // namespace dyn::warnings

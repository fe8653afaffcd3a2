/*
 * Turns a warn call into silence, an error or a shown message. The call site is reduced to a file,
 * module and line; decide() then looks under the lock for an earlier showing, picks the first
 * matching filter and records the outcome. Raising and showing happen after the lock is released.
 * Filters, the hook and the memory of shown warnings live in one process-wide State, and
 * catch_warnings saves and restores the filters and hook but not the "once" memory.
 */
#include "dyn/warnings.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>

#include "dyn/re.hpp"

namespace dyn {

DYN_DEFINE_ERROR(Warning, "builtins", Exception)
DYN_DEFINE_ERROR(UserWarning, "builtins", Warning)
DYN_DEFINE_ERROR(DeprecationWarning, "builtins", Warning)
DYN_DEFINE_ERROR(PendingDeprecationWarning, "builtins", Warning)
DYN_DEFINE_ERROR(SyntaxWarning, "builtins", Warning)
DYN_DEFINE_ERROR(RuntimeWarning, "builtins", Warning)
DYN_DEFINE_ERROR(FutureWarning, "builtins", Warning)
DYN_DEFINE_ERROR(ImportWarning, "builtins", Warning)
DYN_DEFINE_ERROR(UnicodeWarning, "builtins", Warning)
DYN_DEFINE_ERROR(BytesWarning, "builtins", Warning)
DYN_DEFINE_ERROR(ResourceWarning, "builtins", Warning)
DYN_DEFINE_ERROR(EncodingWarning, "builtins", Warning)

}  // namespace dyn

namespace dyn::warnings {

namespace {

// Where a warning was issued: the source file relative to the source tree ("zavik/conf/x.cpp"), the
// same as a dotted module name ("zavik.conf.x"), and the line.
struct Place {
  std::string filename;
  std::string module;
  int lineno;
};

// The last "/src/" counts: in "../../src/zavik/x.cpp" it starts at index 5, so 10 characters go
// and "zavik/x.cpp" remains, giving module "zavik.x". A path with slashes but no src directory
// shrinks to its file name.
Place place_of(const Where& where) {
  std::string_view path = where.file_name();
  // The build maps the source tree's own prefix away ("src/zavik/x.cpp"); a build through a
  // compiler cache can still name it relatively ("../../src/zavik/x.cpp").
  if (path.starts_with("src/"))
    path.remove_prefix(4);
  else if (std::size_t cut = path.rfind("/src/"); cut != std::string_view::npos)
    path.remove_prefix(cut + 5);
  else if (std::size_t slash = path.rfind('/'); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  std::string module(path.substr(0, path.rfind('.')));
  std::replace(module.begin(), module.end(), '/', '.');
  return {std::string(path), std::move(module), static_cast<int>(where.line())};
}

// Both deprecation categories are listed because neither derives from the other, so a filter on
// one would not catch the other.
std::vector<Filter> default_filters() {
  std::vector<Filter> out;
  for (Class* c : {DeprecationWarning::class_object(), PendingDeprecationWarning::class_object(),
                   ImportWarning::class_object(), ResourceWarning::class_object()})
    out.push_back({Action::Ignore, nullptr, c, nullptr, 0});
  return out;
}

using ShownKey = std::tuple<std::string, Class*, std::string, int>;

// The lock guards all the members below and is not recursive: code holding it must not call back
// into functions that take it.
struct State {
  std::mutex lock;
  std::vector<Filter> filters = default_filters();
  // Warnings already shown once per place (and, with line 0, once per file). Any change of the
  // filters forgets them, so a new filter applies to warnings seen before.
  std::set<ShownKey> shown;
  // Warnings shown under "once": never forgotten.
  std::set<std::pair<std::string, Class*>> shown_once;
  ShowHook hook;
};

// The State is never deleted, so warnings issued during static destruction still find it. The fork
// handlers take the lock before a fork and release it in parent and child; otherwise a child could
// inherit a mutex held by a thread that does not exist there.
State& state() {
  static State* s = [] {
    pthread_atfork([] { state().lock.lock(); }, [] { state().lock.unlock(); }, [] { state().lock.unlock(); });
    return new State();
  }();
  return *s;
}

// Compares source text and flags, as equal filters may hold separately compiled patterns. A null
// pattern equals only another null.
bool same_pattern(const std::shared_ptr<const re::Pattern>& a, const std::shared_ptr<const re::Pattern>& b) {
  if (!a || !b) return a == b;
  return a->pattern() == b->pattern() && a->flags() == b->flags();
}

bool same_filter(const Filter& a, const Filter& b) {
  return a.action == b.action && a.category == b.category && a.lineno == b.lineno &&
         same_pattern(a.message, b.message) && same_pattern(a.module, b.module);
}

// First match wins, so order matters. In front, an equal filter is erased and inserted anew, which
// moves it to the top; with `append` the existing one keeps its place and the new one is dropped,
// as it could never be reached.
void add_filter(Filter f, bool append) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto same = [&](const Filter& other) { return same_filter(f, other); };
  auto it = std::find_if(s.filters.begin(), s.filters.end(), same);
  if (append) {
    if (it == s.filters.end()) s.filters.push_back(std::move(f));
  } else {
    if (it != s.filters.end()) s.filters.erase(it);
    s.filters.insert(s.filters.begin(), std::move(f));
  }
  s.shown.clear();
}

// The subclass test runs from warning to filter: a filter on Warning catches a UserWarning, not
// the reverse.
bool matches(const Filter& f, const std::string& text, Class* category, const Place& place) {
  return (!f.message || f.message->match(text)) && category->is_subclass_of(f.category) &&
         (!f.module || f.module->match(place.module)) && (f.lineno == 0 || f.lineno == place.lineno);
}

// An object of the category carrying the text (a class made at run time gets an object of its
// nearest C++ base, marked with the class).
Ref<BaseException> make_warning(Class* category, std::string_view text) {
  auto w = std::dynamic_pointer_cast<BaseException>(category->allocate());
  if (!w) throw TypeError("cannot create '" + category->name() + "' instances");
  w->set_args(Args{Value(text)});
  return w;
}

// The line goes out in one fwrite, so lines from several threads do not mix midway.
void show_on_stderr(const WarningMessage& w) {
  std::string text = formatwarning(w);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Decides under the lock what happens to the warning; returns the hook to show it with, or null.
// An "error" filter is reported through `raise`.
ShowHook decide(const std::string& text, Class* category, const Place& place, bool& raise) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  ShownKey key{text, category, place.filename, place.lineno};
  // A repeat needs no filter search: the key fixes everything matches() reads, the module
  // following from the filename, and filter changes clear the set. Ignore, Error and Always store
  // no key, so they are decided afresh each time.
  if (s.shown.contains(key)) return nullptr;
  auto f = std::find_if(s.filters.begin(), s.filters.end(),
                        [&](const Filter& filter) { return matches(filter, text, category, place); });
  Action action = f == s.filters.end() ? Action::Default : f->action;
  switch (action) {
    case Action::Ignore:
      return nullptr;
    case Action::Error:
      raise = true;
      return nullptr;
    case Action::Once:
      s.shown.insert(key);
      if (!s.shown_once.emplace(text, category).second) return nullptr;
      break;
    case Action::Module:
      s.shown.insert(key);
      if (!s.shown.emplace(text, category, place.filename, 0).second) return nullptr;
      break;
    case Action::Default:
      s.shown.insert(key);
      break;
    case Action::Always:
      break;
  }
  // A copy of the hook is returned so that it runs without the lock; a hook that itself warns or
  // changes filters would otherwise deadlock.
  return s.hook ? s.hook : ShowHook(show_on_stderr);
}

// The text is read back from the object, so both warn overloads are filtered by what the object
// says.
void warn_explicit(const Ref<BaseException>& message, Class* category, const Place& place) {
  std::string text = message->text();
  bool raise = false;
  ShowHook show = decide(text, category, place, raise);
  if (raise) message->raise();
  if (show) show(WarningMessage{message, category, place.filename, place.lineno});
}

}  // namespace

void filterwarnings(Action action, std::string_view message, Class* category, std::string_view module,
                    int lineno, bool append) {
  if (!category || !category->is_subclass_of(Warning::class_object()))
    throw AssertionError("category must be a Warning subclass");
  if (lineno < 0) throw AssertionError("lineno must be an int >= 0");
  Filter f{action, nullptr, category, nullptr, lineno};
  // Patterns are compiled before add_filter runs, so a failing one leaves the filters unchanged.
  // An empty string leaves the pattern null; only the message ignores case.
  if (!message.empty()) f.message = re::compile(message, re::IGNORECASE);
  if (!module.empty()) f.module = re::compile(module);
  add_filter(std::move(f), append);
}

void simplefilter(Action action, Class* category, int lineno, bool append) {
  filterwarnings(action, {}, category, {}, lineno, append);
}

// The hook and the "once" memory stay. With no filter left, decide() falls back to Default, so
// deprecation warnings become visible too.
void resetwarnings() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.filters.clear();
  s.shown.clear();
}

std::vector<Filter> filters() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.filters;
}

void warn(std::string_view message, Class* category, Where where) {
  // A null category means UserWarning. The subclass check comes before make_warning, so no object
  // of an unsuitable class is allocated.
  if (!category) category = UserWarning::class_object();
  if (!category->is_subclass_of(Warning::class_object()))
    throw TypeError("category must be a Warning subclass, not 'type'");
  warn_explicit(make_warning(category, message), category, place_of(where));
}

// The clone gives the hook or log a reference it can keep after the caller's object is gone.
void warn(const Warning& message, Where where) {
  warn_explicit(message.clone(), message.cls(), place_of(where));
}

std::string formatwarning(const WarningMessage& w) {
  return w.filename + ":" + std::to_string(w.lineno) + ": " + w.category->name() + ": " + w.text() + "\n";
}

ShowHook set_showwarning(ShowHook hook) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // After the swap the parameter holds the previous hook, which is what gets returned.
  std::swap(s.hook, hook);
  return hook;
}

// Clearing `shown` lets warnings seen earlier appear again inside the scope. The recording hook
// shares ownership of the log, so a copy taken by decide() can still write after this object is
// destroyed.
catch_warnings::catch_warnings(bool record) : log_(std::make_shared<std::vector<WarningMessage>>()) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  saved_filters_ = s.filters;
  saved_hook_ = s.hook;
  s.shown.clear();
  if (record) s.hook = [log = log_](const WarningMessage& w) { log->push_back(w); };
}

// The saved list replaces the current one whole, dropping any filter added meanwhile, so nested
// scopes must end in reverse order. Places shown before the scope can show again afterwards.
catch_warnings::~catch_warnings() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.filters = std::move(saved_filters_);
  s.hook = std::move(saved_hook_);
  s.shown.clear();
}

}  // namespace dyn::warnings

/*
 * Builds and queries a package's registry, a two-level table from relative path to token tuple to
 * module. The first learn walks the package's directories with _find_children, which imports each
 * module it yields and tracks the tokens in force on a chain, and register_ files the results.
 * Hold serialises learning between threads and turns re-entry by the same thread into an error.
 * Afterwards lookup answers for one exact path and token tuple, leaving the fallback to shorter
 * tuples to its caller.
 */
#include "zavik/abstract/package.hpp"

#include "dyn/errors.hpp"
#include "dyn/module.hpp"
#include "dyn/text.hpp"
#include "dyn/unicode.hpp"

namespace zavik::abstract {

dyn::Class* AbstractPackage::class_object() {
  static dyn::Class* c =
      dyn::Class::builtin("AbstractPackage", "zavik.abstract.package", {dyn::Object::class_object()});
  return c;
}

namespace {

// The module's package directories; none for a plain module.
std::vector<std::string> package_dirs(const dyn::Value& module) {
  std::vector<std::string> dirs;
  dyn::Value path = dyn::getattr(module, "__path__", dyn::None);
  if (!path.is_none())
    for (const dyn::Value& dir : dyn::iterate(path)) dirs.push_back(dir.as_str());
  return dirs;
}

// "/a/b.py" gives "/a", "/b.py" gives "/", and a name without a slash gives an empty string.
std::string dirname(const std::string& file) {
  auto slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : file.substr(0, slash);
}

// True when `dir` was met before in this call of the walk; otherwise remembers it.
bool seen(std::vector<std::string>& memory, const std::string& dir) {
  for (const auto& d : memory)
    if (d == dir) return true;
  memory.push_back(dir);
  return false;
}

// Drops each component that is a token on the chain, wherever it stands: lib.x.services with "x"
// on the chain becomes ("lib", "services"), the same path as the generic lib.services. That shared
// path is what lets the two be alternatives for each other.
dyn::Value relative_path(const std::string& absname, const TokenChain& chain) {
  std::vector<dyn::Value> kept;
  for (std::string_view part : dyn::unicode::split(absname, '.')) {
    dyn::Value component(part);
    if (!chain.contains(component)) kept.push_back(std::move(component));
  }
  return dyn::Value(dyn::Tuple::make(std::move(kept)));
}

}  // namespace

// The parameters are taken by value because the coroutine outlives the call expression: its frame
// keeps its own copies, where references to a caller's temporaries would dangle after the first
// suspension.
dyn::Generator<ChildEntry> _find_children(std::string name, std::vector<std::string> paths,
                                          dyn::Ref<TokenChain> tokens) {
  if (!tokens) tokens = TokenChain::make();
  if (!name.ends_with('.')) name += '.';
  std::vector<std::string> memory;
  for (const auto& child : dyn::list_modules(paths)) {
    std::string absname = name + child.name;
    // Skipped before the import, so neither a `tests` module nor anything below it is loaded by
    // the walk.
    if (absname.ends_with(".tests")) continue;
    dyn::Value module(dyn::import_module(absname));
    // The token block is entered and left by hand because the walk suspends inside it; a walk
    // dropped or failed inside the block leaves its token on the chain, as an error in `track` does.
    bool pushed = tokens->enter(module);
    // Built before the co_yield: g++ 12 destroys temporaries of a co_yield operand twice.
    ChildEntry found{relative_path(absname, *tokens), dyn::Value(tokens->to_tuple()), module};
    co_yield std::move(found);
    if (child.is_package) {
      std::vector<std::string> child_paths;
      for (const auto& dir : package_dirs(module))
        if (!seen(memory, dir)) child_paths.push_back(dir);
      // The nested walk works on the same chain, so modules below a token package carry its token
      // too. The token may be left only after this walk has run out.
      auto nested = _find_children(absname, std::move(child_paths), tokens);
      while (auto entry = nested.next()) co_yield std::move(*entry);
    }
    tokens->leave(pushed);
  }
}

// --- AbstractPackage ---------------------------------------------------------------------------

AbstractPackage::Hold::Hold(AbstractPackage& p) : owner_(p.owner_) {
  auto me = std::this_thread::get_id();
  // Must come before the lock: a std::mutex may not be locked again by the thread that holds it.
  // Reading the atomic owner without the lock is enough, since it can equal this thread's id only
  // if this thread stored it.
  if (owner_.load() == me)
    throw dyn::RuntimeError("Abstraction package " + dyn::repr(p.name_) +
                            " is already being learnt by this thread: a module imported while it is learnt "
                            "cannot use it");
  lock_ = std::unique_lock<std::mutex>(p.lock_);
  owner_ = me;
}

// A module object is reduced to its name, and module() finds it again by that name when needed.
// With `delay` the package may still be initialising, as in declare_package; otherwise the walk
// runs before this returns.
dyn::Ref<AbstractPackage> AbstractPackage::make(dyn::Value obj, bool delay) {
  dyn::Value name = obj;
  if (auto* module = obj.as<dyn::Module>()) name = dyn::Value(module->name());
  auto package = std::make_shared<AbstractPackage>(std::move(name));
  if (!delay) package->learn();
  return package;
}

dyn::Value AbstractPackage::module() const {
  if (!name_.is_str()) throw dyn::KeyError(name_);
  return dyn::Value(dyn::loaded_module(name_.as_str()));
}

// A plain module has no `__path__`, so the directory that holds its file is searched instead;
// without a `__file__` either, getattr raises.
std::vector<std::string> AbstractPackage::paths() const {
  dyn::Value m = module();
  if (!dyn::getattr(m, "__path__", dyn::None).is_none()) return package_dirs(m);
  return {dirname(dyn::str(dyn::getattr(m, "__file__")))};
}

bool AbstractPackage::learnt() {
  Hold hold(*this);
  return matrix_->size() > 0;
}

void AbstractPackage::learn() {
  // learnt() takes a Hold of its own and gives it up on return, so it has to be called before the
  // Hold below, not under it.
  if (learnt()) return;
  Hold hold(*this);
  if (matrix_->size() > 0) return;  // another thread filled it while this one waited
  std::vector<std::string> dirs = paths();
  const std::string& name = name_.as_str();
  auto walk = _find_children(name, std::move(dirs));
  std::vector<dyn::Value> own;
  for (std::string_view part : dyn::unicode::split(name, '.')) own.emplace_back(part);
  // The package itself is filed under its full name without tokens, giving the walk's first node a
  // module to find members in. It also leaves a package without children with a non-empty table,
  // which is what learnt() tests.
  register_(dyn::Value(dyn::Tuple::make(std::move(own))), dyn::None, module());
  while (auto entry = walk.next()) register_(entry->relpath, entry->tokens, entry->module);
}

void AbstractPackage::register_(const dyn::Value& relpath, const dyn::Value& tokens,
                                const dyn::Value& module) {
  // None and an empty tuple both become (), the last tuple a Lookup tries.
  dyn::Value key = dyn::truthy(tokens) ? tokens : dyn::Value(dyn::Tuple::make());
  dyn::Value* inner = matrix_->find(relpath);
  if (!inner) {
    auto by_tokens = dyn::Dict::make();
    by_tokens->set(key, module);
    matrix_->set(relpath, dyn::Value(by_tokens));
    return;
  }
  auto& by_tokens = *inner->as<dyn::Dict>();
  // Two modules can meet here when their names differ only in where the token stands, as
  // lib.x.services and lib.services.x do; raising avoids a choice that depends on walk order.
  if (const dyn::Value* known = by_tokens.find(key))
    throw dyn::ValueError("Duplicate relative path/token combination. \nAlready know: " + dyn::str(*known) +
                          " for " + dyn::str(relpath) + "/" + dyn::str(tokens) + "\nand got " +
                          dyn::str(module));
  by_tokens.set(key, module);
}

dyn::Value AbstractPackage::lookup(const dyn::Value& relpath, const dyn::Value& tokens,
                                   std::string_view name) {
  if (const dyn::Value* inner = matrix_->find(relpath))
    if (const dyn::Value* module = inner->as<dyn::Dict>()->find(tokens)) {
      // A module without the member counts like a missing module: both end in the LookupError that
      // sends LookupNode on to the next shorter tuple. A specific module therefore needs to define
      // only what differs from the generic one.
      try {
        return dyn::getattr(*module, name);
      } catch (const dyn::AttributeError&) {
      }
    }
  throw dyn::LookupError("No such combinations:\n     relpath = " + dyn::str(relpath) +
                         "\n     tokens = " + dyn::str(tokens) + "\n     name = " + std::string(name) + "'");
}

}  // namespace zavik::abstract

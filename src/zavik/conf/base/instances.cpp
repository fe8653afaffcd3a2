// The live-instance registry of the object model: every object whose base initialiser ran, held
// weakly, in order of registration.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "dyn/errors.hpp"
#include "zavik/conf/base/base.hpp"

namespace zavik::conf::base {

namespace {

class Registry {
 public:
  void add(const std::shared_ptr<dyn::Object>& obj) {
    std::lock_guard<std::mutex> guard(lock_);
    // An address seen before names this object only while that entry is alive: a freed object's
    // address may be reused by a new one.
    if (auto known = index_.find(obj.get()); known != index_.end()) {
      if (!entries_.at(known->second).object.expired()) return;
      entries_.erase(known->second);
      index_.erase(known);
    }
    if (entries_.size() >= prune_at_) {
      prune();
      prune_at_ = std::max<std::size_t>(kFirstPrune, 2 * entries_.size());
    }
    entries_.emplace(next_, Entry{obj, obj.get()});
    index_.emplace(obj.get(), next_++);
  }

  std::vector<dyn::Value> live() {
    std::lock_guard<std::mutex> guard(lock_);
    prune();
    std::vector<dyn::Value> out;
    out.reserve(entries_.size());
    for (const auto& [seq, entry] : entries_)
      if (auto obj = entry.object.lock()) out.emplace_back(std::move(obj));
    return out;
  }

 private:
  static constexpr std::size_t kFirstPrune = 64;

  struct Entry {
    std::weak_ptr<dyn::Object> object;
    const dyn::Object* address;
  };

  void prune() {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!it->second.object.expired()) {
        ++it;
        continue;
      }
      index_.erase(it->second.address);
      it = entries_.erase(it);
    }
  }

  std::mutex lock_;
  std::map<std::uint64_t, Entry> entries_;                       // by order of registration
  std::unordered_map<const dyn::Object*, std::uint64_t> index_;  // one entry per address
  std::uint64_t next_ = 0;
  std::size_t prune_at_ = kFirstPrune;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: objects may outlive static destruction
  return *r;
}

// The testbed an object belongs to, or nothing when reading it fails.
std::optional<dyn::Value> testbed_of(const dyn::Value& obj) {
  try {
    dyn::Value testbed = dyn::getattr(obj, "testbed");
    // On a link the testbed is an operation, not a value.
    if (dyn::callable(testbed)) testbed = dyn::call(testbed);
    return testbed;
  } catch (const dyn::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

void track_instance(const dyn::Value& obj) {
  // An object not owned through a shared reference cannot be held weakly, nor found again.
  if (dyn::Object* o = obj.obj())
    if (auto shared = o->weak_from_this().lock()) registry().add(shared);
}

std::vector<dyn::Value> base_instances(dyn::Class* cls, const dyn::Value& testbed, bool subclasses) {
  std::vector<dyn::Value> out;
  // The attribute reads below run code of the objects, which may create objects and so register
  // them: the registry is not locked meanwhile.
  for (dyn::Value& obj : registry().live()) {
    dyn::Class* type = dyn::type_of(obj);
    if (subclasses ? !type->is_subclass_of(cls) : type != cls) continue;
    if (!testbed.is_none()) {
      auto own = testbed_of(obj);
      if (!own || !own->is(testbed)) continue;
    }
    out.push_back(std::move(obj));
  }
  return out;
}

}  // namespace zavik::conf::base

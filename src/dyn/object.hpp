// Heap objects and classes: the attribute protocol (data accessors, own attributes, class members,
// methods bound on read), run-time classes with a C3 resolution order, and callables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/value.hpp"

namespace dyn {

class Dict;
class Kwargs;
// Objects already copied during one deep copy, so that shared objects stay shared in the copy.
struct CopyMemo;
struct Param;
using Args = std::vector<Value>;

// Declares the class object of a C++ object type. The source file defines it: a `class_object()` that
// calls Class::builtin once, behind a function-local static.
#define DYN_CLASS_DECL                                       \
 public:                                                     \
  static ::dyn::Class* class_object();                       \
  ::dyn::Class* cls() const override {                       \
    return cls_override() ? cls_override() : class_object(); \
  }

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object& other);
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  static Class* class_object();
  virtual Class* cls() const { return cls_override() ? cls_override() : class_object(); }

  // Attribute protocol. The defaults follow the language: data accessor of the class, then own
  // attribute, then class member (accessors bound on read), else AttributeError
  // "'{type}' object has no attribute '{name}'".
  virtual Value getattribute(std::string_view name);
  virtual void setattr(std::string_view name, Value value);
  virtual void delattr(std::string_view name);
  virtual std::vector<std::string> dir();

  // Own attribute table (the language's __dict__), created on first use; null for kinds of object
  // that hold no attributes.
  Dict* own_attrs();
  virtual bool has_own_attrs() const { return true; }

  // Text forms; the default representation is "<module.Qualname object at 0x...>".
  virtual void repr_into(std::string& out);
  virtual void str_into(std::string& out) { repr_into(out); }

  virtual bool truthy() { return true; }
  virtual bool equals(const Value& other) { return other.obj() == this; }
  virtual std::size_t hash_value();            // identity hash by default
  virtual bool less_than(const Value& other);  // TypeError by default

  // Accessor protocol: a data accessor has get and set; a plain accessor (a function) only get.
  virtual bool is_accessor() const { return false; }
  virtual bool is_data_accessor() const { return false; }
  virtual Value accessor_get(const Value& instance, Class* owner);
  virtual void accessor_set(const Value& instance, Value value);
  virtual void accessor_delete(const Value& instance);

  // Calls the object: the default calls the class's `__call__` member, else raises TypeError.
  virtual Value call(Args args, Kwargs kwargs);
  virtual bool is_callable();

  // Copies. The defaults make a new instance of the same class and copy the own attribute table
  // (shallow: the same values; deep: copies of them). Objects that cannot be copied raise TypeError.
  virtual Value copy_shallow();
  virtual Value copy_deep(CopyMemo& memo);

  // A run-time class deriving from this object's C++ class sets itself here.
  Class* cls_override() const { return cls_; }
  void set_class(Class* c) { cls_ = c; }

  Value self() { return Value(shared_from_this()); }

  // Plain attribute read on the own table, without the class lookup; never raises.
  std::optional<Value> own_get(std::string_view name);

 private:
  Class* cls_ = nullptr;
  std::shared_ptr<Dict> attrs_;
};

// A class. Classes live as long as the process (they are few and shared by every instance).
class Class : public Object {
  DYN_CLASS_DECL
 public:
  using Allocator = std::function<ObjRef()>;

  // Makes a class at run time, with the resolution order of the language (C3). The allocator of
  // instances is inherited from the first base that has one.
  static Class* make(std::string name, std::vector<Class*> bases, std::string module = "__main__",
                     std::vector<std::pair<std::string, Value>> members = {});
  // Makes the class of a C++ type; `alloc` builds a bare instance (null for abstract types).
  static Class* builtin(std::string name, std::string module, std::vector<Class*> bases,
                        Allocator alloc = nullptr);

  const std::string& name() const { return name_; }
  const std::string& qualname() const { return qualname_; }
  const std::string& module() const { return module_; }
  const std::vector<Class*>& bases() const { return bases_; }
  const std::vector<Class*>& mro() const { return mro_; }
  Dict& members() { return *members_; }

  bool is_subclass_of(const Class* other) const;
  // The member found first along the resolution order; a member whose value is None counts.
  std::optional<Value> lookup(std::string_view name) const;
  void set_member(std::string_view name, Value value);
  // Defines an operation of the class: a function named `name`, qualified "{Class}.{name}", of the
  // class's module. The first parameter receives the object.
  Class& def(std::string_view name, std::vector<Param> params, std::function<Value(Args&)> body);
  void set_qualname(std::string q) { qualname_ = std::move(q); }
  void set_doc(std::string d) { doc_ = std::move(d); }
  const std::string& doc() const { return doc_; }

  // Creates an instance: the `__new__` member found along the resolution order (called with the
  // class first) or else allocation, then `__init__` when the object is an instance of this class.
  Value call(Args args, Kwargs kwargs) override;
  bool is_callable() override { return true; }
  ObjRef allocate();

  Value getattribute(std::string_view name) override;
  void setattr(std::string_view name, Value value) override;
  void repr_into(std::string& out) override;
  bool has_own_attrs() const override { return false; }

 private:
  Class() = default;
  std::string name_, qualname_, module_, doc_;
  std::vector<Class*> bases_, mro_;
  std::shared_ptr<Dict> members_;
  Allocator alloc_;
};

// Ordered keyword arguments.
class Kwargs {
 public:
  Kwargs() = default;
  Kwargs(std::initializer_list<std::pair<std::string, Value>> items);
  // The entries of a dict of text keys (a VarKeyword parameter's value); none gives no keywords.
  static Kwargs from_dict(const Value& dict);

  // Adds a keyword; a name given twice raises TypeError "{callee}() got multiple values for keyword
  // argument '{name}'".
  void add(std::string name, Value value, std::string_view callee = "function");
  void set(std::string_view name, Value value);  // adds or replaces
  bool contains(std::string_view name) const;
  const Value* find(std::string_view name) const;
  Value get(std::string_view name, Value fallback = None) const;
  std::optional<Value> pop(std::string_view name);
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::pair<std::string, Value>> items_;
};

// One parameter of a callable.
struct Param {
  enum class Kind : std::uint8_t {
    PositionalOnly,
    PositionalOrKeyword,
    VarPositional,
    KeywordOnly,
    VarKeyword
  };
  std::string name;
  std::optional<Value> default_value = std::nullopt;
  Kind kind = Kind::PositionalOrKeyword;
};

// A callable with a name and a parameter list. Arguments are bound to the parameters by the
// language's rules (surplus positionals go to a VarPositional tuple, unknown keywords to a
// VarKeyword dict); the body receives one value per parameter. A function read as a class
// member is bound to the instance.
class Function : public Object {
  DYN_CLASS_DECL
 public:
  using Body = std::function<Value(Args& bound)>;
  using RawBody = std::function<Value(Args& args, Kwargs& kwargs)>;

  static Ref<Function> make(std::string name, std::vector<Param> params, Body body);
  // A function that takes its arguments as given, without binding them to parameters.
  static Ref<Function> raw(std::string name, RawBody body);

  const std::string& name() const { return name_; }
  const std::string& qualname() const { return qualname_; }
  const std::string& module() const { return module_; }
  const std::string& doc() const { return doc_; }
  const std::vector<Param>& params() const { return params_; }
  Function& set_qualname(std::string q) {
    qualname_ = std::move(q);
    return *this;
  }
  Function& set_module(std::string m) {
    module_ = std::move(m);
    return *this;
  }
  Function& set_doc(std::string d) {
    doc_ = std::move(d);
    return *this;
  }

  Args bind(Args args, Kwargs kwargs) const;
  Value call(Args args, Kwargs kwargs) override;
  bool is_callable() override { return true; }
  bool is_accessor() const override { return true; }
  Value accessor_get(const Value& instance, Class* owner) override;
  // `__name__`, `__qualname__`, `__module__` and `__doc__` read as the language's functions do.
  Value getattribute(std::string_view name) override;
  void repr_into(std::string& out) override;

 private:
  std::string name_, qualname_, module_ = "__main__", doc_;
  std::vector<Param> params_;
  Body body_;
  RawBody raw_;
};

// A function bound to its instance: calling it passes the instance first. As in the language,
// `__self__` and `__func__` read the two halves, and any other attribute that the method type
// lacks is read from the function (a step function's marks read through its bound form); a bound
// method takes no attributes of its own.
class BoundMethod : public Object {
  DYN_CLASS_DECL
 public:
  BoundMethod(Value self, Value func) : self_(std::move(self)), func_(std::move(func)) {}
  const Value& self_value() const { return self_; }
  const Value& function() const { return func_; }
  Value call(Args args, Kwargs kwargs) override;
  bool is_callable() override { return true; }
  Value getattribute(std::string_view name) override;
  void setattr(std::string_view name, Value value) override;
  bool has_own_attrs() const override { return false; }
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  void repr_into(std::string& out) override;

 private:
  Value self_, func_;
};

// A data accessor built from a getter and optional setter and deleter.
class Property : public Object {
  DYN_CLASS_DECL
 public:
  using Getter = std::function<Value(const Value& self)>;
  using Setter = std::function<void(const Value& self, Value value)>;
  using Deleter = std::function<void(const Value& self)>;
  Property(Getter get, Setter set = nullptr, Deleter del = nullptr, std::string doc = {})
      : get_(std::move(get)), set_(std::move(set)), del_(std::move(del)), doc_(std::move(doc)) {}
  static Ref<Property> make(Getter get, Setter set = nullptr, Deleter del = nullptr, std::string doc = {}) {
    return std::make_shared<Property>(std::move(get), std::move(set), std::move(del), std::move(doc));
  }
  const std::string& doc() const { return doc_; }
  bool is_accessor() const override { return true; }
  bool is_data_accessor() const override { return true; }
  Value accessor_get(const Value& instance, Class* owner) override;
  void accessor_set(const Value& instance, Value value) override;
  void accessor_delete(const Value& instance) override;

 private:
  Getter get_;
  Setter set_;
  Deleter del_;
  std::string doc_;
};

// A member that is not bound on read (the language's staticmethod).
class StaticMethod : public Object {
  DYN_CLASS_DECL
 public:
  explicit StaticMethod(Value func) : func_(std::move(func)) {}
  bool is_accessor() const override { return true; }
  Value accessor_get(const Value&, Class*) override { return func_; }

 private:
  Value func_;
};

// A member bound to a class rather than to an instance (the language's classmethod): read on a
// class it binds that class, read on an instance it binds the instance's class.
class ClassMethod : public Object {
  DYN_CLASS_DECL
 public:
  explicit ClassMethod(Value func) : func_(std::move(func)) {}
  bool is_accessor() const override { return true; }
  Value accessor_get(const Value& instance, Class* owner) override;

 private:
  Value func_;
};

// An instance of a run-time class with no C++ base of its own.
class Instance : public Object {
  DYN_CLASS_DECL
};

// --- Generic operations on values --------------------------------------------------------------

Class* type_of(const Value& v);
bool isinstance(const Value& v, const Class* cls);

Value getattr(const Value& v, std::string_view name);
Value getattr(const Value& v, std::string_view name, Value fallback);  // fallback on AttributeError
void setattr(const Value& v, std::string_view name, Value value);
void delattr(const Value& v, std::string_view name);
bool hasattr(const Value& v, std::string_view name);
std::vector<std::string> dir(const Value& v);

Value call(const Value& f, Args args = {}, Kwargs kwargs = {});
// Calls the member `name` of `v` (an attribute read, then a call).
Value call_method(const Value& v, std::string_view name, Args args = {}, Kwargs kwargs = {});
bool callable(const Value& v);

// The comparisons that the language derives for a class ordered by its '<' and '==' alone:
// a <= b when a < b or a == b; a > b when neither; a >= b when not a < b.
bool derived_less_equal(const Value& a, const Value& b);
bool derived_greater(const Value& a, const Value& b);
bool derived_greater_equal(const Value& a, const Value& b);
// Defines `__le__`, `__gt__` and `__ge__` of `cls` by those rules.
void def_derived_comparisons(Class* cls);

// The address shown by default representations ("0x7f3a..." in lower-case hex).
std::string address_text(const void* p);

}  // namespace dyn

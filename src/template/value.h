// The values templates work with, and the tables through which C++ objects
// and functions are made visible to templates.
//
// A Value is small and cheap to copy: texts, times, lists and maps either
// share their storage (shared_ptr to const) or borrow it from an object that
// outlives the execution (View, TimeView, Strings, StringMap). Objects are a
// pointer to a C++ object plus its ObjectType, the binding table that names
// its fields and methods for templates.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace kelvara::tmpl {

class Value;
class Context;
class ObjectType;
struct Function;

using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value, std::less<>>;
using Args = std::span<const Value>;

enum class Kind : uint8_t {
  Invalid,  // "no value": a missing map key, an absent argument
  Nil,      // the nil constant, a nil interface
  Bool,
  Int,
  Float,
  Complex,  // a complex constant (1+7i)
  String,
  Time,
  List,
  Map,
  Object,
  Func,
};

// A named integer type such as time.Month: compares and computes as an
// integer, prints through its own name function ("December").
struct IntType {
  std::string name;                        // Go's type name, for error texts
  std::string (*text)(int64_t) = nullptr;  // the printed form
};

class Value {
 public:
  Value() = default;                                            // Kind::Invalid
  Value(bool b) : kind_(Kind::Bool) { u_.b = b; }               // NOLINT: implicit by design
  Value(int v) : Value(static_cast<long long>(v)) {}            // NOLINT
  Value(long v) : Value(static_cast<long long>(v)) {}           // NOLINT
  Value(long long v) : kind_(Kind::Int) { u_.i = v; }           // NOLINT
  Value(unsigned v) : Value(static_cast<long long>(v)) {}       // NOLINT
  Value(unsigned long v) : Value(static_cast<long long>(v)) {}  // NOLINT
  Value(double v) : kind_(Kind::Float) { u_.f = v; }            // NOLINT
  Value(std::string s);                                         // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}          // NOLINT
  Value(const char* s) : Value(std::string(s)) {}               // NOLINT
  Value(const Time& t);                                         // NOLINT

  // A pointer would silently become a bool: objects go through Object().
  template <class T>
  Value(T*) = delete;
  Value(std::nullptr_t) = delete;

  static Value Nil() { return Value(Kind::Nil); }
  static Value Complex(std::complex<double> c);
  // Text borrowed from storage that outlives every use of the value (a field
  // of a page or of the site). Use Owned() before keeping such a value.
  static Value View(std::string_view s);
  // A text copied into storage of its own in one allocation (a text made in
  // a reused buffer, as a date's format or a link).
  static Value Copy(std::string_view s);
  static Value TimeView(const Time* t);
  static Value List(ValueList items);
  static Value List(std::shared_ptr<const ValueList> items);
  static Value Map(ValueMap items);
  static Value Map(std::shared_ptr<const ValueMap> items);
  static Value NamedInt(int64_t v, const IntType& type);
  static Value Func(std::shared_ptr<const Function> fn);
  // A borrowed list of texts ([]string) and a borrowed text map
  // (map[string]string); neither copies its elements.
  static Value Strings(const std::vector<std::string>* items);
  static Value StringMap(const std::map<std::string, std::string>* items);

  // An object the value does not own; `self` may be null (a missing page).
  template <class T>
  static Value Object(T* self, const ObjectType& type) {
    return MakeObject(const_cast<void*>(static_cast<const void*>(self)), &type, nullptr);
  }
  // An object the value keeps alive (a list built by a query).
  template <class T>
  static Value Object(std::shared_ptr<T> self, const ObjectType& type) {
    void* p = const_cast<void*>(static_cast<const void*>(self.get()));
    return MakeObject(p, &type, std::shared_ptr<const void>(std::move(self)));
  }

  Kind kind() const { return kind_; }
  bool IsValid() const { return kind_ != Kind::Invalid; }
  // The nil constant, or an object whose pointer is null.
  bool IsNil() const;
  // Go's truth: false, 0, nil, "", empty list or map, invalid.
  bool Truth() const;

  bool AsBool() const { return u_.b; }
  int64_t AsInt() const { return u_.i; }
  double AsFloat() const { return u_.f; }
  std::complex<double> AsComplex() const { return *static_cast<const std::complex<double>*>(ptr_); }
  std::string_view AsString() const {
    return {static_cast<const char*>(ptr_), static_cast<size_t>(u_.n)};
  }
  const Time& AsTime() const { return *static_cast<const Time*>(ptr_); }
  const ValueList& AsList() const { return *static_cast<const ValueList*>(ptr_); }
  const ValueMap& AsMap() const { return *static_cast<const ValueMap*>(ptr_); }
  const Function* AsFunc() const { return static_cast<const Function*>(ptr_); }
  // The object pointer and its binding table.
  void* object() const { return const_cast<void*>(ptr_); }
  const ObjectType* TypeOfObject() const {
    return kind_ == Kind::Object ? static_cast<const ObjectType*>(aux_) : nullptr;
  }
  // The named integer type, or null for a plain int.
  const IntType* TypeOfInt() const {
    return kind_ == Kind::Int ? static_cast<const IntType*>(aux_) : nullptr;
  }
  // The object as T when it is bound with `type`, else null.
  template <class T>
  T* As(const ObjectType& type) const {
    return TypeOfObject() == &type ? static_cast<T*>(object()) : nullptr;
  }

  // Bytes [pos, pos+n) of a text, sharing its storage.
  Value Substr(size_t pos, size_t n) const;

  // Go's name of the value's type, as error texts show it ("string",
  // "[]interface {}", "*main.Page").
  std::string TypeName() const;
  // The same value with every borrowed text or time copied into storage of
  // its own, safe to keep after the execution (objects stay borrowed).
  Value Owned() const;

 private:
  explicit Value(Kind k) : kind_(k) {}
  static Value MakeObject(void* self, const ObjectType* type, std::shared_ptr<const void> own);

  Kind kind_ = Kind::Invalid;
  bool borrowed_ = false;
  const void* aux_ = nullptr;  // ObjectType* for objects, IntType* for named ints
  union {
    bool b;
    int64_t i;
    double f;
    uint64_t n;  // text length
  } u_{};
  const void* ptr_ = nullptr;  // text bytes, Time, complex, ValueList, ValueMap, object, Function
  std::shared_ptr<const void> own_;  // keeps *ptr_ alive unless borrowed
};

// ---- signatures of methods and functions ----

enum class ParamKind : uint8_t { Any, Bool, Int, Float, String, Time, Object };

// One parameter: a kind, and for Object the binding table the argument must
// have. Arguments are converted and checked as Go does before the call.
struct Param {
  Param(ParamKind k = ParamKind::Any) : kind(k) {}                   // NOLINT: implicit by design
  Param(const ObjectType& t) : kind(ParamKind::Object), type(&t) {}  // NOLINT
  ParamKind kind;
  const ObjectType* type = nullptr;
};

// The parameters of a callable. With `variadic` the last parameter is the
// type of the "..." part, so at least params.size()-1 arguments are needed.
struct Signature {
  Signature() = default;
  Signature(std::initializer_list<Param> p, bool isVariadic = false)
      : params(p), variadic(isVariadic) {}
  static Signature Variadic(std::initializer_list<Param> p) { return Signature(p, true); }
  std::vector<Param> params;
  bool variadic = false;
};

// ---- template functions ----

using FunctionBody = std::function<Result<Value>(Args args, Context& ctx)>;

struct Function {
  std::string name;
  Signature sig;
  FunctionBody body;
};

// Function name -> callable, attached to a template set. Names are checked
// when a template is parsed ("function %q not defined").
class FuncMap {
 public:
  FuncMap& Add(std::string name, Signature sig, FunctionBody body);
  const Function* Find(std::string_view name) const;
  const std::map<std::string, std::shared_ptr<const Function>, std::less<>>& all() const {
    return table_;
  }

 private:
  std::map<std::string, std::shared_ptr<const Function>, std::less<>> table_;
};

// ---- objects ----

using FieldGetter = std::function<Value(void* self)>;
using MethodBody = std::function<Result<Value>(void* self, Args args, Context& ctx)>;

struct Member {
  FieldGetter field;  // set for a field
  MethodBody method;  // set for a method
  Signature sig;
  bool nilReceiver = false;  // the method accepts a null self
};

// List behaviour: `range`, `len`, `index` and `slice` work on the object.
struct ListOps {
  std::function<size_t(const void* self)> len;
  std::function<Value(const void* self, size_t i)> at;
  // Optional: the elements [i, j) as a value of the object's own type.
  std::function<Value(const Value& self, size_t i, size_t j)> slice;
};

// Map behaviour: `.Key`, `index`, `len` and `range` (sorted keys).
struct MapOps {
  std::function<size_t(const void* self)> len;
  std::function<std::optional<Value>(const void* self, std::string_view key)> get;
  // Calls `each` for every entry in key order.
  std::function<void(const void* self,
                     const std::function<void(std::string_view, const Value&)>& each)>
      forEach;
  Value zero;  // what `index` yields for a missing key
};

// The binding table of one C++ type: a name for error texts, fields and
// methods by name, an optional embedded parent looked up for names not found
// here, and optional list or map behaviour. Build one per type, once, and
// keep it for the life of the process (values point at it).
class ObjectType {
 public:
  explicit ObjectType(std::string name) : name_(std::move(name)) {}
  ObjectType(const ObjectType&) = delete;
  ObjectType& operator=(const ObjectType&) = delete;

  const std::string& name() const { return name_; }

  ObjectType& AddField(std::string name, FieldGetter get);
  ObjectType& AddMethod(std::string name, Signature sig, MethodBody body, bool nilReceiver = false);
  // Names not found here are looked up in `parent`, on the pointer `cast`
  // turns self into (the embedded record).
  ObjectType& Embed(const ObjectType& parent, std::function<void*(void* self)> cast);
  ObjectType& SetList(ListOps ops);
  ObjectType& SetMap(MapOps ops);
  // The text the value prints as (%v); without it an object prints as
  // "&{NAME}", a null one as "<nil>".
  ObjectType& SetText(std::function<std::string(const void* self)> text);

  // The member `name`, searching embedded parents; `self` is adjusted to the
  // record that holds it. Null when there is none. `hash` is HashName(name),
  // which parsed templates compute once.
  const Member* Find(std::string_view name, uint64_t hash, void*& self) const;
  const Member* Find(std::string_view name, void*& self) const {
    return Find(name, HashName(name), self);
  }
  static uint64_t HashName(std::string_view name);
  // The names of this type's own fields and methods (not its parents'), sorted.
  std::vector<std::string> Names() const;
  const ListOps* list() const { return list_ ? &*list_ : nullptr; }
  const MapOps* map() const { return map_ ? &*map_ : nullptr; }
  const std::function<std::string(const void*)>& text() const { return text_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    std::string name;
    Member member;
    bool used = false;
  };
  void Insert(std::string name, Member member);
  const Member* FindHere(std::string_view name, uint64_t hash) const;

  std::string name_;
  std::vector<Slot> slots_;  // open addressing; the size is a power of two
  size_t count_ = 0;
  const ObjectType* parent_ = nullptr;
  std::function<void*(void*)> parentCast_;
  std::optional<ListOps> list_;
  std::optional<MapOps> map_;
  std::function<std::string(const void*)> text_;
};

// Typed front of ObjectType for a C++ class T:
//
//   const ObjectType& PageType() {
//     static const auto* type = [] {
//       auto* t = new ObjectBinding<Page>("*main.Page");
//       t->Embed<PageHeader>(PageHeaderType());
//       t->Field("Source", [](Page& p) { return Value::View(p.Source); });
//       t->Method("Rel", {ParamKind::String}, [](Page& p, Args a, Context&) -> Result<Value> {
//         return Value(p.Rel(a[0].AsString()));
//       });
//       return t;
//     }();
//     return *type;
//   }
//
// A list type is ranged over in place through List():
//
//   auto* t = new ObjectBinding<const PageList>("main.PageSlice");
//   t->List([](const PageList& l) { return l.size(); },
//           [](const PageList& l, size_t i) { return Value::Object(l[i], PageType()); },
//           [](const Value& self, size_t i, size_t j) {  // what `slice` returns
//             const PageList& l = *self.As<const PageList>(PageSliceType());
//             return Value::Object(std::make_shared<const PageList>(l.begin() + i, l.begin() + j),
//                                  PageSliceType());
//           });
//
// and a value of it is Value::Object(sharedList, PageSliceType()).
template <class T>
class ObjectBinding : public ObjectType {
 public:
  using ObjectType::ObjectType;

  // get: Value(T& self)
  template <class Get>
  ObjectBinding& Field(std::string name, Get get) {
    AddField(std::move(name), [get = std::move(get)](void* s) { return get(*static_cast<T*>(s)); });
    return *this;
  }
  // body: Result<Value>(T& self, Args, Context&)
  template <class Body>
  ObjectBinding& Method(std::string name, Signature sig, Body body) {
    AddMethod(std::move(name), std::move(sig),
              [body = std::move(body)](void* s, Args a, Context& c) -> Result<Value> {
                return body(*static_cast<T*>(s), a, c);
              });
    return *this;
  }
  // A method that is called also on a null object (self is then null).
  // body: Result<Value>(T* self, Args, Context&)
  template <class Body>
  ObjectBinding& NilMethod(std::string name, Signature sig, Body body) {
    AddMethod(
        std::move(name), std::move(sig),
        [body = std::move(body)](void* s, Args a, Context& c) -> Result<Value> {
          return body(static_cast<T*>(s), a, c);
        },
        true);
    return *this;
  }
  template <class Parent>
  ObjectBinding& Embed(const ObjectType& parent) {
    ObjectType::Embed(parent,
                      [](void* s) -> void* { return static_cast<Parent*>(static_cast<T*>(s)); });
    return *this;
  }
  ObjectBinding& List(std::function<size_t(const T&)> len,
                      std::function<Value(const T&, size_t)> at,
                      std::function<Value(const Value& self, size_t, size_t)> slice = nullptr) {
    SetList(
        {[len = std::move(len)](const void* s) { return len(*static_cast<const T*>(s)); },
         [at = std::move(at)](const void* s, size_t i) { return at(*static_cast<const T*>(s), i); },
         std::move(slice)});
    return *this;
  }
  ObjectBinding& Text(std::function<std::string(const T&)> text) {
    SetText([text = std::move(text)](const void* s) { return text(*static_cast<const T*>(s)); });
    return *this;
  }
};

// What a method or function sees of the running execution.
class Context {
 public:
  Context() = default;
  // Calls a function value (a predicate handed to a method), checking its
  // arguments as a call from a template would.
  Result<Value> Call(const Value& fn, Args args);
};

// ---- printing, as Go's fmt does it ----

// Appends the %v text of `v` (Sprint of one operand).
void AppendValue(std::string& out, const Value& v);
// fmt.Sprint of one value.
std::string ToString(const Value& v);

}  // namespace kelvara::tmpl

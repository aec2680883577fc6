/*
 * Builds template values from a kind tag, a pointer and an optional owner, and holds the member
 * tables that let templates reach into C++ objects. A factory either fills own_, so the storage
 * lives as long as the value and its copies, or leaves the lifetime to the caller; Owned() turns
 * borrowed texts and times into owned ones, also inside lists and maps. An object value pairs its
 * pointer with an ObjectType, whose hash table is filled through Insert and searched by Find,
 * which climbs the chain of parents and moves the self pointer along. Finish filling a table
 * before looking members up, since growth moves the slots that Find points into.
 */
#include "template/value.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvara::tmpl {

namespace {

// The type is built on the first call and never deleted, so values that hold its address stay
// valid even while static objects are torn down at exit.
const ObjectType& StringsType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<std::vector<std::string>>("[]string");
    // Elements come out as views into the vector's own strings, so they hold only while the vector
    // and that string stay unchanged.
    t->List([](const std::vector<std::string>& v) { return v.size(); },
            [](const std::vector<std::string>& v, size_t i) { return Value::View(v[i]); });
    return t;
  }();
  return *type;
}

const ObjectType& StringMapType() {
  using M = std::map<std::string, std::string>;
  static const auto* type = [] {
    auto* t = new ObjectType("map[string]string");
    MapOps ops;
    ops.len = [](const void* s) { return static_cast<const M*>(s)->size(); };
    // This map type has no transparent comparison, so the key must become a std::string before
    // find(). A missing key gives nullopt, which keeps it apart from a key that is present with an
    // empty text.
    ops.get = [](const void* s, std::string_view key) -> std::optional<Value> {
      const M& m = *static_cast<const M*>(s);
      auto it = m.find(std::string(key));
      if (it == m.end()) return std::nullopt;
      return Value::View(it->second);
    };
    // A std::map iterates in key order, which is the order MapOps promises for forEach.
    ops.forEach = [](const void* s,
                     const std::function<void(std::string_view, const Value&)>& each) {
      for (const auto& [k, v] : *static_cast<const M*>(s)) each(k, Value::View(v));
    };
    ops.zero = Value(std::string());
    t->SetMap(std::move(ops));
    return t;
  }();
  return *type;
}

}  // namespace

Value::Value(std::string s) : kind_(Kind::String) {
  // The string is moved to its final place on the heap before data() is taken: a short string
  // keeps its bytes inside the object, so a pointer taken earlier would be left dangling by the
  // move.
  auto owned = std::make_shared<const std::string>(std::move(s));
  ptr_ = owned->data();
  u_.n = owned->size();
  own_ = std::move(owned);
}

Value::Value(const Time& t) : kind_(Kind::Time) {
  auto owned = std::make_shared<const Time>(t);
  ptr_ = owned.get();
  own_ = std::move(owned);
}

Value Value::Complex(std::complex<double> c) {
  Value v(Kind::Complex);
  // Two doubles do not fit in the eight-byte union, so the number lives on the heap like a text or
  // a time.
  auto owned = std::make_shared<const std::complex<double>>(c);
  v.ptr_ = owned.get();
  v.own_ = std::move(owned);
  return v;
}

Value Value::View(std::string_view s) {
  Value v(Kind::String);
  v.ptr_ = s.data();
  v.u_.n = s.size();
  v.borrowed_ = true;
  return v;
}

Value Value::Copy(std::string_view s) {
  constexpr size_t kHeldInside = 15;  // a std::string this short keeps its bytes in itself
  // A 10-byte text needs one allocation this way, for the shared string object. A 40-byte text
  // would need a second one for the string's buffer, so the longer texts below put their bytes
  // straight into the shared block.
  if (s.size() <= kHeldInside) return Value(std::string(s));
  // The array starts uninitialised because memcpy fills all of it. No terminating zero is added,
  // so the text must be read with its length.
  auto bytes = std::make_shared_for_overwrite<char[]>(s.size());
  std::memcpy(bytes.get(), s.data(), s.size());
  Value v(Kind::String);
  v.ptr_ = bytes.get();
  v.u_.n = s.size();
  v.own_ = std::move(bytes);
  return v;
}

Value Value::TimeView(const Time* t) {
  Value v(Kind::Time);
  v.ptr_ = t;
  v.borrowed_ = true;
  return v;
}

Value Value::List(ValueList items) {
  return List(std::make_shared<const ValueList>(std::move(items)));
}

// The pointer must not be null: Truth() and AsList() dereference it without a check.
Value Value::List(std::shared_ptr<const ValueList> items) {
  Value v(Kind::List);
  v.ptr_ = items.get();
  v.own_ = std::move(items);
  return v;
}

Value Value::Map(ValueMap items) { return Map(std::make_shared<const ValueMap>(std::move(items))); }

Value Value::Map(std::shared_ptr<const ValueMap> items) {
  Value v(Kind::Map);
  v.ptr_ = items.get();
  v.own_ = std::move(items);
  return v;
}

// The kind stays Int and only aux_ marks the name. The address of `type` is kept, so it must
// outlive the value.
Value Value::NamedInt(int64_t i, const IntType& type) {
  Value v(i);
  v.aux_ = &type;
  return v;
}

Value Value::Func(std::shared_ptr<const Function> fn) {
  // A null function becomes the plain nil constant, not a Func value with a null pointer.
  if (!fn) return Nil();
  Value v(Kind::Func);
  v.ptr_ = fn.get();
  v.own_ = std::move(fn);
  return v;
}

Value Value::Strings(const std::vector<std::string>* items) { return Object(items, StringsType()); }

Value Value::StringMap(const std::map<std::string, std::string>* items) {
  return Object(items, StringMapType());
}

// With a null `own` the caller keeps the object alive. borrowed_ stays false even then, as Owned()
// does not copy objects.
Value Value::MakeObject(void* self, const ObjectType* type, std::shared_ptr<const void> own) {
  Value v(Kind::Object);
  v.ptr_ = self;
  v.aux_ = type;
  v.own_ = std::move(own);
  return v;
}

// Copying the whole value first carries own_ and borrowed_ along, so a slice of an owned text
// keeps the entire text alive. The range is not checked here. Substr(3, 2) of "template" gives
// "pl".
Value Value::Substr(size_t pos, size_t n) const {
  Value v = *this;
  v.ptr_ = static_cast<const char*>(ptr_) + pos;
  v.u_.n = n;
  return v;
}

bool Value::IsNil() const {
  // An Invalid value is not nil, although Truth() is false for both.
  return kind_ == Kind::Nil || ((kind_ == Kind::Object || kind_ == Kind::Func) && ptr_ == nullptr);
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil:
      return false;
    case Kind::Bool:
      return u_.b;
    case Kind::Int:
      return u_.i != 0;
    case Kind::Float:
      // NaN is true, since it compares unequal to zero.
      return u_.f != 0;
    case Kind::Complex:
      return AsComplex() != 0.0;
    case Kind::String:
      return u_.n != 0;
    case Kind::Time:
      return true;  // a struct is always true
    case Kind::List:
      return !AsList().empty();
    case Kind::Map:
      return !AsMap().empty();
    case Kind::Func:
      return ptr_ != nullptr;
    case Kind::Object: {
      // This test must come first, because the len functions below may dereference the pointer.
      if (ptr_ == nullptr) return false;
      const ObjectType* t = TypeOfObject();
      // If a type has both list and map behaviour, the list decides.
      if (t->list()) return t->list()->len(ptr_) > 0;
      if (t->map()) return t->map()->len(ptr_) > 0;
      return true;
    }
  }
  return false;
}

std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil:
      return "<nil>";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return TypeOfInt() ? TypeOfInt()->name : "int";
    case Kind::Float:
      return "float64";
    case Kind::Complex:
      return "complex128";
    case Kind::String:
      return "string";
    case Kind::Time:
      return "time.Time";
    case Kind::List:
      return "[]interface {}";
    case Kind::Map:
      return "map[string]interface {}";
    case Kind::Func:
      return "func(...interface {}) (interface {}, error)";
    case Kind::Object:
      // The name comes from the binding table, not from the object, so a null object still reports
      // its type.
      return TypeOfObject()->name();
  }
  return "?";
}

Value Value::Owned() const {
  if (kind_ == Kind::String && borrowed_) return Value(std::string(AsString()));
  if (kind_ == Kind::Time && borrowed_) return Value(AsTime());
  if (kind_ == Kind::List) {
    const ValueList& items = AsList();
    ValueList copy;
    bool changed = false;
    copy.reserve(items.size());
    for (const Value& item : items) {
      copy.push_back(item.Owned());
      // A copied element has a new address, so a differing ptr_ tells that something borrowed was
      // replaced. Numbers and booleans have a null ptr_ on both sides and count as unchanged.
      changed = changed || copy.back().ptr_ != item.ptr_;
    }
    // A list of View("a") and 1 becomes a new list; a list of an owned "a" and 1 is returned as it
    // is, sharing its storage, and the working copy is dropped.
    return changed ? List(std::move(copy)) : *this;
  }
  if (kind_ == Kind::Map) {
    ValueMap copy;
    bool changed = false;
    for (const auto& [k, item] : AsMap()) {
      Value owned = item.Owned();
      changed = changed || owned.ptr_ != item.ptr_;
      copy.emplace(k, std::move(owned));
    }
    return changed ? Map(std::move(copy)) : *this;
  }
  return *this;
}

// ---- FuncMap ----

FuncMap& FuncMap::Add(std::string name, Signature sig, FunctionBody body) {
  auto fn = std::make_shared<Function>();
  // The name is copied here because the last use, as the table key, moves it away.
  fn->name = name;
  fn->sig = std::move(sig);
  fn->body = std::move(body);
  // Adding a name again replaces the earlier function. A raw pointer that Find() returned for it
  // then lives only as long as another owner does.
  table_[std::move(name)] = std::move(fn);
  return *this;
}

const Function* FuncMap::Find(std::string_view name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : it->second.get();
}

// ---- ObjectType ----

ObjectType& ObjectType::AddField(std::string name, FieldGetter get) {
  Member m;
  m.field = std::move(get);
  Insert(std::move(name), std::move(m));
  return *this;
}

ObjectType& ObjectType::AddMethod(std::string name, Signature sig, MethodBody body,
                                  bool nilReceiver) {
  Member m;
  m.method = std::move(body);
  m.sig = std::move(sig);
  m.nilReceiver = nilReceiver;
  Insert(std::move(name), std::move(m));
  return *this;
}

ObjectType& ObjectType::Embed(const ObjectType& parent, std::function<void*(void*)> cast) {
  // There is one parent at most: a second call replaces the first. The parent is kept by address
  // and must outlive this type.
  parent_ = &parent;
  parentCast_ = std::move(cast);
  return *this;
}

ObjectType& ObjectType::SetList(ListOps ops) {
  list_ = std::move(ops);
  return *this;
}

ObjectType& ObjectType::SetMap(MapOps ops) {
  map_ = std::move(ops);
  return *this;
}

ObjectType& ObjectType::SetText(std::function<std::string(const void*)> text) {
  text_ = std::move(text);
  return *this;
}

uint64_t ObjectType::HashName(std::string_view name) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) {
    // The cast keeps bytes above 127 from being sign-extended, so the hash does not depend on
    // whether char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

void ObjectType::Insert(std::string name, Member member) {
  // The table stays at most half full, so an unused slot always exists to end the probing loops.
  // An empty table starts with 16 slots; the eighth name still fits (8 * 2 = 16), and the ninth
  // (18 > 16) doubles it to 32.
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot());
    count_ = 0;
    for (Slot& s : old) {
      // The recursion cannot grow the table again, because the old entries fill at most a quarter
      // of a doubled one.
      if (s.used) Insert(std::move(s.name), std::move(s.member));
    }
  }
  uint64_t hash = HashName(name);
  size_t mask = slots_.size() - 1;
  // The mask wraps the index round: with 16 slots, slot 15 is followed by slot 0.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.used) {
      s = Slot{hash, std::move(name), std::move(member), true};
      count_++;
      return;
    }
    if (s.hash == hash && s.name == name) {
      // The same name replaces its member in place, and count_ stays as it was.
      s.member = std::move(member);
      return;
    }
  }
}

const Member* ObjectType::FindHere(std::string_view name, uint64_t hash) const {
  // Without this test, size() - 1 would wrap round and the loop would index into an empty vector.
  if (slots_.empty()) return nullptr;
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used) return nullptr;
    if (s.hash == hash && s.name == name) return &s.member;
  }
}

std::vector<std::string> ObjectType::Names() const {
  std::vector<std::string> names;
  for (const Slot& s : slots_) {
    if (s.used) names.push_back(s.name);
  }
  // Slots lie in hash order, so the names need sorting to come out in a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

// A type's own members hide those of its parents. When nothing is found, `self` may already point
// at an ancestor's record, so a caller that still needs the original pointer must keep a copy.
const Member* ObjectType::Find(std::string_view name, uint64_t hash, void*& self) const {
  for (const ObjectType* t = this; t != nullptr; t = t->parent_) {
    if (const Member* m = t->FindHere(name, hash)) return m;
    if (t->parent_ == nullptr) break;
    // A null self is never handed to the cast, yet the search goes on, so members of a parent are
    // found for null objects too.
    if (self != nullptr) self = t->parentCast_(self);
  }
  return nullptr;
}

}  // namespace kelvara::tmpl

// Test fixtures: a small record type bound through the object API (fields,
// methods with arguments, an embedded parent, a method on a null object), a
// list type with list behaviour, and the data value the table tests use.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "template/set.h"
#include "template/value.h"

namespace kelvara::tmpl::testing {

// The parent part of Item. It has a binding table of its own, which Item's table embeds.
struct Header {
  std::string Title;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Other;
  Time Date;
};

struct Item : Header {
  std::string Path;
  int64_t Weight = 0;
  // Not owned. It must point to a live set before Render is called.
  const Set* set = nullptr;  // for the method that runs a template
};

using ItemList = std::vector<Item*>;

// Declared ahead because MakeItems needs it, while its definition below calls MakeItems in turn.
const ObjectType& ItemListType();

// The table is built once, on the first call, and is never deleted, so references to it stay valid
// up to the end of the program. The other two type functions below work the same way.
inline const ObjectType& HeaderType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<Header>("*tmpl.Header");
    t->Field("Title", [](Header& h) { return Value::View(h.Title); });
    t->Field("Tags", [](Header& h) { return Value::Strings(&h.Tags); });
    t->Field("Other", [](Header& h) { return Value::StringMap(&h.Other); });
    t->Field("Date", [](Header& h) { return Value::TimeView(&h.Date); });
    return t;
  }();
  return *type;
}

inline const ObjectType& ItemType() {
  using P = ParamKind;
  static const auto* type = [] {
    auto* t = new ObjectBinding<Item>("*tmpl.Item");
    // Makes the parent's fields reachable on an item, so {{.Title}} works although only Path and
    // Weight are bound here.
    t->Embed<Header>(HeaderType());
    t->Field("Path", [](Item& i) { return Value::View(i.Path); });
    t->Field("Weight", [](Item& i) { return Value(i.Weight); });
    t->Method("Rel", {P::String}, [](Item&, Args a, Context&) -> Result<Value> {
      return Value("../" + std::string(a[0].AsString()));
    });
    t->Method("Add", {P::Int, P::Int}, [](Item&, Args a, Context&) -> Result<Value> {
      return Value(a[0].AsInt() + a[1].AsInt());
    });
    t->Method("Fail", {}, [](Item&, Args, Context&) -> Result<Value> { return Error("boom"); });
    // ItemType is called when the method runs, by which time the table exists. Calling it directly
    // while the table is being built would re-enter the initialisation of the static.
    t->Method("Self", {}, [](Item& i, Args, Context&) -> Result<Value> {
      return Value::Object(&i, ItemType());
    });
    // Bound with a pointer and not a reference, so it can be called on a null item and answer
    // false.
    t->NilMethod("Exists", {},
                 [](Item* i, Args, Context&) -> Result<Value> { return Value(i != nullptr); });
    // Runs the member "inner" of the item's set with the item as data, as a
    // page's Process runs its templates while another template executes.
    t->Method("Render", {}, [](Item& i, Args, Context&) -> Result<Value> {
      std::string out;
      // Output goes to a string of its own and is returned as a value. If the nested run fails,
      // its partial output is dropped and the error passes to the calling template.
      if (Error err = i.set->Execute("inner", Value::Object(&i, ItemType()), out)) return err;
      return Value(std::move(out));
    });
    // Calls the function value given as argument with this item as its only argument. Args refers
    // to the local self, which lives until the call returns.
    t->Method("Apply", {P::Any}, [](Item& i, Args a, Context& ctx) -> Result<Value> {
      Value self = Value::Object(&i, ItemType());
      return ctx.Call(a[0], Args(&self, 1));
    });
    return t;
  }();
  return *type;
}

// The value shares ownership of the list but not of the items in it, which the caller must keep
// alive.
inline Value MakeItems(std::shared_ptr<const ItemList> items) {
  return Value::Object(std::move(items), ItemListType());
}

inline const ObjectType& ItemListType() {
  using P = ParamKind;
  static const auto* type = [] {
    auto* t = new ObjectBinding<const ItemList>("tmpl.Items");
    // The length and element callbacks are what let templates range over the list as they do over
    // a built-in one.
    t->List([](const ItemList& l) { return l.size(); },
            [](const ItemList& l, size_t i) { return Value::Object(l[i], ItemType()); });
    t->Method("First", {}, [](const ItemList& l, Args, Context&) -> Result<Value> {
      if (l.empty()) return Error("list is empty");
      return Value::Object(l.front(), ItemType());
    });
    // Keeps the order of the list. The break adds an item once even if it carries the tag twice.
    // With the Fixture's items, "y" finds both and "x" only the first; a tag nobody has gives an
    // empty list, not an error.
    t->Method("WithTag", {P::String}, [](const ItemList& l, Args a, Context&) -> Result<Value> {
      auto out = std::make_shared<ItemList>();
      for (Item* i : l) {
        for (const auto& tag : i->Tags) {
          if (tag == a[0].AsString()) {
            out->push_back(i);
            break;
          }
        }
      }
      return MakeItems(std::move(out));
    });
    // Whether the predicate holds for some item.
    t->Method("Any", {P::Any}, [](const ItemList& l, Args a, Context& ctx) -> Result<Value> {
      // Stops at the first item with a true result, so later items are not passed to the
      // predicate. An error from the predicate ends the search, and an empty list gives false.
      for (Item* i : l) {
        Value item = Value::Object(i, ItemType());
        auto r = ctx.Call(a[0], Args(&item, 1));
        if (!r) return r.error();
        if (r->Truth()) return Value(true);
      }
      return Value(false);
    });
    return t;
  }();
  return *type;
}

// The data of the table tests, built once.
struct Fixture {
  // The values in data refer to first and second by plain pointer, so a Fixture must not be copied
  // or moved while its data is in use.
  Fixture() {
    first.Title = "First";
    first.Tags = {"x", "y"};
    first.Other = {{"Author", "Ann"}, {"Lang", "en"}};
    first.Date = Time::FromCivil(2012, 12, 12, 0, 0, 0, 0, 0, "UTC");
    first.Path = "a.html";
    first.Weight = 3;
    second.Title = "Second";
    second.Tags = {"y"};
    second.Path = "b.html";
    items = std::make_shared<ItemList>(ItemList{&first, &second});

    auto add = std::make_shared<Function>();
    add->name = "add";
    add->sig = {ParamKind::Int, ParamKind::Int};
    add->body = [](Args a, Context&) -> Result<Value> {
      return Value(a[0].AsInt() + a[1].AsInt());
    };
    auto heavy = std::make_shared<Function>();
    heavy->name = "heavy";
    // An object type can stand as a parameter kind, which limits the argument to items.
    heavy->sig = {ItemType()};
    heavy->body = [](Args a, Context&) -> Result<Value> {
      const Item* i = a[0].As<Item>(ItemType());
      // A null item gives false. Of the two items here, first has weight 3 and gives true; second
      // keeps the default 0 and gives false.
      return Value(i != nullptr && i->Weight > 1);
    };

    ValueMap m;
    m["Str"] = "hello";
    m["Empty"] = "";
    m["Int"] = 7;
    m["Zero"] = 0;
    m["Float"] = 1.5;
    m["True"] = true;
    m["Nil"] = Value::Nil();
    m["List"] = Value::List({1, 2, 3});
    m["EmptyList"] = Value::List(ValueList{});
    m["Strs"] = Value::List({"a", "b"});
    m["Nested"] = Value::List({Value::List({1, 2}), Value::List({3, 4})});
    m["Map"] = Value::Map({{"b", 2}, {"a", 1}});
    m["Time"] = Value(Time::FromCivil(2012, 12, 12, 0, 0, 0, 0, 0, "UTC"));
    m["Item"] = Value::Object(&first, ItemType());
    // A null pointer that still carries its type, unlike the plain nil above, so methods such as
    // Exists can be looked up on it.
    m["NilItem"] = Value::Object(static_cast<Item*>(nullptr), ItemType());
    m["Items"] = MakeItems(items);
    m["NoItems"] = MakeItems(std::make_shared<ItemList>());
    m["Html"] = "<a href=\"x\">&'</a>";
    m["Add"] = Value::Func(add);
    m["Heavy"] = Value::Func(heavy);
    data = Value::Map(std::move(m));
  }
  Item first, second;
  std::shared_ptr<ItemList> items;
  Value data;
};

}  // namespace kelvara::tmpl::testing

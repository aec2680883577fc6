// The value model: ownership of borrowed storage, truth, type names and the
// printed form that other modules reuse (ToString).
#include "template/value.h"

#include <gtest/gtest.h>

#include "template/testdata.h"

namespace kelvara::tmpl {
namespace {

TEST(TemplateValue, OwnedCopiesBorrowedStorage) {
  std::string text = "before";
  Time when = Time::UnixUTC(0);
  // The list mixes a borrowed text with a number, so Owned() has to rebuild it to detach the text.
  Value list = Value::List({Value::View(text), 1});
  Value view = Value::View(text);
  Value kept = view.Owned();
  Value keptList = list.Owned();
  Value keptTime = Value::TimeView(&when).Owned();
  // Both texts are six bytes long, so the assignment writes into the buffer the view points at,
  // and the view's stored length still fits. A longer text could move the buffer and leave the
  // view dangling.
  text = "AFTER!";
  when = Time::UnixUTC(86400);
  EXPECT_EQ(view.AsString(), "AFTER!");  // still a view
  EXPECT_EQ(kept.AsString(), "before");
  EXPECT_EQ(ToString(keptList), "[before 1]");
  EXPECT_EQ(keptTime.AsTime().Unix(), 0);
  Value owned = Value("x");
  // Equal addresses show that an owned text is shared, not copied again.
  EXPECT_EQ(owned.Owned().AsString().data(), owned.AsString().data());  // nothing to copy
}

TEST(TemplateValue, TruthTypeNamesAndText) {
  static const testing::Fixture fixture;
  // The null needs a type, because Value::Object deduces its T from the pointer.
  const testing::Item* none = nullptr;
  // The null object is false but keeps its type name, while a non-null object with neither list
  // nor map behaviour is true.
  struct {
    Value v;
    bool truth;
    const char* type;
    const char* text;
  } cases[] = {
      {Value(), false, "<nil>", "<no value>"},
      {Value::Nil(), false, "<nil>", "<nil>"},
      {Value(false), false, "bool", "false"},
      {Value(0), false, "int", "0"},
      {Value(-2.5), true, "float64", "-2.5"},
      {Value(""), false, "string", ""},
      {Value::List(ValueList{}), false, "[]interface {}", "[]"},
      {Value::Map({{"k", Value::List({1, "a"})}}), true, "map[string]interface {}", "map[k:[1 a]]"},
      {Value(Time()), true, "time.Time", "0001-01-01 00:00:00 +0000 UTC"},
      {Value::Object(none, testing::ItemType()), false, "*tmpl.Item", "<nil>"},
      {Value::Object(&fixture.first, testing::ItemType()), true, "*tmpl.Item", "&{*tmpl.Item}"},
      {testing::MakeItems(std::make_shared<testing::ItemList>()), false, "tmpl.Items", "[]"},
      {Value::Strings(&fixture.first.Tags), true, "[]string", "[x y]"},
      {Value::StringMap(&fixture.first.Other), true, "map[string]string",
       "map[Author:Ann Lang:en]"},
  };
  // The failure messages print a neighbouring column to tell which row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.Truth(), c.truth) << c.text;
    EXPECT_EQ(c.v.TypeName(), c.type) << c.text;
    EXPECT_EQ(ToString(c.v), c.text) << c.type;
  }
}

}  // namespace
}  // namespace kelvara::tmpl

/*
 * Builds the tables through which templates print a Time, call its methods and compare it with
 * another. TimeType registers the methods on its first call and returns the same table from then
 * on; Getter wraps those without arguments, and a local helper wraps the three comparisons. Month
 * and Weekday come back as integers tagged with MonthType or WeekdayType, whose text functions
 * supply the English name.
 */
#include "template/time_value.h"

#include "template/format.h"

namespace kelvara::tmpl {

namespace {

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

// Months count from 1 and the array from 0, so 12 reads kMonths[11], "December". A number out of
// range is shown in place of a name: 13 gives "%!Month(13)".
std::string MonthText(int64_t m) {
  if (m >= 1 && m <= 12) return kMonths[m - 1];
  return "%!Month(" + std::to_string(m) + ")";
}

// Weekdays count from 0 for Sunday, so here the number is the array index itself.
std::string WeekdayText(int64_t d) {
  if (d >= 0 && d <= 6) return kDays[d];
  return "%!Weekday(" + std::to_string(d) + ")";
}

using P = ParamKind;

// A method without arguments returning one value of the civil time.
template <class F>
void Getter(ObjectBinding<Time>& t, std::string name, F get) {
  // get is captured by value because the bound method outlives this call.
  t.Method(std::move(name), {},
           [get](Time& self, Args, Context&) -> Result<Value> { return get(self); });
}

}  // namespace

const IntType& MonthType() {
  static const IntType type{"time.Month", MonthText};
  return type;
}

const IntType& WeekdayType() {
  static const IntType type{"time.Weekday", WeekdayText};
  return type;
}

const ObjectType& TimeType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<Time>("time.Time");
    t->Text([](const Time& self) { return TimeString(self); });
    t->Method("Format", {P::String}, [](Time& self, Args a, Context&) -> Result<Value> {
      // Listings format thousands of dates: made in a buffer kept for the
      // thread, each is one allocation.
      thread_local std::string text;
      // AppendFormat adds to the end, so the text of the previous call has to go first.
      text.clear();
      self.AppendFormat(text, a[0].AsString());
      // The result needs its own copy, since the next Format on this thread reuses the buffer.
      return Value::Copy(text);
    });
    t->Method("String", {},
              [](Time& self, Args, Context&) -> Result<Value> { return Value(TimeString(self)); });
    Getter(*t, "Year", [](const Time& s) { return Value(static_cast<int64_t>(s.civil().year)); });
    Getter(*t, "Month",
           [](const Time& s) { return Value::NamedInt(s.civil().month, MonthType()); });
    Getter(*t, "Day", [](const Time& s) { return Value(s.civil().day); });
    Getter(*t, "Hour", [](const Time& s) { return Value(s.civil().hour); });
    Getter(*t, "Minute", [](const Time& s) { return Value(s.civil().minute); });
    Getter(*t, "Second", [](const Time& s) { return Value(s.civil().second); });
    Getter(*t, "Nanosecond", [](const Time& s) { return Value(s.Nanosecond()); });
    Getter(*t, "YearDay", [](const Time& s) { return Value(s.civil().yday); });
    Getter(*t, "Weekday",
           [](const Time& s) { return Value::NamedInt(s.civil().weekday, WeekdayType()); });
    Getter(*t, "Unix", [](const Time& s) { return Value(s.Unix()); });
    Getter(*t, "UnixNano", [](const Time& s) {
      // The sum is done unsigned so that a time too far from 1970 wraps around instead of
      // overflowing a signed integer. Times before 1970 still work: -1 second and 500000000
      // nanoseconds give -500000000.
      return Value(static_cast<int64_t>(static_cast<uint64_t>(s.Unix()) * 1000000000ULL +
                                        static_cast<uint64_t>(s.Nanosecond())));
    });
    Getter(*t, "IsZero", [](const Time& s) { return Value(s.IsZero()); });
    Getter(*t, "UTC", [](const Time& s) { return Value(s.UTC()); });
    Getter(*t, "Local", [](const Time& s) { return Value(s.Local()); });
    // Takes a pointer to a member function, so the three comparisons share one body. The parameter
    // kind P::Time goes with the AsTime call inside.
    auto compare = [t](std::string name, bool (Time::*op)(const Time&) const) {
      t->Method(std::move(name), {P::Time}, [op](Time& self, Args a, Context&) -> Result<Value> {
        return Value((self.*op)(a[0].AsTime()));
      });
    };
    compare("Before", &Time::Before);
    compare("After", &Time::After);
    compare("Equal", &Time::Equal);
    t->Method(
        "AddDate", {P::Int, P::Int, P::Int}, [](Time& self, Args a, Context&) -> Result<Value> {
          // The sums go to FromCivil as they are: one month added to December passes month 13.
          // Time of day, nanoseconds, offset and zone name are carried over, so the offset stays
          // the same even if the new date lies in another season.
          Civil c = self.civil();
          return Value(Time::FromCivil(c.year + a[0].AsInt(),
                                       c.month + static_cast<int>(a[1].AsInt()),
                                       c.day + static_cast<int>(a[2].AsInt()), c.hour, c.minute,
                                       c.second, self.Nanosecond(), self.Offset(), self.Zone()));
        });
    return t;
  }();
  return *type;
}

}  // namespace kelvara::tmpl

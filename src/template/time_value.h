// What templates see of a Time: Format, Year, Month, Day and the other
// methods, bound like any object's.
#pragma once

#include "template/value.h"

namespace kelvara::tmpl {

// The binding table of time.Time values.
const ObjectType& TimeType();
// time.Month and time.Weekday: integers that print as "December", "Monday".
const IntType& MonthType();
const IntType& WeekdayType();

}  // namespace kelvara::tmpl

/*
 * Builds validated calendar dates and date-times, and gives them text forms, attributes, equality,
 * ordering and hashes. The constructors check the fields and throw, so the later arithmetic can
 * assume a real date. Comparison and hashing reduce a value to one number: a day count for a plain
 * date, a microsecond count with the offset taken off for a date-time. Date-times reuse the date
 * code for their calendar part, yet the two kinds never compare equal and raise when ordered
 * against each other.
 */
#include "dyn/datetime.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "dyn/errors.hpp"

namespace dyn {

Class* Date::class_object() {
  static Class* c = Class::builtin("date", "datetime", {Object::class_object()});
  return c;
}
Class* DateTime::class_object() {
  static Class* c = Class::builtin("datetime", "datetime", {Date::class_object()});
  return c;
}

namespace {

bool is_leap(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` must already be in 1..12, since it indexes the table directly.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

void check_range(int value, int low, int high, const char* name) {
  if (value < low || value > high)
    throw ValueError(std::string(name) + " must be in " + std::to_string(low) + ".." + std::to_string(high));
}

// The language's repr of a time span given in seconds: "datetime.timedelta(days=-1, seconds=68400)".
std::string timedelta_repr(long seconds) {
  // Rounds the days down, so the remaining seconds are always 0..86399: for -18000, (18000 +
  // 86399) / 86400 is 1, giving -1 day and -18000 + 86400 = 68400 seconds.
  long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  long rest = seconds - days * 86400;
  if (days == 0 && rest == 0) return "datetime.timedelta(0)";
  std::string out = "datetime.timedelta(";
  if (days != 0) out += "days=" + std::to_string(days);
  if (rest != 0) out += std::string(days != 0 ? ", " : "") + "seconds=" + std::to_string(rest);
  return out + ")";
}

// `width` is a minimum: shorter values get leading zeros, longer ones are written whole.
void append_padded(std::string& out, long value, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*ld", width, value);
  out += buf;
}

// Needed beside the Date test because a date-time is a Date as well.
bool is_datetime(const Value& v) {
  return v.as<DateTime>() != nullptr;
}

[[noreturn]] void mixed_kinds() {
  throw TypeError("can't compare datetime.datetime to datetime.date");
}

// The language names these types with their module in this text.
[[noreturn]] void not_comparable(const char* type, const Value& other) {
  throw TypeError(std::string("'<' not supported between instances of '") + type + "' and '" +
                  type_name(other) + "'");
}

}  // namespace

// --- Date -------------------------------------------------------------------------------------

Date::Date(int year, int month, int day) : year_(year), month_(month), day_(day) {
  if (year < 1 || year > 9999) throw ValueError("year " + std::to_string(year) + " is out of range");
  // The month is checked before the day, because the day check looks the month up in a table.
  check_range(month, 1, 12, "month");
  if (day < 1 || day > days_in_month(year, month)) throw ValueError("day is out of range for month");
}

// Counts the whole years before this one with their leap days, then the whole months, then the
// days. For 2001-12-14: 730000 + 500 - 20 + 5 = 730485, plus 334 for January to November, plus 13,
// gives 730832.
long Date::ordinal() const {
  long y = year_ - 1;
  long days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month_; ++m) days += days_in_month(year_, m);
  return days + day_ - 1;
}

Value Date::getattribute(std::string_view name) {
  if (name == "year") return year_;
  if (name == "month") return month_;
  if (name == "day") return day_;
  return Object::getattribute(name);
}

void Date::repr_into(std::string& out) {
  out += "datetime.date(" + std::to_string(year_) + ", " + std::to_string(month_) + ", " +
         std::to_string(day_) + ")";
}

void Date::str_into(std::string& out) {
  append_padded(out, year_, 4);
  out += '-';
  append_padded(out, month_, 2);
  out += '-';
  append_padded(out, day_, 2);
}

bool Date::equals(const Value& other) {
  auto* d = other.as<Date>();
  return d && !is_datetime(other) && d->ordinal() == ordinal();
}

// Equal dates have equal ordinals, so they hash alike.
std::size_t Date::hash_value() {
  return std::hash<long>{}(ordinal());
}

bool Date::less_than(const Value& other) {
  auto* d = other.as<Date>();
  if (!d) not_comparable("datetime.date", other);
  if (is_datetime(other)) mixed_kinds();
  return ordinal() < d->ordinal();
}

// --- DateTime ---------------------------------------------------------------------------------

DateTime::DateTime(int year, int month, int day, Time time, std::optional<int> utc_offset)
    : Date(year, month, day), time_(time), offset_(utc_offset) {
  // The Date constructor has already run, so a bad calendar field is reported before a bad time
  // field.
  check_range(time.hour, 0, 23, "hour");
  check_range(time.minute, 0, 59, "minute");
  check_range(time.second, 0, 59, "second");
  check_range(time.microsecond, 0, 999999, "microsecond");
  if (offset_ && std::abs(*offset_) >= 86400)
    throw ValueError(
        "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not " +
        timedelta_repr(*offset_) + ".");
}

// Subtracting the offset turns local time into UTC: 21:59:43 at -18000 becomes 02:59:43 of the
// next day. A naive value counts as offset 0, so callers must compare the presence of offsets
// themselves. The result is negative for times before day 0 in UTC.
Int DateTime::instant() const {
  Int seconds =
      Int(ordinal()) * 86400 + time_.hour * 3600 + time_.minute * 60 + time_.second - offset_.value_or(0);
  return seconds * 1'000'000 + time_.microsecond;
}

Value DateTime::getattribute(std::string_view name) {
  if (name == "hour") return time_.hour;
  if (name == "minute") return time_.minute;
  if (name == "second") return time_.second;
  if (name == "microsecond") return time_.microsecond;
  return Date::getattribute(name);
}

void DateTime::repr_into(std::string& out) {
  out += "datetime.datetime(" + std::to_string(year()) + ", " + std::to_string(month()) + ", " +
         std::to_string(day()) + ", " + std::to_string(time_.hour) + ", " + std::to_string(time_.minute);
  // A zero second is still written when microseconds follow, since the arguments are positional:
  // second 0 and microsecond 5 give ", 0, 5".
  if (time_.second || time_.microsecond) out += ", " + std::to_string(time_.second);
  if (time_.microsecond) out += ", " + std::to_string(time_.microsecond);
  if (offset_) {
    out += ", tzinfo=";
    out += *offset_ == 0 ? "datetime.timezone.utc" : "datetime.timezone(" + timedelta_repr(*offset_) + ")";
  }
  out += ')';
}

void DateTime::str_into(std::string& out) {
  Date::str_into(out);
  out += ' ';
  append_padded(out, time_.hour, 2);
  out += ':';
  append_padded(out, time_.minute, 2);
  out += ':';
  append_padded(out, time_.second, 2);
  if (time_.microsecond) {
    out += '.';
    append_padded(out, time_.microsecond, 6);
  }
  if (!offset_) return;
  // The sign is written apart from the digits, because the hour alone could not carry it: -1800
  // gives "-00:30".
  int offset = std::abs(*offset_);
  out += *offset_ < 0 ? '-' : '+';
  append_padded(out, offset / 3600, 2);
  out += ':';
  append_padded(out, offset / 60 % 60, 2);
  if (offset % 60) {
    out += ':';
    append_padded(out, offset % 60, 2);
  }
}

// Aware values are equal when they name the same instant, so 12:00+02:00 equals 10:00+00:00; a
// naive value never equals an aware one.
bool DateTime::equals(const Value& other) {
  auto* d = other.as<DateTime>();
  return d && d->offset_.has_value() == offset_.has_value() && d->instant() == instant();
}

// Hashes the instant that equality compares, folding in the bits above the low 64. Whether an
// offset is present is left out, which only makes some unequal values collide.
std::size_t DateTime::hash_value() {
  Int t = instant();
  return std::hash<long long>{}(static_cast<long long>(t ^ (t >> 64)));
}

bool DateTime::less_than(const Value& other) {
  auto* d = other.as<DateTime>();
  if (!d) {
    if (other.as<Date>()) mixed_kinds();
    not_comparable("datetime.datetime", other);
  }
  // Ordering raises for a naive and an aware value, where equality just answers false.
  if (d->offset_.has_value() != offset_.has_value())
    throw TypeError("can't compare offset-naive and offset-aware datetimes");
  return instant() < d->instant();
}

}  // namespace dyn

// Calendar dates and date-times with the language's text forms, equality, ordering and hashing.
// Both are immutable values; a date-time is a date (as in the language) with a time of day and an
// optional fixed offset from UTC.
#pragma once

#include <optional>

#include "dyn/object.hpp"

namespace dyn {

class Date : public Object {
  DYN_CLASS_DECL
 public:
  // Raises ValueError with the language's texts ("month must be in 1..12", ...) for an invalid date.
  Date(int year, int month, int day);
  static Ref<Date> make(int year, int month, int day) { return std::make_shared<Date>(year, month, day); }

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  // Days since 0001-01-01 (which is day 0).
  long ordinal() const;

  bool has_own_attrs() const override { return false; }
  Value getattribute(std::string_view name) override;
  void repr_into(std::string& out) override;  // datetime.date(2001, 12, 14)
  void str_into(std::string& out) override;   // 2001-12-14
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  bool less_than(const Value& other) override;
  Value copy_shallow() override { return self(); }
  Value copy_deep(CopyMemo&) override { return self(); }

 private:
  int year_, month_, day_;
};

class DateTime : public Date {
  DYN_CLASS_DECL
 public:
  struct Time {
    int hour = 0, minute = 0, second = 0, microsecond = 0;
  };
  // `utc_offset` in seconds east of UTC, strictly within one day; none for a naive date-time.
  DateTime(int year, int month, int day, Time time, std::optional<int> utc_offset = std::nullopt);
  static Ref<DateTime> make(int year, int month, int day, Time time,
                            std::optional<int> utc_offset = std::nullopt) {
    return std::make_shared<DateTime>(year, month, day, time, utc_offset);
  }

  const Time& time() const { return time_; }
  const std::optional<int>& utc_offset() const { return offset_; }

  Value getattribute(std::string_view name) override;
  // datetime.datetime(2001, 12, 14, 21, 59, 43, 100000, tzinfo=datetime.timezone.utc)
  void repr_into(std::string& out) override;
  // 2001-12-14 21:59:43.100000-05:00 (the language's isoformat with a blank separator)
  void str_into(std::string& out) override;
  bool equals(const Value& other) override;
  std::size_t hash_value() override;
  bool less_than(const Value& other) override;

 private:
  // Microseconds since 0001-01-01 00:00, taken at UTC when the offset is known.
  Int instant() const;

  Time time_;
  std::optional<int> offset_;
};

}  // namespace dyn

// Dates and times as texts: the values at the edges of the ranges, the
// forms a text may take, and the texts that are no date or time.
#include "formats/field_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolx {
namespace {

// A date value counts days with 4 standing for 1801-01-01, so 3 is just below the range. A time
// value is the hundredths of a second since midnight plus one: 12:30 is 45000 seconds, hence
// 4500001. Zero is the empty field in both forms and gives an empty text, which is why midnight
// has to be 1.
TEST(FieldForms, TextsOfValues) {
  struct Case {
    FieldForm form;
    std::int32_t value;
    const char* text;  // null: no valid value (-1)
  };
  const std::vector<Case> cases = {
      {FieldForm::date, 0, ""},
      {FieldForm::date, 4, "1801-01-01"},
      {FieldForm::date, 72687, "2000-01-01"},
      {FieldForm::date, 72746, "2000-02-29"},
      {FieldForm::date, 109211, "2099-12-31"},
      {FieldForm::date, 3, nullptr},
      {FieldForm::date, 109212, nullptr},
      {FieldForm::date, -5, nullptr},
      {FieldForm::time, 0, ""},
      {FieldForm::time, 1, "00:00:00.00"},
      {FieldForm::time, 4500001, "12:30:00.00"},
      {FieldForm::time, 8640000, "23:59:59.99"},
      {FieldForm::time, 8640001, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value));
    char out[kFormTextSize];
    const int n = form_text(c.form, c.value, out);
    if (c.text == nullptr) {
      EXPECT_EQ(n, -1);
    } else {
      // A negative count must stop the test here, since cast to size_t it would become a huge
      // length for the string below.
      ASSERT_GE(n, 0);
      EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.text);
    }
  }
}

TEST(FieldForms, ValuesOfTexts) {
  struct Case {
    FieldForm form;
    const char* text;
    bool valid;
    std::int32_t value;
  };
  // Blank text is valid and gives 0, the empty value. A date may carry a time part after it, which
  // adds nothing to the value, but a stray character there makes it invalid. Fractions are cut,
  // not rounded: .5 adds 50 and .999 adds 99.
  const std::vector<Case> cases = {
      {FieldForm::date, "", true, 0},
      {FieldForm::date, "   ", true, 0},
      {FieldForm::date, "2000-01-01", true, 72687},
      {FieldForm::date, " 20000101 ", true, 72687},
      {FieldForm::date, "2000-01-01T08:15:00", true, 72687},
      {FieldForm::date, "2000-01-01 08:15", true, 72687},
      {FieldForm::date, "2000-02-29", true, 72746},
      {FieldForm::date, "1900-02-29", false, 0},  // no leap year
      {FieldForm::date, "1800-12-31", false, 0},  // before the first date
      {FieldForm::date, "2100-01-01", false, 0},  // after the last
      {FieldForm::date, "2000-13-01", false, 0},
      {FieldForm::date, "2000-1-1", false, 0},
      {FieldForm::date, "2000-01-01x", false, 0},
      {FieldForm::date, "01/02/2000", false, 0},
      {FieldForm::time, "00:00", true, 1},
      {FieldForm::time, "12:30:00.00", true, 4500001},
      {FieldForm::time, "12:30:00.5", true, 4500051},
      {FieldForm::time, "12:30:00.999", true, 4500100},  // hundredths: two digits kept
      {FieldForm::time, "23:59:59.99", true, 8640000},
      {FieldForm::time, "24:00", false, 0},
      {FieldForm::time, "12:60", false, 0},
      {FieldForm::time, "12:30:", false, 0},
      {FieldForm::time, "12:30:00.", false, 0},
      {FieldForm::time, "1:30", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -7, so a call that left the value untouched would show up; a refused text
    // must set it to 0.
    std::int32_t value = -7;
    EXPECT_EQ(form_value(c.form, c.text, std::char_traits<char>::length(c.text), value), c.valid);
    EXPECT_EQ(value, c.value);
  }
}

TEST(FieldForms, LabelsAreNamedInAnyCaseWithoutPrefix) {
  FieldForms forms;
  // Blanks around a name go, letters become upper case and empty entries between commas are
  // dropped.
  forms.dates = field_list(" joined, BIRTH,,");
  forms.times = field_list("start");
  EXPECT_EQ(forms.dates, (std::vector<std::string>{"JOINED", "BIRTH"}));
  // The label is padded to 16 characters, and neither the padding nor the prefix up to the colon
  // counts in the match.
  EXPECT_EQ(field_form(forms, "CUS:JOINED      "), FieldForm::date);
  EXPECT_EQ(field_form(forms, "Birth"), FieldForm::date);
  EXPECT_EQ(field_form(forms, "START"), FieldForm::time);
  // The whole name must match; a listed name that merely begins the label is not enough.
  EXPECT_EQ(field_form(forms, "JOINED_2"), FieldForm::plain);
  EXPECT_EQ(field_form(FieldForms{}, "JOINED"), FieldForm::plain);
}

}  // namespace
}  // namespace tolx

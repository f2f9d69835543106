// Placeholder until the form engine lands: a form that ends at once.
#include "ui/form.h"

namespace tolx {

struct Form::Impl {
  int fields = 0;
};

Form::Form(Console& console, HelpProvider* help)
    : console_(console), help_(help), impl_(new Impl) {}
Form::~Form() { delete impl_; }
void Form::begin_form(unsigned, std::string_view) { impl_->fields = 0; }
void Form::add_text_field(int, int, std::string&, unsigned, std::string_view) { ++impl_->fields; }
void Form::add_scroll_field(int, int, int, std::string&, unsigned, std::string_view) {
  ++impl_->fields;
}
void Form::add_choice(int, int, std::string_view) {}
void Form::add_button(int, int, std::string_view, int, unsigned, std::string_view) {
  ++impl_->fields;
}
void Form::show_fields(int, int) {}
void Form::blank_fields(int, int) {}
void Form::lock_field(int, bool) {}
void Form::goto_field(int) {}
int Form::run_form() { return -1; }
void Form::set_help_area(int row, int column, int width, std::string_view context) {
  help_area_ = HelpArea{row, column, width, std::string(context.substr(0, 8))};
}
int Form::field_count() const { return impl_->fields; }

}  // namespace tolx

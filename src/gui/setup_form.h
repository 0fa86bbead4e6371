#pragma once

// The look and the small building blocks of the setup dialog's form: its style sheets, captions,
// section titles, grids, fields and buttons.

#include <QString>

#include <string>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace setup_form {

inline constexpr int ROW_HEIGHT = 30;
inline constexpr int CAPTION_WIDTH = 120;

// Local sheets of the dialog and of its buttons, over the application's dark theme.
extern const char* const DIALOG_CSS;
extern const char* const REFRESH_CSS;
extern const char* const HOSTS_CSS;
extern const char* const CANCEL_CSS;
extern const char* const SAVE_CSS;
extern const char* const CHECK_CSS;

// A field's text, trimmed.
std::string text_of(const QLineEdit* edit);
// A field's caption; its marked letter (after "&") moves the focus to the field.
QLabel* caption(const QString& text, QWidget* field);
QLabel* section_title(const QString& text);
QGridLayout* section_grid();
QLineEdit* line_edit(const QString& placeholder, int max_length = 0);
QComboBox* combo();
// Upper-cases the field's text whenever it changes to something that is not upper case.
void force_upper(QLineEdit* edit);
QPushButton* button(const QString& text, const char* css, int pt, bool bold);

}  // namespace setup_form

#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

// Widget helpers; they need a QGuiApplication (offscreen is enough).
namespace CVNWidget {

// The size the text occupies laid out in the font within the box, wrapping at word boundaries.
QSizeF sizeWithBoundingSize(const QString& text, const QSizeF& boundingSize, const QFont& font);

// A text field's title and string value; setting none sets the empty text.
QString text(const QLabel* field);
void setText(QLabel* field, const QString& text);
QString string(const QLineEdit* field);
void setString(QLineEdit* field, const QString& text);

// The responses a modal sheet ends with when it is stopped or cancelled.
constexpr int kModalResponseStop = -1000;
constexpr int kModalResponseAbort = -1001;

// Runs the window as a window-modal sheet on the parent (none: the application's main window) and returns
// when the session ends: stopModalSheet, cancelModalSheet, or a dialog's own buttons (their result code).
int showWindowAsModalSheetFromWindow(QWidget* window, QWidget* parent);
int showWindowAsModalSheetFromMainWindow(QWidget* window);
// End the innermost running sheet session; false when none runs.
bool stopModalSheet();
bool cancelModalSheet();

} // namespace CVNWidget

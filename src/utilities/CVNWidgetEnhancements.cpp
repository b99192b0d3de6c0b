/*
 * Measures text, reads and sets text fields that may be null, and runs windows as modal sheets.
 * Each sheet runs a nested event loop inside its call and puts its session on a shared stack, so a
 * sheet opened from another sheet sits on top. Stopping or cancelling records a response in the
 * top session and quits its loop; the waiting call then cleans up and returns that response. All
 * of this belongs on the main thread.
 */
#include "utilities/CVNWidgetEnhancements.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <vector>

namespace CVNWidget {

namespace {
struct Session {
    QEventLoop* loop;
    int response;
};
std::vector<Session*>& sessions() {
    static std::vector<Session*> s; // main thread only
    return s;
}

bool endSession(int response) {
    if (sessions().empty())
        return false;
    // The entry is not removed here: quit only asks the loop to end, and the call that owns the
    // session takes it off the stack once exec returns.
    Session* session = sessions().back();
    session->response = response;
    session->loop->quit();
    return true;
}

QWidget* mainWindow() {
    // The active window comes first, so a sheet attaches to the window in use; otherwise the first
    // visible QMainWindow found serves.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible())
            return w;
    return nullptr;
}
} // namespace

QSizeF sizeWithBoundingSize(const QString& text, const QSizeF& boundingSize, const QFont& font) {
    const QFontMetricsF metrics(font);
    return metrics.boundingRect(QRectF(QPointF(0, 0), boundingSize), Qt::TextWordWrap, text).size();
}

QString text(const QLabel* field) {
    return field ? field->text() : QString();
}
void setText(QLabel* field, const QString& text) {
    if (field)
        field->setText(text.isNull() ? QString(QLatin1String("")) : text);
}
QString string(const QLineEdit* field) {
    return field ? field->text() : QString();
}
void setString(QLineEdit* field, const QString& text) {
    if (field)
        field->setText(text.isNull() ? QString(QLatin1String("")) : text);
}

int showWindowAsModalSheetFromWindow(QWidget* window, QWidget* parent) {
    if (!window)
        return kModalResponseAbort;
    if (!parent)
        parent = mainWindow();
    // The event loop can run code that deletes either widget, so both are watched and checked
    // before use afterwards.
    QPointer<QWidget> guard(window);
    const QPointer<QWidget> owner(parent);
    // The Sheet and Dialog flags keep the window top-level; with a parent alone it would be
    // embedded as a child. The parent also owns it from here on, even after the sheet ends.
    if (parent && window->parentWidget() != parent)
        window->setParent(parent, window->windowFlags() | Qt::Sheet | Qt::Dialog);
    // Set before show, because a change of modality has no effect on a window already visible.
    window->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    QEventLoop loop;
    // Abort is the response if the window is destroyed before anything else sets one.
    Session session{&loop, kModalResponseAbort};
    sessions().push_back(&session);
    QMetaObject::Connection finished;
    if (auto* dialog = qobject_cast<QDialog*>(window))
        finished = QObject::connect(dialog, &QDialog::finished, &loop, [&](int result) {
            session.response = result;
            loop.quit();
        });
    // A window that goes away ends its session.
    const auto destroyed = QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    loop.exec(QEventLoop::DialogExec);
    // The stack holds a pointer to a local variable, so the entry must go before this call
    // returns.
    sessions().erase(std::find(sessions().begin(), sessions().end(), &session));
    QObject::disconnect(finished);
    QObject::disconnect(destroyed);
    if (guard)
        guard->hide();
    // The window under the sheet gets the keys back, as it would from a window manager (without one nobody else
    // gives them back).
    if (owner && owner->isVisible())
        owner->window()->activateWindow();
    return session.response;
}

int showWindowAsModalSheetFromMainWindow(QWidget* window) {
    return showWindowAsModalSheetFromWindow(window, nullptr);
}

bool stopModalSheet() {
    return endSession(kModalResponseStop);
}
bool cancelModalSheet() {
    return endSession(kModalResponseAbort);
}

} // namespace CVNWidget

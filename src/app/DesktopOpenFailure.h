#pragma once

#include <QString>
#include <QUrl>

namespace appkit {
class Window;
}

// Tells the musician, in an alert, that a page or document could not be opened: which one, and where it is (or
// that it is not installed, when `url` is empty). Shown on `window`, or on the main window when none is given.
void showDesktopOpenFailure(const QString& what, const QUrl& url, appkit::Window* window = nullptr);

#include "app/QuitOnSignal.h"

#include "platform/foundation/DispatchQueue.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication::setApplicationName(QStringLiteral("Vellora"));
    QApplication::setOrganizationName(QStringLiteral("Vellora"));
    QApplication app(argc, argv);
    QuitOnSignal quitOnSignal;
    // Callbacks queued on the main queue before the event loop existed.
    QTimer::singleShot(0, [] { platform::DispatchQueue::drainMainQueue(); });

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vellora"));
    window.resize(1100, 720);
    window.show();
    // Closing the main window quits the application.
    app.setQuitOnLastWindowClosed(true);
    return app.exec();
}

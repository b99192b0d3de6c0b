#pragma once

#include "platform/appkit/RunLoopClock.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Object.h"
#include "utilities/CVNKeyValueObserver.h"

#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

// A sheet with a title, a progress bar and a cancel button over a window while a long operation runs. It follows
// a fraction (0 to 1) at a key path of any object, shows only when the operation still runs after the delay, and
// ends when the fraction reaches 1 and the operation says it has stopped. The caller keeps no reference.
class MacTunesProgressWindowController : public platform::Object, public appkit::WindowController {
    VELLORA_OBJECT(MacTunesProgressWindowController)
public:
    using Ptr = std::shared_ptr<MacTunesProgressWindowController>;
    // Asked with the controller, or with none before one exists.
    using StillRunningBlock = std::function<bool(MacTunesProgressWindowController* controller)>;
    using Block = std::function<void(MacTunesProgressWindowController& controller)>;

    static void presentProgressWindowFromWindow(appkit::Window* window, const QString& title,
                                                const platform::ObjectPtr& progressObject,
                                                const QString& progressKeyPath, double delay,
                                                StillRunningBlock stillRunningBlock, Block presentationBlock,
                                                Block cancelBlock, Block cleanupBlock);
    // The sheet shown now, if any (tests and the gallery).
    static Ptr current();

    MacTunesProgressWindowController();
    ~MacTunesProgressWindowController() override;

    QString progressTitle() const { return m_progressTitle; }
    void setProgressTitle(const QString& title);
    platform::ObjectPtr progressObject() const { return m_progressObject; }
    QString progressKeyPath() const { return m_progressKeyPath; }
    void setProgressObject(const platform::ObjectPtr& object, const QString& keyPath);
    QProgressBar* progressIndicator() const;
    double progressValue() const;
    bool isStillRunningCheckPending() const { return m_stillRunningTimer != nullptr; }

    void cancelButtonPressed();
    void endSheet();
    void stillRunningTimerExpired();

protected:
    appkit::Window* loadWindow() override;
    void windowDidLoad() override;

private:
    void progressChanged(double value);
    void startStillRunningCheck();
    bool stillRunning();

    QString m_progressTitle;
    platform::ObjectPtr m_progressObject;
    QString m_progressKeyPath;
    CVNKeyValueObserver::Ptr m_progressKvo;
    QPointer<QProgressBar> m_progressIndicator;
    QPointer<QLabel> m_titleLabel;
    QPointer<QPushButton> m_cancelButton;
    appkit::RunLoopTimerPtr m_stillRunningTimer;
    StillRunningBlock m_stillRunningBlock;
    Block m_cancelBlock;
    Block m_cleanupBlock;
    QPointer<appkit::Window> m_parentWindow;
    double m_lastProgress = 0;
    bool m_ended = false;
    Ptr m_keepAlive; // from the sheet's start to its end
};

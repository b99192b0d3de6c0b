/*
 * Checks how the program asks for access to a folder it cannot read, and what follows from each
 * answer. The import tests run the import on a worker thread that has given up root's file rights,
 * while the main thread processes events so that the panel can appear there. A driver object waits
 * for the panel and clicks for the user. The last test calls the controller's requester directly
 * on the main thread. Results are judged by the import's outcome, the copied file and the
 * remembered folder grant.
 */
#include "app/FolderAccessOpenPanel.h"

#include "app/AppController.h"

#include "store/TSLibraryImport.h"
#include "utilities/CVNFileManager.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Root reads every file; without these rights this thread sees permissions as any user does. The rights are
// dropped for the calling thread only and for good.
bool dropFilePermissionOverride() {
    // Only root is taken to hold the rights in question, so any other user has nothing to drop.
    if (geteuid() != 0)
        return true;
    // The 0 is the thread id and stands for the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // This version of the interface passes the capability sets as two 32-bit halves, so the kernel
    // writes two elements. Both rights have numbers below 32 and are found in data[0].
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // The numbers are bit positions: 1 and 2 give the mask 2 | 4 = 6.
    const quint32 rights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Clearing the effective set alone would let the thread raise the rights again, so they leave
    // the permitted set too.
    data[0].effective &= ~rights;
    data[0].permitted &= ~rights;
    data[0].inheritable &= ~rights;
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs `act` on the folder-access panel from inside its modal loop, once it is shown.
class PanelDriver : public QObject {
public:
    explicit PanelDriver(std::function<void(FolderAccessOpenPanel*)> act) : m_act(std::move(act)) {
        // The code under test creates the panel itself, so the test has no pointer to it
        // beforehand. A filter on the application sees the panel's events without one. The driver
        // has to live until the panel is done.
        qApp->installEventFilter(this);
    }
    ~PanelDriver() override { qApp->removeEventFilter(this); }
    // Counts Show events, so a panel that is asked for twice is noticed.
    int shown = 0;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* panel = qobject_cast<FolderAccessOpenPanel*>(watched);
        if (panel && event->type() == QEvent::Show) {
            ++shown;
            // Queued, so that the action runs from the panel's own event loop and not in the
            // middle of showing it, where a click could close the panel too early. With the panel
            // as context, the call is dropped if the panel is destroyed first.
            QMetaObject::invokeMethod(
                panel, [this, panel] { m_act(panel); }, Qt::QueuedConnection);
        }
        // The event is only watched. Returning true would keep it from the panel.
        return false;
    }

private:
    std::function<void(FolderAccessOpenPanel*)> m_act;
};

// Finds the button by its standard role, so the text on it does not matter. The result is null
// when the browser has no button box or the box lacks that button.
QPushButton* panelButton(FolderAccessOpenPanel* panel, QDialogButtonBox::StandardButton which) {
    auto* box = panel->browser()->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

// Written by the worker and read after it has been joined. The defaults of readable and
// rightsDropped are the failing values, so the tests' assertions hold only if the worker really
// set them.
struct Outcome {
    std::optional<platform::Error> error;
    qint64 status = -1;
    bool readable = true; // how the importing thread saw the source
    bool rightsDropped = false;
};

// A song in a folder the importing thread cannot read, imported from a thread of its own as the import queue does;
// the panel it asks through runs on this (the main) thread.
class FolderAccessImport : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder;
    QString source;
    QString destination;
    std::shared_ptr<AppController> controller = std::make_shared<AppController>();

    void SetUp() override {
        folder = dir.filePath(QStringLiteral("Songs"));
        source = folder + QStringLiteral("/Song.mp3");
        destination = dir.filePath(QStringLiteral("cache.mp3"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ID3 song bytes");
        file.close();
        // Takes every permission away, the owner's included. Root could still read the file, which
        // is why the worker drops its rights as well.
        QFile::setPermissions(source, QFileDevice::Permissions());
        installFolderAccessPanel(*controller);
    }
    // The panel was installed with this fixture's controller, so it is replaced with an empty one
    // before the fixture goes away.
    void TearDown() override { CVNFolderAccessPanel::install({}); }

    // Runs one import on a worker and returns what it reported. The main thread must not simply
    // join: the panel needs its event loop, and the worker would wait for an answer that could
    // never come.
    Outcome importFromAnotherThread() {
        Outcome outcome;
        std::atomic<bool> done{false};
        auto importer = TSLibraryImport::create();
        std::thread worker([&] {
            // Comes first, so that both the check and the import meet the closed file. The main
            // thread keeps its own rights.
            outcome.rightsDropped = dropFilePermissionOverride();
            outcome.readable = QFileInfo(source).isReadable();
            // done is set as soon as this call returns, so the test counts on the completion
            // callback having run by then.
            importer->importAsset(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination),
                                  [&](const TSLibraryImport::Ptr& finished) {
                                      outcome.error = finished->error();
                                      outcome.status = finished->status();
                                  },
                                  {});
            // Set before the wake-up event is posted. In the other order the loop could wake,
            // still find false, and sleep again with nothing left to wake it.
            done = true;
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection); // wakes the loop below
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // After the join the worker no longer touches the locals it captured by reference, so they
        // can go out of scope.
        worker.join();
        return outcome;
    }
};

} // namespace

TEST_F(FolderAccessImport, CancellingThePanelReportsDeniedAccessNamingTheFolder) {
    PanelDriver driver([](FolderAccessOpenPanel* panel) {
        QTest::mouseClick(panelButton(panel, QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    const Outcome outcome = importFromAnotherThread();
    ASSERT_TRUE(outcome.rightsDropped);
    // Makes sure that the source was truly closed to the worker. Otherwise the import could
    // succeed without asking, and the test would show nothing.
    ASSERT_FALSE(outcome.readable);
    EXPECT_EQ(driver.shown, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.status, TSLibraryImport::StatusFailed);
    EXPECT_EQ(outcome.error->domain, kCVNURLErrorDomain);
    EXPECT_EQ(outcome.error->code, CVNURLErrorNoPermissionsToReadFile);
    EXPECT_EQ(outcome.error->localizedDescription(), QStringLiteral("User denied access to media."));
    // The error carries only the folder's name, not its full path and not the name of the song.
    EXPECT_EQ(outcome.error->userInfo.value(QStringLiteral("NSErrorFailingURLStringKey")).toString(),
              QStringLiteral("Songs"));
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_TRUE(CVNFileManager::sharedCVNFileManager().bookmarkURLFromFileURL(QUrl::fromLocalFile(source)).isEmpty());
}

// The panel opens at the folder asked for with its texts; allowing it grants the folder and the copy goes on.
TEST_F(FolderAccessImport, AllowingTheFolderLetsTheImportGoOn) {
    // The panel may be gone when the import returns, so the driver copies what it shows into these
    // locals while it is open.
    QString title, message, prompt, shownFolder;
    bool canCreateFolders = true;
    bool browserShown = false;
    PanelDriver driver([&](FolderAccessOpenPanel* panel) {
        title = panel->windowTitle();
        message = panel->message()->text();
        shownFolder = panel->browser()->directory().absolutePath();
        // Visible but not a window of its own: the file browser has to be embedded in the panel.
        browserShown = panel->browser()->isVisible() && !panel->browser()->isWindow();
        // A read-only QFileDialog offers no way to create folders.
        canCreateFolders = !panel->browser()->testOption(QFileDialog::ReadOnly);
        auto* allow = panelButton(panel, QDialogButtonBox::Open);
        prompt = allow ? allow->text() : QString();
        // What the grant gives the process here: the folder's files become readable.
        QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Without an Allow button the panel is rejected, because its modal loop would otherwise
        // never end. The empty prompt then fails the check below.
        if (allow)
            QTest::mouseClick(allow, Qt::LeftButton);
        else
            panel->reject();
    });
    const Outcome outcome = importFromAnotherThread();
    ASSERT_TRUE(outcome.rightsDropped);
    ASSERT_FALSE(outcome.readable);
    EXPECT_EQ(driver.shown, 1);
    EXPECT_EQ(title, QStringLiteral("Allow Access to Songs"));
    EXPECT_EQ(prompt, QStringLiteral("Allow"));
    EXPECT_EQ(shownFolder, folder);
    EXPECT_FALSE(canCreateFolders);
    EXPECT_TRUE(browserShown);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Due to system security features"))) << message.toStdString();
    EXPECT_EQ(message.count(QStringLiteral("Vellora")), 2);
    EXPECT_FALSE(outcome.error) << outcome.error->toString().toStdString();
    EXPECT_EQ(outcome.status, TSLibraryImport::StatusCompleted);
    QFile copy(destination);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("ID3 song bytes"));
    EXPECT_FALSE(CVNFileManager::sharedCVNFileManager().bookmarkURLFromFileURL(QUrl::fromLocalFile(source)).isEmpty());
}

// A dropped folder the controller cannot read is asked for without a name; the import goes on either way, and only
// a folder granted is remembered.
TEST_F(FolderAccessImport, TheControllerAsksForADroppedFolderAndGoesOnWhateverTheAnswer) {
    ASSERT_TRUE(controller->rightsAccessRequester);
    // The order matters because a grant is remembered. If the folder were allowed first, the
    // cancelled pass would find it already granted.
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "cancelled");
        QString title;
        PanelDriver driver([&](FolderAccessOpenPanel* panel) {
            title = panel->windowTitle();
            QTest::mouseClick(panelButton(panel, allow ? QDialogButtonBox::Open : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        });
        int goneOn = 0;
        // Called directly on the main thread. The continuation must have run exactly once by the
        // time the call returns, whichever button was clicked.
        controller->rightsAccessRequester(QUrl::fromLocalFile(folder), [&] { ++goneOn; });
        EXPECT_EQ(driver.shown, 1);
        EXPECT_EQ(title, QStringLiteral("Allow Access to Media Files"));
        EXPECT_EQ(goneOn, 1);
        EXPECT_EQ(CVNFileManager::sharedCVNFileManager().bookmarkURLFromFileURL(QUrl::fromLocalFile(source)).isEmpty(),
                  !allow);
    }
}

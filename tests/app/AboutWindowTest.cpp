/*
 * Drives the About window's controller with its two ways out to the desktop, opening a URL and
 * showing a file, replaced by functions that record what they were asked for. The fixture installs
 * counting services before the window loads, so a press on a button found by name can be followed
 * to the page or file requested, the event counted or the alert raised. User settings outlive a
 * test, so two tests keep the old value of the setting they touch and write it back at the end.
 */
#include "app/AppServices.h"
#include "app/VelloraAboutWindowController.h"
#include "media-library/CVNIMediaLibrary.h"
#include "platform/appkit/Alert.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The services the About window reaches: the events it counts and the rating prompt it tells.
class AboutServices : public AppServices {
public:
    QStringList events;
    int rated = 0;
    void usageStatsAddEvent(const QString& name, const QVariantMap&) override { events.append(name); }
    void ratingPromptMarkCurrentVersionRated() override { ++rated; }
};

struct AboutWindowTest : ::testing::Test {
    std::shared_ptr<AboutServices> services = std::make_shared<AboutServices>();
    VelloraAboutWindowController about;
    QList<QUrl> opened;
    QStringList selected;
    bool fileManagerAnswers = true;
    void SetUp() override {
        AppServices::install(services);
        // The "already sent" flags live in the standard defaults, so one left by an earlier test
        // would keep an event from being counted here.
        for (const char* event : {"join-vellora-mailing-list", "follow-vellora-on-twitter", "open-facebook-page"})
            platform::UserDefaults::standard().removeObject(QStringLiteral("aboutEventSent.") + QLatin1String(event));
        about.openURL = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        about.showFileInFileManager = [this](const QString& path) {
            selected.append(path);
            return fileManagerAnswers;
        };
        about.window(); // loads the window
    }
    void TearDown() override { AppServices::install(nullptr); }
    // ASSERT_NE returns from this helper only: after a missing button the calling test goes on to
    // its own checks.
    void press(const char* name) {
        auto* button = about.window()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
};

// Each social button opens its page from the settings and counts its event the first time only.
TEST_F(AboutWindowTest, TheMailingListAndSocialButtonsOpenTheirPagesAndCountOnce) {
    const struct {
        const char* button;
        const QString& key;
        const char* event;
    } rows[] = {
        {"joinMailingListButton", VelloraAboutWindowController::kMailingListURLKey, "join-vellora-mailing-list"},
        {"followTwitterButton", VelloraAboutWindowController::kTwitterURLKey, "follow-vellora-on-twitter"},
        {"likeOnFacebookButton", VelloraAboutWindowController::kFacebookURLKey, "open-facebook-page"},
    };
    for (const auto& row : rows) {
        // Both records start empty for each row, so two presses must give exactly two openings and
        // one event.
        opened.clear();
        services->events.clear();
        press(row.button);
        press(row.button);
        ASSERT_EQ(opened.size(), 2) << row.button;
        EXPECT_EQ(opened[0], QUrl(platform::UserDefaults::standard().stringForKey(row.key))) << row.button;
        // An unset address would pass the comparison above, since two empty URLs are equal; the
        // scheme shows that a real page was set.
        EXPECT_TRUE(opened[0].scheme().startsWith(QStringLiteral("http"))) << row.button;
        EXPECT_EQ(services->events, QStringList{QString::fromLatin1(row.event)}) << row.button;
    }
}

// What's New tells the rating prompt only when the document opened.
TEST_F(AboutWindowTest, WhatsNewTellsTheRatingPromptOnceTheDocumentOpened) {
    about.whatsNewButtonPressed();
    // The document may not be installed where the test runs; the expected count is then 0, as
    // there is nothing to open.
    const bool installed = !VelloraAboutWindowController::documentURL(QStringLiteral("WhatsNewMac"),
                                                                      QStringLiteral("html"))
                                .isEmpty();
    EXPECT_EQ(services->rated, installed ? 1 : 0);
    // From here the opening fails, so the count must stay where the first call left it.
    about.openURL = [](const QUrl&) { return false; };
    about.whatsNewButtonPressed();
    EXPECT_EQ(services->rated, installed ? 1 : 0) << "not when the desktop could not open it";
}

// The library file is shown selected by the file manager, or its folder is opened when none answers.
TEST_F(AboutWindowTest, ShowLibraryFileSelectsItOrOpensItsFolder) {
    platform::UserDefaults recent(CVNIMediaLibrary::applicationPreferencesFilePath());
    // The recent list belongs to the application's preferences file, not to this test, so its old
    // value is kept for the end.
    const QVariant kept = recent.objectForKey(QStringLiteral("iTunesRecentDatabases"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Library.xml"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    CVNIMediaLibrary::addRecentLibraryDatabase(QUrl::fromLocalFile(file));
    press("showLibraryFileButton");
    EXPECT_EQ(selected, QStringList{file});
    EXPECT_TRUE(opened.isEmpty());
    // The file manager is still asked first, which adds a second entry to the selected paths; only
    // its refusal opens the folder.
    fileManagerAnswers = false;
    press("showLibraryFileButton");
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    // Gone: nothing is shown.
    QFile::remove(file);
    press("showLibraryFileButton");
    // Both counts are those of the two earlier presses, two selections and one opened folder: the
    // third press added nothing.
    EXPECT_EQ(selected.size(), 2);
    EXPECT_EQ(opened.size(), 1);
    recent.setObject(kept, QStringLiteral("iTunesRecentDatabases"));
    recent.synchronize();
}

} // namespace

// Credits, What's New and the pages say in an alert which one the desktop could not open, and where it is.
TEST_F(AboutWindowTest, ADocumentOrPageTheDesktopCannotOpenIsNamedInAnAlert) {
    about.openURL = [](const QUrl&) { return false; };
    auto& defaults = platform::UserDefaults::standard();
    const QVariant kept = defaults.objectForKey(VelloraAboutWindowController::kMailingListURLKey);
    defaults.setObject(QStringLiteral("https://example.org/list"), VelloraAboutWindowController::kMailingListURLKey);
    const struct {
        const char* button;
        const char* title;
        const char* where;
    } rows[] = {
        {"creditsButton", "Could Not Open the Credits", "Credits"},
        {"whatsNewButton", "Could Not Open What's New", "WhatsNewMac"},
        {"joinMailingListButton", "Could Not Open the page", "https://example.org/list"},
    };
    for (const auto& row : rows) {
        press(row.button);
        appkit::Alert* alert = PRPAlertView::lastAlert();
        ASSERT_TRUE(alert && alert->isVisible()) << row.button;
        EXPECT_EQ(alert->messageText(), QString::fromUtf8(row.title)) << row.button;
        // The document's place, or that it is not installed.
        const QString text = alert->informativeText();
        // Either text will do, so the test holds with or without the documents installed.
        EXPECT_TRUE(text.contains(QString::fromUtf8(row.where)) || text.contains(QStringLiteral("not installed")))
            << row.button << ": " << text.toStdString();
        // Ends this row's alert before the next press, so that the next row is not satisfied by
        // one still on the screen.
        alert->endWithReturnCode(alert->cancelReturnCode());
    }
    defaults.setObject(kept, VelloraAboutWindowController::kMailingListURLKey);
}

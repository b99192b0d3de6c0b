/*
 * Checks the request for opening a folder and who answers it. The first test looks at the texts
 * that requestFor builds; the second passes a runner directly, then lets the importer reach the
 * installed one. The installed runner outlives the call that sets it, so the second test puts an
 * empty one back at its end.
 */
#include "store/CVNFolderAccessPanel.h"

#include "store/TSLibraryImport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(FolderAccessPanel, TheRequestNamesTheFolderAndTheApplication) {
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/u/Music/iTunes/iTunes Music/"));
    const auto request = CVNFolderAccessPanel::requestFor(folder, QStringLiteral("iTunes Music"));
    EXPECT_EQ(request.folder, folder);
    EXPECT_EQ(request.title, QStringLiteral("Allow Access to iTunes Music"));
    EXPECT_EQ(request.prompt, QStringLiteral("Allow"));
    // An empty name falls back to "Media Files".
    EXPECT_EQ(CVNFolderAccessPanel::requestFor(folder, {}).title, QStringLiteral("Allow Access to Media Files"));
    // A test runner may set no application name; the message is then expected to use the fallback
    // name, so the count below never searches for an empty string.
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Vellora")
                                                                       : QCoreApplication::applicationName();
    EXPECT_EQ(request.message.count(app), 2) << request.message.toStdString();
    EXPECT_TRUE(request.message.startsWith(QStringLiteral("Due to system security features")));
    EXPECT_EQ(request.message.count(QLatin1Char('\n')), 2);
    EXPECT_TRUE(request.message.endsWith(QStringLiteral("click the \"Allow\" button.")));
    // A placeholder left unfilled would still show here.
    EXPECT_FALSE(request.message.contains(QStringLiteral("%@")));
}

// Installed, the panel is what the copier shows for an unreadable source: the runner gets the request for the
// folder above the source and its answer decides.
TEST(FolderAccessPanel, InstalledTheCopierAsksThroughIt) {
    // Both are captured by reference: a later change to answer changes what the installed runner
    // returns.
    QList<CVNFolderAccessRequest> shown;
    QUrl answer;
    CVNFolderAccessPanel::install([&](const CVNFolderAccessRequest& request) {
        shown.append(request);
        return answer;
    });
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/srv/Music/"));
    // A runner passed with the call goes before the installed one, and its empty URL comes back as
    // an empty answer.
    EXPECT_TRUE(CVNFolderAccessPanel::showOpenPanelForRightsAccessTo(folder, QStringLiteral("Music"),
                                                                     [&](const CVNFolderAccessRequest& r) {
                                                                         shown.append(r);
                                                                         return QUrl();
                                                                     })
                    .isEmpty());
    answer = QUrl::fromLocalFile(QStringLiteral("/srv/Music"));
    // This runner records nothing, so the single entry checked below is the one from the first
    // call: the installed runner was not asked either time.
    EXPECT_EQ(CVNFolderAccessPanel::showOpenPanelForRightsAccessTo(
                  folder, QStringLiteral("Music"), [&](const CVNFolderAccessRequest&) { return answer; }),
              answer);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().title, QStringLiteral("Allow Access to Music"));

    // Root reads a file whatever its permission bits say, so the refusal cannot be provoked there.
    if (geteuid() != 0) {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("Song.mp3"));
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        QFile::setPermissions(source, QFileDevice::Permissions());
        shown.clear();
        // An empty URL stands for a refusal, which must end the import with the permission error.
        answer = QUrl();
        std::optional<platform::Error> error;
        TSLibraryImport::create()->importAsset(QUrl::fromLocalFile(source), QUrl::fromLocalFile(dir.filePath("o.mp3")),
                                               [&](const TSLibraryImport::Ptr& done) { error = done->error(); }, {});
        // Checked straight after importAsset, so the question and the completion have to happen
        // before that call returns.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first().folder.toLocalFile(), dir.path() + QLatin1Char('/'));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, CVNURLErrorNoPermissionsToReadFile);
    }
    // The installed lambda refers to locals of this test, so it must be gone before they are.
    CVNFolderAccessPanel::install({});
}

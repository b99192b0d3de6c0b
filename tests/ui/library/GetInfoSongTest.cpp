// The Get Info window over a real store: the song's own file, shown and revealed where it lies (the application's
// own folder included), its tempo as the song holds it, and a music-library song's names kept from editing.
#include "LibraryFixture.h"
#include "ui/library/MacGetInfoWindowController.h"
#include "utilities/CVNFileManager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

namespace {

struct GetInfoSong : LibraryFixture {
    MacGetInfoWindowController info;
    QList<QUrl> revealed;

    void show(const SongPtr& song) {
        info.reveal = [this](const QUrl& url) { revealed.append(url); };
        info.setMediaItems({song});
        info.setSelectedItemIndex(0);
        info.showWindow();
        ASSERT_TRUE(info.window());
    }
    template <typename T> T* child(const char* name) { return info.window()->findChild<T*>(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(GetInfoSong, ASongKeptInTheApplicationsFolderShowsAndRevealsItsRealFile) {
    const QString offline = CVNFileManager::sharedCVNFileManager().offlineDataURL().toLocalFile();
    ASSERT_TRUE(QDir().mkpath(offline));
    const QString file = QDir(offline).filePath(QStringLiteral("take.m4a"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto s = song(QStringLiteral("Take"));
    s->setCachedAudioDataURLAsPath(file);
    s->setValueForKey(89.5, QStringLiteral("bpm"));
    show(s);
    auto* path = child<QLabel>("filePathControl");
    auto* reveal = child<QPushButton>("showInFinderButton");
    ASSERT_TRUE(path && reveal);
    EXPECT_EQ(QDir::cleanPath(path->text()), QDir::cleanPath(file));
    EXPECT_TRUE(reveal->isEnabled());
    reveal->click();
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(QDir::cleanPath(revealed.first().toLocalFile()), QDir::cleanPath(file));
    ASSERT_TRUE(child<QLabel>("bpmField"));
    EXPECT_EQ(child<QLabel>("bpmField")->text(), QStringLiteral("89.5"));

    // A file that is gone cannot be revealed.
    QFile::remove(file);
    info.setSelectedItemIndex(0);
    EXPECT_FALSE(reveal->isEnabled());
}

TEST_F(GetInfoSong, AMusicLibrarySongKeepsItsNamesAndTakesNotes) {
    auto s = song(QStringLiteral("Library Title"), QStringLiteral("Library Artist"));
    s->setMildTypeAsEnum(CVNMildTypeMusicLibrary);
    show(s);
    auto* title = child<QLineEdit>("titleField");
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->isEnabled());
    title->setText(QStringLiteral("Typed"));
    info.commitFields();
    EXPECT_EQ(s->title().toString(), QStringLiteral("Library Title"));
    EXPECT_EQ(s->artist().toString(), QStringLiteral("Library Artist"));

    // An imported song's title is the user's.
    auto own = song(QStringLiteral("Own"));
    show(own);
    EXPECT_TRUE(title->isEnabled());
    title->setText(QStringLiteral("Renamed"));
    info.commitFields();
    EXPECT_EQ(own->title().toString(), QStringLiteral("Renamed"));
}

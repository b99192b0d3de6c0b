/*
 * Runs exports from the song to the file on disk and examines what is left there. runExport()
 * renders into a private temporary file and returns the final status: 6 for a finished render, 5
 * for a failed one. urlForMetaDataReadyExportFile() then puts the tagged file at the destination,
 * and cleanupExport() removes the temporary folder, so the calls are made in that order. Further
 * tests drive the same path through the save panel's accessory and its progress sheet, where
 * cancelling or quitting must leave neither a partial file nor a changed destination. The last one
 * checks the removal of folders that killed processes left behind.
 */
#include "ExportFixture.h"

#include "equalizer/EqualizerController.h"
#include "export/ExportLeftovers.h"
#include "export/MacExportSavePanelAccessoryViewController.h"
#include "export/TLMetaData.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/ModalEnding.h"
#include "playback/AudioPlaybackController.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNApplicationExitState.h"
#include "utilities/CVNKVOManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>

using namespace vtest::exporting;

namespace {

// A field stays empty when the file has no such tag, so a missing tag shows up as a failed
// comparison.
struct Tags {
    QString title, album, artist, comment, lyrics;
};
// The argument true asks TagLib for UTF-8, which fromStdString() expects; the default is Latin-1
// and would damage other characters.
QString q(const TagLib::String& s) {
    return QString::fromStdString(s.to8Bit(true));
}
// A file TagLib cannot read may give a null tag; the fields then keep their empty values.
template <class T> void basic(Tags& t, T* tag) {
    if (!tag)
        return;
    t.title = q(tag->title());
    t.album = q(tag->album());
    t.artist = q(tag->artist());
    t.comment = q(tag->comment());
}
// Reads the first USLT frame, the ID3v2 frame for unsynchronised lyrics. A null tag or a missing
// frame gives an empty string, as front() must not be called on an empty list.
QString uslt(TagLib::ID3v2::Tag* tag) {
    if (!tag || tag->frameList("USLT").isEmpty())
        return {};
    return q(tag->frameList("USLT").front()->toString());
}
// The tags as TagLib reads them from the file: M4A items, the ID3v2 tag of AIFF and WAV.
Tags readTags(const QString& path) {
    Tags t;
    const QByteArray name = QFile::encodeName(path);
    // The suffix decides how the file is read, with case taken into account; whatever is neither
    // .m4a nor .aiff is opened as WAV.
    if (path.endsWith(QLatin1String(".m4a"))) {
        TagLib::MP4::File f(name.constData());
        basic(t, f.tag());
        const TagLib::String lyr("\xA9lyr", TagLib::String::Latin1);
        if (f.tag() && f.tag()->contains(lyr))
            t.lyrics = q(f.tag()->item(lyr).toStringList().toString("\n"));
    } else if (path.endsWith(QLatin1String(".aiff"))) {
        TagLib::RIFF::AIFF::File f(name.constData());
        basic(t, f.tag());
        t.lyrics = uslt(f.tag());
    } else {
        TagLib::RIFF::WAV::File f(name.constData());
        basic(t, f.ID3v2Tag());
        t.lyrics = uslt(f.ID3v2Tag());
    }
    return t;
}

} // namespace

using AudioExportFlow = ExportFixture;

TEST_F(AudioExportFlow, TheTagsAreReadBackFromEachFormatLyricsIncluded) {
    current(2.0);
    struct Case {
        uint64_t format;
        const char* file;
        const char* title; // the processed name where a conversion applies, else the song's title
    };
    // The fixture's song is a WAV file. M4A and AIFF are conversions and take their title from the
    // destination's name, "Tagged"; WAV to WAV with no other change keeps the song's own title.
    for (const Case& c :
         {Case{0, "Tagged.m4a", "Tagged"}, Case{1, "Tagged.aiff", "Tagged"}, Case{2, "Tagged.wav", "Export Tone"}}) {
        SCOPED_TRACE(c.file);
        const auto model = AudioExportController::make(apc);
        model->setExportFileFormat(c.format);
        const QString destination = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_EQ(runExport(model, destination), 6);
        EXPECT_EQ(model->urlForMetaDataReadyExportFile(), QUrl::fromLocalFile(destination));
        EXPECT_TRUE(model->exportFileSaved());
        // The temporary folder goes before the tags are read, so the destination has to be
        // complete on its own.
        model->cleanupExport();
        const Tags tags = readTags(destination);
        EXPECT_EQ(tags.title, QString::fromLatin1(c.title));
        EXPECT_EQ(tags.album, "Fixtures");
        EXPECT_EQ(tags.artist, "The Testers");
        EXPECT_EQ(tags.lyrics, "La la la\nSecond line");
        EXPECT_TRUE(tags.comment.startsWith(destination + QStringLiteral("\n\n"))) << tags.comment.toStdString();
        EXPECT_TRUE(tags.comment.contains(QStringLiteral("Track Tuned by Vellora."))) << tags.comment.toStdString();
        EXPECT_TRUE(tags.comment.endsWith(QStringLiteral("Twitter: https://twitter.com/corvanetech")));
        // The tolerance allows for AAC, which stores audio in whole blocks, so the decoded length
        // need not be exactly 2 s.
        EXPECT_NEAR(decode(destination, 0).seconds, 2.0, 0.06);
    }
}

TEST_F(AudioExportFlow, AnExistingDestinationIsReplacedWholeAndNothingIsLeftBesideIt) {
    current(2.0);
    const QString folder = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString destination = QDir(folder).filePath(QStringLiteral("Song.wav"));
    ASSERT_TRUE(writeFile(destination, "an older file"));
    const auto model = AudioExportController::make(apc);
    model->setExportFileFormat(2);
    ASSERT_EQ(runExport(model, destination), 6);
    model->urlForMetaDataReadyExportFile();
    EXPECT_TRUE(model->exportFileSaved());
    model->cleanupExport();
    // Hidden files are listed too, so a temporary file with a leading dot beside the destination
    // would also be found.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Song.wav")});
    EXPECT_NE(contents(destination), "an older file");
    EXPECT_NEAR(decode(destination, 0).seconds, 2.0, 0.06);
}

// The file an export renders into is regenerable: it lives in a private folder of the cache folder, never in the
// shared temporary folder, and goes with its folder once the export has been put in place.
TEST_F(AudioExportFlow, TheRenderedFileLivesInTheCacheFolderAndGoesWhenTheExportEnds) {
    current(2.0);
    // Created before TMPDIR is changed, so the folder is not inside itself. It starts empty, and
    // anything the export put into the shared temporary folder would show up in it.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", shared.path().toLocal8Bit());
    // Restores the variable even when an ASSERT leaves the test early. A null value means it was
    // not set before, which differs from set but empty. The guard is declared after the folder and
    // so runs first, before the folder is deleted.
    const auto restoreTmp = qScopeGuard([&] {
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    });
    const QString destination = dir.filePath(QStringLiteral("Cached.wav"));
    const auto model = AudioExportController::make(apc);
    model->setExportFileFormat(2);
    ASSERT_EQ(runExport(model, destination), 6);
    // Has to be read between the render and the cleanup, while the rendered file still exists.
    const QString rendered = player()->exportFileURL().toLocalFile();
    // Both sides of the comparison below are canonical paths, so a symbolic link on the way to the
    // cache does not make them differ. canonicalPath() is empty for a folder that does not exist.
    const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).canonicalPath();
    ASSERT_FALSE(cache.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(rendered)) << rendered.toStdString();
    const QString folder = QFileInfo(rendered).dir().canonicalPath();
    EXPECT_EQ(QFileInfo(folder).dir().canonicalPath(), cache) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("vellora-export-"))) << folder.toStdString();
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup |
                                                 QFile::WriteGroup),
              QFile::Permissions{})
        << "others can reach the rendering";
    EXPECT_TRUE(QDir(shared.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString();

    model->urlForMetaDataReadyExportFile();
    EXPECT_TRUE(model->exportFileSaved());
    model->cleanupExport();
    EXPECT_FALSE(QFileInfo::exists(rendered));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the export's private folder is left";
    // Looks for the name pattern as well as the one known folder, so a second folder made by the
    // same export would be noticed.
    EXPECT_TRUE(QDir(cache).entryList({QStringLiteral("vellora-export-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(shared.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString();
    EXPECT_NEAR(decode(destination, 0).seconds, 2.0, 0.06);
}

TEST_F(AudioExportFlow, AFailingWriteKeepsTheOldFileAndSaysSo) {
    current(2.0);
    const QString destination = dir.filePath(QStringLiteral("Kept.m4a"));
    ASSERT_TRUE(writeFile(destination, "the user's file"));
    const auto model = AudioExportController::make(apc);
    ASSERT_EQ(runExport(model, destination), 6);
    // The rendered file is gone before it could be put in place.
    ASSERT_TRUE(QFile::remove(player()->exportFileURL().toLocalFile()));
    // The destination's URL is returned even though nothing was written; exportFileSaved() is what
    // tells the caller whether the file is there.
    EXPECT_EQ(model->urlForMetaDataReadyExportFile(), QUrl::fromLocalFile(destination));
    EXPECT_FALSE(model->exportFileSaved());
    EXPECT_EQ(contents(destination), "the user's file");
    appkit::Alert* alert = PRPAlertView::lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->messageText(), "File Save Failed");
    EXPECT_EQ(alert->informativeText(), "Could not copy the export file. Please try again.");
    // The alert would otherwise stay open after this test.
    alert->close();
    model->cleanupExport();
}

// A 30 s song at −20 % with a loop from 5 s to 15 s and a −6 dB bell on its tone: 12.5 s of the tone at half its
// level (within a decibel), written as WAV.
TEST_F(AudioExportFlow, ASlowedLoopWithAnEqualizerFilterHasTheLengthAndLevelOfItsSettings) {
    current(30.0);
    apc->setLoopPositionA(5.0);
    apc->setLoopPositionB(15.0);
    apc->setLoopEnabled(true);
    apc->setTempoChange(-20);
    // The bell sits at 440 Hz, the frequency of the song's tone, so its full -6 dB acts on the
    // level measured below.
    const auto eq = apc->mediaEqController();
    eq->setEqualizerBypassed(false);
    eq->equalizerFilterAdd(0, 440.0, -6.0);
    // The settings reach the playback controller and the equalizer in their own time; the model
    // must not be made before the last one is in.
    until([&] {
        return apc->loopEnabled() && apc->loopPositionB() == 15.0 && apc->tempoChange() == -20 &&
               !eq->equalizerBypassed() && eq->equalizerFilters().size() == 1;
    });
    const auto model = AudioExportController::make(apc);
    model->setExportFileFormat(2);
    // The mask leaves out other bits, such as 0x1 for a conversion. What is checked is that tempo,
    // loop and equalizer are each counted as a process.
    EXPECT_EQ(model->exportProcesses() & (0x2u | 0x10u | 0x20u), 0x2u | 0x10u | 0x20u);
    EXPECT_TRUE(model->exportSettingsString().endsWith(QStringLiteral(" | EQ")))
        << model->exportSettingsString().toStdString();
    const QString destination = dir.filePath(QStringLiteral("Loop.wav"));
    ASSERT_EQ(runExport(model, destination), 6);
    model->urlForMetaDataReadyExportFile();
    model->cleanupExport();
    const Decoded d = decode(destination);
    // The loop has 10 s of song, and at 80 % of the speed it lasts 10 / 0.8 = 12.5 s.
    EXPECT_NEAR(d.seconds, 12.5, 0.1);
    // A sine with a peak of 0.5 has an RMS of 0.354; -6 dB multiplies it by 0.501, which gives
    // about 0.177.
    const double expected = 0.5 / std::sqrt(2.0) * std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(20 * std::log10(d.rms / expected), 0.0, 1.0) << d.rms;
}

namespace {
// The playback controller is set before anything else. The tests then ask for view() before they
// use the export controller or start an export.
std::shared_ptr<MacExportSavePanelAccessoryViewController>
accessoryFor(const std::shared_ptr<AudioPlaybackController>& apc) {
    auto accessory = MacAudioBaseViewController::make<MacExportSavePanelAccessoryViewController>();
    accessory->setAudioPlaybackController(apc);
    return accessory;
}
} // namespace

TEST_F(AudioExportFlow, TheAccessoryKeepsThePanelsFileTypeInStepWithTheFormat) {
    current();
    const auto accessory = accessoryFor(apc);
    QFileDialog panel;
    // Qt's own dialog is used, so the suffix and the filters can be read from the widget without a
    // system panel.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    accessory->setSavePanel(&panel);
    ASSERT_TRUE(accessory->view());
    // One format appears in two forms: the type identifier the accessory reports and the plain
    // suffix the dialog appends to a name without one. Both must change together when the format
    // does.
    EXPECT_EQ(accessory->savePanelAllowedFileTypes(), QStringList{QStringLiteral("com.apple.m4a-audio")});
    EXPECT_EQ(panel.defaultSuffix(), "m4a");
    EXPECT_EQ(accessory->exportController()->exportAudioViaType(), 4);
    accessory->setVelloraExportFileFormat(2);
    EXPECT_EQ(accessory->savePanelAllowedFileTypes(), QStringList{QStringLiteral("wav")});
    EXPECT_EQ(panel.defaultSuffix(), "wav");
    EXPECT_EQ(panel.nameFilters(), QStringList{QStringLiteral("WAV audio (*.wav)")});
    accessory->setVelloraExportFileFormat(0);
    EXPECT_EQ(accessory->savePanelAllowedFileTypes(), QStringList{QStringLiteral("com.apple.m4a-audio")});
    // The controls are found by object name, so renaming one breaks this loop. Each needs an
    // accessible name for screen readers.
    for (const char* name : {"velloraExportFileFormat", "exportBitRate", "exportLoop", "exportOriginalFile",
                             "exportSettingsString", "exportHelpString"}) {
        QWidget* control = accessory->view()->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(control) << name;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
    }
}

TEST_F(AudioExportFlow, CancellingARenderWritesNothingAndEndsTheSheet) {
    // At -20 % the 30 s song renders to 37.5 s of audio, long enough for the test to catch the
    // render while it is running.
    current(30.0);
    apc->setTempoChange(-20);
    until([&] { return apc->tempoChange() == -20; });
    const QString destination = dir.filePath(QStringLiteral("Cancelled.m4a"));
    // Shows whether the accessory lives on once the test's own pointer has gone out of scope, as
    // it does when the save panel closes.
    std::weak_ptr<MacExportSavePanelAccessoryViewController> weak;
    QString temporary;
    QStringList texts;
    const auto kvos = CVNKVOManager::kvoManager();
    const auto recorder = std::make_shared<platform::Object>();
    {
        const auto accessory = accessoryFor(apc);
        weak = accessory;
        ASSERT_TRUE(accessory->view());
        // The callback writes into the local list by reference, so the observers are removed again
        // before the test ends.
        kvos->addKvoWithObject(accessory->exportController(), recorder, QStringLiteral("percentDoneText"), 0,
                               [&texts](const platform::ObjectPtr&, const QString&, const platform::ObjectPtr& model,
                                        const platform::KeyValueChange&) {
                                   texts.append(model->valueForKey(QStringLiteral("percentDoneText")).toString());
                               });
        accessory->exportToURL(QUrl::fromLocalFile(destination));
        ASSERT_TRUE(accessory->progressPanel());
        EXPECT_TRUE(accessory->progressPanel()->isVisible());
        // Noted while the export runs, to check afterwards that the partial file has been deleted.
        temporary = player()->exportFileURL().toLocalFile();
        // Status 2 means the render is under way; a click before that would test a different case.
        until([&] { return accessory->exportController()->exportStatus() == 2; });
    }
    // The sheet holds the accessory while it is up.
    const auto accessory = weak.lock();
    ASSERT_TRUE(accessory);
    ASSERT_TRUE(accessory->cancelButton());
    accessory->cancelButton()->click();
    // The click just asks for the cancellation; the export ends some main-loop turns later.
    until([&] { return !accessory->exporting(); });
    EXPECT_TRUE(texts.contains(QStringLiteral("Cancelled"))) << texts.join(QLatin1Char(',')).toStdString();
    kvos->removeAllKvos();
    EXPECT_FALSE(accessory->progressPanel());
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_FALSE(QFile::exists(temporary));
    // The player goes back to idle on its own, ready for another export.
    until([&] { return player()->exportStatus() == 0; });
}

TEST_F(AudioExportFlow, TwoExportsInARowUseTwoAccessoriesAndTheSecondLeavesTheFirstFile) {
    current(2.0);
    const QString first = dir.filePath(QStringLiteral("First.m4a"));
    const QString second = dir.filePath(QStringLiteral("Second.wav"));
    // A weak pointer, so that watching the first model does not keep it alive.
    std::weak_ptr<AudioExportController> firstModel;
    {
        const auto accessory = accessoryFor(apc);
        ASSERT_TRUE(accessory->view());
        firstModel = accessory->exportController();
        accessory->exportToURL(QUrl::fromLocalFile(first));
        until([&] { return !accessory->exporting(); });
    }
    // The second export waits until the first model is gone and the player is idle, since both
    // exports use the same player.
    until([&] { return firstModel.expired() && player()->exportStatus() == 0; });
    ASSERT_TRUE(QFile::exists(first));
    // Kept byte for byte, because a second export that rewrote the first file could leave its
    // length and tags the same.
    const QByteArray firstBytes = contents(first);
    const auto accessory = accessoryFor(apc);
    ASSERT_TRUE(accessory->view());
    accessory->setVelloraExportFileFormat(2);
    accessory->exportToURL(QUrl::fromLocalFile(second));
    until([&] { return !accessory->exporting(); });
    EXPECT_TRUE(accessory->exportController()->exportFileSaved());
    EXPECT_NEAR(decode(second, 0).seconds, 2.0, 0.06);
    EXPECT_EQ(contents(first), firstBytes);
    EXPECT_EQ(readTags(first).title, "First");
}

TEST(TLMetaDataFiles, AFileThatIsNotAudioOfItsKindGivesAnErrorAndNoTags) {
    QTemporaryDir dir;
    for (const char* name : {"Broken.m4a", "Broken.aiff", "Broken.wav"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeFile(path, QByteArray(4096, 'x')));
        // canInitWithURL() accepts these files although their content is not audio: it goes by the
        // suffix and by whether the file exists. The content is judged by initWithURL(), which
        // must leave the file untouched when it fails.
        EXPECT_TRUE(TLMetaData::canInitWithURL(QUrl::fromLocalFile(path))) << name;
        platform::Error error;
        EXPECT_FALSE(TLMetaData::initWithURL(QUrl::fromLocalFile(path), false, &error)) << name;
        EXPECT_EQ(error.domain, "TLMetaData") << name;
        EXPECT_EQ(contents(path), QByteArray(4096, 'x')) << name;
    }
    // One file has a suffix that is not supported and neither of the two exists.
    EXPECT_FALSE(TLMetaData::canInitWithURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Notes.txt")))));
    EXPECT_FALSE(TLMetaData::canInitWithURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Missing.m4a")))));
}

// A quit during a render stops it at once: the will-terminate notification finds no sheet left, no partial file,
// and the file already at the destination as it was.
TEST_F(AudioExportFlow, AQuitDuringARenderCancelsItAndLeavesTheDestinationAsItWas) {
    current(30.0);
    apc->setTempoChange(-20);
    until([&] { return apc->tempoChange() == -20; });
    const QString destination = dir.filePath(QStringLiteral("Kept.m4a"));
    {
        // The block closes the file, and so writes it out, before the export starts.
        QFile old(destination);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old export");
    }
    const auto accessory = accessoryFor(apc);
    ASSERT_TRUE(accessory->view());
    accessory->exportToURL(QUrl::fromLocalFile(destination));
    const QString temporary = player()->exportFileURL().toLocalFile();
    ASSERT_FALSE(temporary.isEmpty());
    until([&] { return accessory->exportController()->exportStatus() == 2; });
    // A QPointer turns null when the dialog is deleted, so the check below holds whether the sheet
    // was hidden or destroyed.
    const QPointer<QDialog> panel = accessory->progressPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    // The hidden marker names the process that owns the folder. Without it, a folder left by a
    // killed process would not be removed at a later start.
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(temporary).dir().filePath(QStringLiteral(".vellora-export-owner"))))
        << "the folder does not say whose it is";

    // Observers run inside post(), and nothing waits afterwards: the cancellation has to be
    // finished by the time the call returns, as the process would end next.
    platform::NotificationCenter::defaultCenter().post(CVNApplicationExitState::kApplicationWillTerminateNotification);
    EXPECT_FALSE(accessory->exporting());
    EXPECT_TRUE(!panel || !panel->isVisible()) << "the sheet would refuse the quit's close";
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(temporary).path())) << "the export's private folder is left";
    EXPECT_EQ(contents(destination), QByteArray("the old export"));
    EXPECT_EQ(player()->exportStatus(), 0);
}

// The user's quit during a render asks first: Keep Exporting leaves the render running, Cancel Export and Quit lets
// the quit go on (whose will-terminate notification then stops the render); an export that has ended asks nothing.
TEST_F(AudioExportFlow, TheUsersQuitDuringARenderAsksWhetherToCancelIt) {
    current(30.0);
    apc->setTempoChange(-20);
    until([&] { return apc->tempoChange() == -20; });
    const QString destination = dir.filePath(QStringLiteral("Asked.m4a"));
    const auto accessory = accessoryFor(apc);
    ASSERT_TRUE(accessory->view());
    accessory->exportToURL(QUrl::fromLocalFile(destination));
    until([&] { return accessory->exportController()->exportStatus() == 2; });
    // The quit is a counter here, so the test can see whether an answer let it go on without
    // ending the process.
    int quits = 0;
    auto quit = [&] { ++quits; };
    // Fetched anew each time, as each question may be a different alert. The cast gives null when
    // no question is open.
    auto question = [&]() -> appkit::Alert* { return qobject_cast<appkit::Alert*>(accessory->quitQuestion()); };

    // A true result means that a question was put and the quit has to wait for its answer.
    ASSERT_TRUE(appkit::ModalEnding::askBeforeQuit(quit));
    ASSERT_TRUE(question() && question()->isVisible());
    EXPECT_TRUE(question()->messageText().contains(QStringLiteral("Asked.m4a")))
        << question()->messageText().toStdString();
    QStringList titles;
    for (const QPushButton* button : question()->buttons())
        titles << button->text();
    // The order matters: the first button is the one Return presses, and it is the one that
    // cancels the export.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Cancel Export and Quit"), QStringLiteral("Keep Exporting")}));
    question()->endWithReturnCode(question()->cancelReturnCode()); // Escape
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(accessory->exporting());
    // Status 2 means the render is still running, so asking did not interrupt it.
    EXPECT_EQ(player()->exportStatus(), 2) << "keeping the export stopped it";

    ASSERT_TRUE(appkit::ModalEnding::askBeforeQuit(quit));
    ASSERT_TRUE(question() && question()->isVisible());
    question()->endWithReturnCode(appkit::Alert::kFirstButtonReturn); // Return
    // The answer calls the quit once. As this quit is just a counter, the test posts the
    // will-terminate notification itself, and that stops the render.
    EXPECT_EQ(quits, 1);
    platform::NotificationCenter::defaultCenter().post(CVNApplicationExitState::kApplicationWillTerminateNotification);
    EXPECT_FALSE(accessory->exporting());
    EXPECT_EQ(player()->exportStatus(), 0);
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_FALSE(appkit::ModalEnding::askBeforeQuit(quit)) << "an ended export still asks";
}

// Without a song there is nothing to render: the export opens no sheet that would wait for ever.
TEST_F(AudioExportFlow, WithoutASongNoExportStarts) {
    make();
    const auto accessory = accessoryFor(apc);
    ASSERT_TRUE(accessory->view());
    // Nothing is waited for afterwards: the refusal has to be complete when exportToURL() returns.
    accessory->exportToURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Nothing.m4a"))));
    EXPECT_FALSE(accessory->exporting());
    EXPECT_FALSE(accessory->progressPanel());
    EXPECT_EQ(player()->exportStatus(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Nothing.m4a"))));
}

// The song the player had goes (deleted, say) and an export is asked for all the same: the engine leaves the skip
// flag off, so the export applies nothing, and the player fails it at once rather than wait at 0 %.
TEST_F(AudioExportFlow, AfterTheSongHasGoneTheExportSkipsNothingAndFailsAtOnce) {
    current(10.0);
    player()->setExportFileSkipParts(true); // as an export of a section left it
    apc->setCurrentItemLocalData(nullptr);
    // The model is made once the controller has let go of the song; earlier it would still
    // describe the old one.
    until([&] { return !apc->currentItemLocalData(); });
    const auto model = AudioExportController::make(apc);
    model->initializeExport();
    // The flag set above is cleared some time after initializeExport(), so the test waits for it.
    // If it stayed on, the summary would name a skip for a song that is gone.
    until([&] { return !player()->exportFileSkipParts(); });
    EXPECT_FALSE(model->exportSettingsString().contains(QStringLiteral("Skip")))
        << model->exportSettingsString().toStdString();
    // Status 5 is the one shown as "Failed". The destination must not be created, and the cleanup
    // brings the player back to 0.
    EXPECT_EQ(runExport(model, dir.filePath(QStringLiteral("Gone.m4a"))), 5);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Gone.m4a"))));
    model->cleanupExport();
    EXPECT_EQ(player()->exportStatus(), 0);
}

// A killed export leaves its private folder with a partial file; the next start removes exactly the folders of
// processes that have ended.
TEST(ExportLeftoversAtStart, OnlyTheFoldersOfEndedProcessesGo) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // A process that has ended and been waited for stands for a killed run.
    const pid_t child = ::fork();
    // _exit() ends the child without running exit handlers or flushing buffers copied from the
    // test process, which exit() would do a second time.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child stays in the process table and would still look alive
    // to a check by process id.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const qint64 endedPid = child;
    struct Folder {
        const char* name;
        std::optional<qint64> owner; // none: unmarked
        bool stays;
    };
    // Each row changes one condition. A folder goes when its name has the prefix and its marked
    // owner has ended; a live owner, a missing marker or another name each keep it, the last even
    // though the owner has ended.
    const Folder folders[] = {
        {"vellora-export-killed", endedPid, false},
        {"vellora-export-running", QCoreApplication::applicationPid(), true},
        {"vellora-export-unmarked", std::nullopt, true},
        {"someone-else", endedPid, true},
    };
    for (const Folder& f : folders) {
        const QString path = temporary.filePath(QString::fromLatin1(f.name));
        ASSERT_TRUE(QDir().mkpath(path));
        QFile partial(QDir(path).filePath(QStringLiteral("exportTmpFile.m4a")));
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write("partial");
        partial.close();
        // The marker holds the process id as decimal text. An unmarked folder gets none, so
        // nothing shows who owns it.
        if (f.owner) {
            QFile owner(QDir(path).filePath(QStringLiteral(".vellora-export-owner")));
            ASSERT_TRUE(owner.open(QIODevice::WriteOnly));
            owner.write(QByteArray::number(*f.owner));
        }
    }
    // The result is the number of folders removed, here the killed one. It goes although it still
    // holds a partial file.
    EXPECT_EQ(ExportLeftovers::removeAbandonedFolders(temporary.path()), 1);
    for (const Folder& f : folders)
        EXPECT_EQ(QFileInfo::exists(temporary.filePath(QString::fromLatin1(f.name))), f.stays) << f.name;
}

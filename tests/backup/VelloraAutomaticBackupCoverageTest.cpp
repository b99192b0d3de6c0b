// Whether the newest backup holds the store as it is, kept across runs in the defaults and forgotten, on disk, by the
// first save that changes what a backup compares (a song opened again changes nothing there).
#include "backup/VelloraAutomaticBackupCoverage.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary folder, and the defaults file in it is all that passes from one
// run to the next. A run is a block that opens a UserDefaults on that path and builds a coverage
// object over it; closing the block ends the run. `dir` has to stay declared ahead of
// `defaultsPath`, whose initializer uses it.
struct CoverageRun : ::testing::Test {
    QTemporaryDir dir;
    QString defaultsPath = dir.filePath(QStringLiteral("defaults.ini"));

    // A save notification as a context posts it, with `changed` objects among the updated ones.
    static void postSave(int changed) {
        // The objects are blank, so the notification says that something was updated without
        // saying what. The first test expects that to count as a change.
        QVariantList updated;
        for (int i = 0; i < changed; ++i)
            updated.append(QVariant::fromValue(platform::ObjectPtr(std::make_shared<platform::Object>())));
        // The tests check the coverage right after this call, so they rely on observers having run
        // before post returns.
        platform::NotificationCenter::defaultCenter().post(platform::ManagedObjectContextWillSaveNotification, {},
                                                           {{platform::InsertedObjectsKey, QVariantList{}},
                                                            {platform::UpdatedObjectsKey, updated},
                                                            {platform::DeletedObjectsKey, QVariantList{}}});
    }
    // What another run reads from the file.
    QString keptOnDisk() const {
        // A second instance on the same path is read, not the run's own defaults, which may still
        // be open at that moment.
        platform::UserDefaults next(defaultsPath);
        return next.stringForKey(VelloraAutomaticBackupCoverage::kCoveringBackupKey);
    }
};

const QString kKey = QStringLiteral("acb_000473385600.25_studio.vlcfgdata");

} // namespace

TEST_F(CoverageRun, TheBackupFoundOrWrittenCoversTheNextRunsUntilASaveChangesTheStore) {
    {
        // The coverage works on this object, so the defaults are declared first and destroyed
        // last.
        platform::UserDefaults defaults(defaultsPath);
        VelloraAutomaticBackupCoverage coverage(defaults);
        EXPECT_FALSE(coverage.covers(kKey)) << "nothing known yet";
        coverage.noteCoveredBy(kKey);
        EXPECT_TRUE(coverage.covers(kKey));
        EXPECT_FALSE(coverage.covers(QStringLiteral("acb_000473385700.25_studio.vlcfgdata"))) << "a newer backup";
        // The empty key is what newestBackupIn gives for a folder without backups, so it must not
        // count as covered even while another key is noted.
        EXPECT_FALSE(coverage.covers({}));
        postSave(0);
        EXPECT_TRUE(coverage.covers(kKey)) << "a save that wrote nothing changes nothing";
    }
    EXPECT_EQ(keptOnDisk(), kKey);
    {
        // The next run: still covered, until its first changing save.
        platform::UserDefaults defaults(defaultsPath);
        VelloraAutomaticBackupCoverage coverage(defaults);
        EXPECT_TRUE(coverage.covers(kKey));
        postSave(2);
        EXPECT_FALSE(coverage.covers(kKey));
        EXPECT_TRUE(coverage.storeChanged());
        // On disk at once: a run that ended here, without its quit, leaves nothing standing over the change.
        EXPECT_TRUE(keptOnDisk().isEmpty());
        coverage.noteCoveredBy(kKey);
        EXPECT_TRUE(coverage.covers(kKey)) << "a backup taken after the change holds it again";
        // Noting an empty key withdraws the coverage, and the check after the block shows that the
        // file forgets it too.
        coverage.noteCoveredBy({});
        EXPECT_FALSE(coverage.covers(kKey));
    }
    EXPECT_TRUE(keptOnDisk().isEmpty());
}

// The number in the name decides, across both prefixes and both hosts: 473385650.00 beats
// 473385620.00 and 473385600.25. The file with the highest number, 473399999.00, is passed over
// because its name goes on after the extension.
TEST_F(CoverageRun, TheNewestBackupIsTheOneWhoseNameCarriesTheLatestTime) {
    const QString folder = dir.filePath(QStringLiteral("Config Export"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(VelloraAutomaticBackupCoverage::newestBackupIn(folder).isEmpty());
    EXPECT_TRUE(VelloraAutomaticBackupCoverage::newestBackupIn({}).isEmpty());
    for (const char* name :
         {"acb_000473385600.25_studio.vlcfgdata", "ucb_000473385650.00_studio.vlcfgdata",
          "acb_000473385620.00_laptop.vlcfgdata", "acb_000473399999.00_studio.vlcfgdata.part", "notes.txt"}) {
        // The files stay empty and the winner is not the last one created, so neither contents nor
        // order of creation picks it.
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(VelloraAutomaticBackupCoverage::newestBackupIn(folder),
              QStringLiteral("ucb_000473385650.00_studio.vlcfgdata"));
}

// Here real saves of a context drive the coverage in place of postSave, so it can tell which
// attributes of which record changed.
TEST_F(CoverageRun, ASongOpenedAgainChangesNothingABackupComparesAndAnythingElseDoes) {
    using namespace platform;
    auto model = ManagedObjectModel::create(QStringLiteral("Coverage 1"));
    auto& song = model->addEntity(QStringLiteral("CVNMediaItemLocalData"));
    song.addAttribute(QStringLiteral("title"), AttributeType::String);
    song.addAttribute(QStringLiteral("importStatusNumber"), AttributeType::Integer32).setDefaultValue(0);
    song.addAttribute(QStringLiteral("lastAccessedDate"), AttributeType::Date);
    auto& mark = model->addEntity(QStringLiteral("CVNAudioMark"));
    mark.addAttribute(QStringLiteral("time"), AttributeType::Double).setDefaultValue(0.0);
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    ASSERT_TRUE(coordinator->addPersistentStore(dir.filePath(QStringLiteral("Library.sqlite")), {}));
    auto context = ManagedObjectContext::create();
    context->setPersistentStoreCoordinator(coordinator);
    auto record = context->insertNewObject(QStringLiteral("CVNMediaItemLocalData"));
    record->setValueForKey(QStringLiteral("Blue"), QStringLiteral("title"));
    auto other = context->insertNewObject(QStringLiteral("CVNAudioMark"));
    // Saved before the coverage exists, so that the later edits of these two records are updates
    // and not inserts.
    ASSERT_TRUE(context->save());

    platform::UserDefaults defaults(defaultsPath);
    VelloraAutomaticBackupCoverage coverage(defaults);
    struct Case {
        const char* what;
        std::function<void()> change;
        bool counts;
    };
    // The cases share one context and run in order: the title goes from Blue to Green to Red and
    // the status from 7 to 4, so each step is a real change. The deletion comes last because an
    // earlier case still edits `other`.
    const Case cases[] = {
        {"opened again: status and date",
         [&] {
             record->setValueForKey(7, QStringLiteral("importStatusNumber"));
             record->setValueForKey(QDateTime::currentDateTimeUtc(), QStringLiteral("lastAccessedDate"));
         },
         false},
        {"a title", [&] { record->setValueForKey(QStringLiteral("Green"), QStringLiteral("title")); }, true},
        {"a title beside the status",
         [&] {
             record->setValueForKey(4, QStringLiteral("importStatusNumber"));
             record->setValueForKey(QStringLiteral("Red"), QStringLiteral("title"));
         },
         true},
        {"another record", [&] { other->setValueForKey(2.5, QStringLiteral("time")); }, true},
        {"a new record", [&] { context->insertNewObject(QStringLiteral("CVNAudioMark")); }, true},
        {"a deleted record", [&] { context->deleteObject(other); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that counts drops the key, so it is noted afresh each time; otherwise the next
        // case would start uncovered and prove nothing.
        coverage.noteCoveredBy(kKey);
        c.change();
        ASSERT_TRUE(context->save());
        EXPECT_EQ(coverage.covers(kKey), !c.counts);
        // The file must agree with the object: the key is gone after a change that counts and
        // still there after the status and date alone.
        EXPECT_EQ(keptOnDisk().isEmpty(), c.counts);
    }
}

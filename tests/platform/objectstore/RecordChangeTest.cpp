// What makes a saved record changed: a value set without notice that the record holds already, or that is kept
// only in memory, is nothing to save; a notifying set or a new stored value is.
#include "StoreFixture.h"

using namespace platform;

namespace {
using RecordChanges = StoreFixture;

struct ChangeCase {
    const char* what;
    const char* key;
    QVariant value;
    bool primitive; // set without notice, as a record does while it is read
    bool changes;
};
} // namespace

TEST_F(RecordChanges, OnlyNewStoredValuesOrNotifyingSetsMakeASavedRecordChanged) {
    const ChangeCase cases[] = {
        {"the same stored value, without notice", "title", QStringLiteral("Blue"), true, false},
        {"the same number, without notice", "tempo", 96.5, true, false},
        {"a transient value, without notice", "scratch", QStringLiteral("worked out"), true, false},
        {"a new stored value, without notice", "title", QStringLiteral("Green"), true, true},
        {"a new number, without notice", "tempo", 97.0, true, true},
        {"the same stored value, notifying", "title", QStringLiteral("Blue"), false, true},
        {"a transient value, notifying", "scratch", QStringLiteral("typed"), false, true},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        insertSong(QStringLiteral("Blue"), {{QStringLiteral("tempo"), 96.5}});
        save();
        reopen();
        const auto songs = fetch(QStringLiteral("Song"));
        ASSERT_EQ(songs.size(), 1);
        const auto& song = songs.front();
        ASSERT_FALSE(context->hasChanges());
        if (c.primitive)
            song->setPrimitiveValueForKey(c.value, QString::fromLatin1(c.key));
        else
            song->setValueForKey(c.value, QString::fromLatin1(c.key));
        EXPECT_EQ(context->hasChanges(), c.changes);
        EXPECT_EQ(context->updatedObjects().size(), c.changes ? 1 : 0);
        // Whatever was set is read back in this context either way.
        EXPECT_EQ(song->primitiveValueForKey(QString::fromLatin1(c.key)), c.value);
        context->deleteObject(song);
        save();
    }
}

TEST_F(RecordChanges, ARecordReadAgainAndAgainIsSavedOnlyWhenItsValuesChange) {
    insertSong(QStringLiteral("Blue"));
    save();
    int saves = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(ManagedObjectContextDidSaveNotification, {},
                                                                 [&](const Notification&) { ++saves; });
    for (int run = 0; run < 3; ++run) {
        reopen();
        // What a record works out as it is read: the value it holds, and one kept in memory.
        for (const auto& song : fetch(QStringLiteral("Song"))) {
            song->setPrimitiveValueForKey(song->primitiveValueForKey(QStringLiteral("title")), QStringLiteral("title"));
            song->setPrimitiveValueForKey(QStringLiteral("shown"), QStringLiteral("scratch"));
        }
        EXPECT_FALSE(context->hasChanges()) << "run " << run;
        save();
    }
    EXPECT_EQ(saves, 0) << "nothing was written";
}

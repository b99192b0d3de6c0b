#include "StoreFixture.h"

#include "platform/objectstore/PersistentStore.h"

using namespace platform;

using ObjectStoreColumns = StoreFixture;

// Reading a few columns of every row gives each row's key and those values as a fetch would read them, in key
// order, nil for a stored null, a transient attribute or an index the entity does not have.
TEST_F(ObjectStoreColumns, EveryRowGivesItsKeyAndTheListedValuesInKeyOrder) {
    const QDateTime added = QDateTime::fromString(QStringLiteral("2023-05-01T10:20:30.250Z"), Qt::ISODateWithMs);
    insertSong(QStringLiteral("one"), {{QStringLiteral("tempo"), 96.5}, {QStringLiteral("added"), added}});
    insertSong(QStringLiteral("two"), {{QStringLiteral("artist"), QVariant()}, {QStringLiteral("rating"), 4}});
    insertSong(QStringLiteral("three"), {{QStringLiteral("scratch"), QStringLiteral("not stored")}});
    save();
    reopen();

    PersistentStore* store = coordinator->persistentStore();
    const EntityDescription& song = *model->entity(QStringLiteral("Song"));
    const auto index = [&](const char* name) { return song.attributeIndex(QString::fromLatin1(name)); };
    // Columns that read as nil sit between stored ones: the values after them must still line up.
    const QVector<int> columns{index("title"), index("scratch"), index("artist"), 99,
                               index("tempo"), index("added"),   index("rating")};
    const QList<qsizetype> nil{1, 3};
    std::vector<std::pair<qint64, QVector<QVariant>>> seen;
    StoreError error;
    ASSERT_TRUE(store->forEachRow(
        song, columns, [&](qint64 pk, const QVector<QVariant>& values) { seen.emplace_back(pk, values); }, &error))
        << error.description().toStdString();

    const auto songs = fetch(QStringLiteral("Song"));
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const qint64 pk = seen[i].first;
        const auto& values = seen[i].second;
        if (i > 0) {
            EXPECT_LT(seen[i - 1].first, pk);
        }
        const auto record = std::find_if(songs.begin(), songs.end(),
                                         [&](const ManagedObjectPtr& s) { return s->objectID().primaryKey() == pk; });
        ASSERT_NE(record, songs.end());
        ASSERT_EQ(values.size(), columns.size());
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (nil.contains(c)) {
                EXPECT_FALSE(values[c].isValid()) << c;
                continue;
            }
            const QString key = song.attributes()[size_t(columns[c])]->name();
            EXPECT_EQ(values[c], (*record)->valueForKey(key)) << key.toStdString();
        }
    }
    EXPECT_EQ(seen[0].second[0].toString(), QStringLiteral("one"));
    EXPECT_EQ(seen[0].second[5].toDateTime(), added);
    EXPECT_FALSE(seen[1].second[2].isValid()) << "a stored null";
}

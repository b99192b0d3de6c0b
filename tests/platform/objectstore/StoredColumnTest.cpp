#include "StoreFixture.h"

#include <QDateTime>
#include <QTimeZone>
#include <sqlite3.h>

using namespace platform;

namespace {

using StoredColumns = StoreFixture;

// typeof() and hex() of one column of one row, read from the file by a connection of its own.
QString storedForm(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    QString out = QStringLiteral("(unread)");
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

} // namespace

// Each kind of value is written as the column SQLite holds for its generic form: a text as UTF-8 (a lone surrogate
// as '?', an empty text as '' and not NULL), bytes as a blob, numbers, truth values and dates as numbers; inserted
// and updated alike, and read back as it was set.
TEST_F(StoredColumns, EveryKindOfValueIsWrittenAsItsGenericFormAndReadsBack) {
    const QDateTime date = QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30, 250), Qt::UTC);
    struct Case {
        const char* name;
        const char* key;
        QVariant value;
        QString stored; // typeof || ':' || hex
        QVariant readBack;
    };
    const Case cases[] = {
        {"ascii text", "artist", QStringLiteral("Verse"), QStringLiteral("text:5665727365"), QStringLiteral("Verse")},
        {"accented text", "artist", QStringLiteral("Caf\u00e9"), QStringLiteral("text:436166C3A9"),
         QStringLiteral("Caf\u00e9")},
        {"text beyond the first plane", "artist", QString::fromUcs4(U"\U0001F3B8 x"),
         QStringLiteral("text:F09F8EB82078"), QString::fromUcs4(U"\U0001F3B8 x")},
        {"text with a lone surrogate", "artist", QStringLiteral("a") + QChar(0xD800),
         QStringLiteral("text:613F"), QStringLiteral("a?")},
        {"empty text", "artist", QString(QLatin1String("")), QStringLiteral("text:"), QString(QLatin1String(""))},
        {"no text", "artist", QVariant(), QStringLiteral("null:"), QVariant()},
        {"bytes", "artwork", QByteArray("\x00\x01\xff", 3), QStringLiteral("blob:0001FF"), QByteArray("\x00\x01\xff", 3)},
        {"empty bytes", "artwork", QByteArray(""), QStringLiteral("blob:"), QByteArray("")},
        {"a number", "tempo", 92.25, QStringLiteral("real:39322E3235"), 92.25},
        {"a whole number", "rating", 4, QStringLiteral("integer:34"), qlonglong(4)},
        {"a date", "added", date, QStringLiteral("real:3733303930373133302E3235"), date},
    };
    for (bool update : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (update ? ", updated" : ", inserted"));
            reopen();
            auto song = insertSong(QStringLiteral("Song"));
            if (!update)
                ASSERT_TRUE(song->setValueForKey(c.value, QString::fromLatin1(c.key)));
            save();
            if (update) {
                ASSERT_TRUE(song->setValueForKey(c.value, QString::fromLatin1(c.key)));
                save();
            }
            const qint64 pk = song->objectID().primaryKey();
            EXPECT_EQ(storedForm(path, QStringLiteral("SELECT typeof(a_%1) || ':' || hex(a_%1) FROM e_Song WHERE pk = %2")
                                           .arg(QString::fromLatin1(c.key))
                                           .arg(pk)),
                      c.stored);
            reopen();
            const auto found = fetch(QStringLiteral("Song"), Predicate::fromFormat(QStringLiteral("title == 'Song'")));
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found.front()->valueForKey(QString::fromLatin1(c.key)), c.readBack);
            for (const auto& s : found)
                context->deleteObject(s);
            save();
        }
    }
}

/*
 * Checks how stored records turn into plain dictionaries and back, how single values are set only
 * when they really change, and how records are copied. In a dictionary a date is a number of
 * seconds since the start of 2001 and binary data is lower-case hexadecimal text; reading in
 * converts both back to what the attribute holds. Transient attributes are left out of
 * dictionaries but do take part in copies, while relationships are not copied. The fixture
 * supplies the context and the helpers that insert songs and marks.
 */
#include "utilities/CVNRecordDictionary.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/objectstore/StoreFixture.h"

#include <QDateTime>
#include <cmath>

using namespace platform;

using RecordDictionary = StoreFixture;

TEST_F(RecordDictionary, AttributesBecomeADictionaryOfPlainValues) {
    // One day and one second after the start of 2001 in UTC: 86400 + 1 gives the 86401 expected in
    // the dictionary.
    const QDateTime added = QDateTime::fromString(QStringLiteral("2001-01-02T00:00:01Z"), Qt::ISODate);
    // The artist is set to null on purpose, since a song inserted without one carries "Unknown",
    // as the copy test shows.
    auto song = insertSong(QString(), {{QStringLiteral("tempo"), 88.5},
                                       {QStringLiteral("added"), added},
                                       {QStringLiteral("artwork"), QByteArray("\x0a\xff", 2)},
                                       {QStringLiteral("scratch"), QStringLiteral("transient")},
                                       {QStringLiteral("artist"), QVariant()}});
    // The rating was not given, yet it appears, because the 0 it holds is a value and not a
    // missing one. The two artwork bytes become the four characters "0aff".
    const QVariantMap plain = attributesAsMutableDictionary(*song);
    EXPECT_EQ(plain, (QVariantMap{{QStringLiteral("tempo"), 88.5},
                                  {QStringLiteral("rating"), qlonglong(0)},
                                  {QStringLiteral("added"), 86401.0},
                                  {QStringLiteral("artwork"), QStringLiteral("0aff")}}))
        << "the empty title, the missing artist and the transient value are left out";
    // With this flag, values that would be left out for being empty appear as explicit nulls.
    // Transient attributes stay out all the same.
    const QVariantMap withNull = attributesAsMutableDictionaryEncodeNull(*song, true);
    EXPECT_TRUE(isNullValue(withNull.value(QStringLiteral("title"))));
    EXPECT_TRUE(isNullValue(withNull.value(QStringLiteral("artist"))));
    EXPECT_FALSE(withNull.contains(QStringLiteral("scratch")));
    // A relationship and an unknown key among the requested names are skipped without failing the
    // call.
    EXPECT_EQ(mutableDictionaryFromAttributes(
                  *song, {QStringLiteral("tempo"), QStringLiteral("marks"), QStringLiteral("nope")}),
              (QVariantMap{{QStringLiteral("tempo"), 88.5}}));

    // Read back: the date's number and the data's text come back as a date and as bytes.
    auto copy = insertSong(QStringLiteral("c"));
    // The last argument decides about attributes the dictionary lacks: false keeps their values,
    // true resets them.
    EXPECT_TRUE(updateAttributesFromDictionary(*copy, plain, false));
    EXPECT_EQ(copy->valueForKey(QStringLiteral("tempo")).toDouble(), 88.5);
    EXPECT_EQ(copy->valueForKey(QStringLiteral("added")).toDateTime(), added);
    EXPECT_EQ(copy->valueForKey(QStringLiteral("artwork")).toByteArray(), QByteArray("\x0a\xff", 2));
    // Only the keys of plain are compared, because the copy also holds its own title, which plain
    // does not have.
    const QVariantMap back = attributesAsMutableDictionary(*copy);
    for (auto it = plain.constBegin(); it != plain.constEnd(); ++it)
        EXPECT_EQ(back.value(it.key()), it.value()) << "round trip of " << it.key().toStdString();
    EXPECT_EQ(copy->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("c")) << "missing keys stay";
    // An empty dictionary lacks every attribute, so together with true it resets the whole record.
    EXPECT_TRUE(updateAttributesFromDictionary(*copy, QVariantMap{}, true));
    EXPECT_EQ(copy->valueForKey(QStringLiteral("title")).toString(), QString()) << "reset to the model default";
    EXPECT_EQ(copy->valueForKey(QStringLiteral("tempo")).toDouble(), 0.0);
    // Anything other than a dictionary is refused with false, whatever the flag says.
    EXPECT_FALSE(updateAttributesFromDictionary(*copy, QVariantList{}, true));
    EXPECT_FALSE(updateAttributes(*copy, {QStringLiteral("tempo")}, QStringLiteral("not a dictionary"), false));
}

TEST_F(RecordDictionary, SafeSetValueSetsOnlyRealChanges) {
    auto song =
        insertSong(QStringLiteral("t"), {{QStringLiteral("rating"), 0}, {QStringLiteral("artist"), QVariant()}});
    struct Case {
        const char* key;
        QVariant value;
        // The expected return value: whether the attribute was actually written.
        bool set;
        QVariant after;
    };
    // The cases share one song and run in order, so each starts from the value the previous one
    // with that key left behind, and moving one changes the meaning of others. The start of 2001
    // is 978307200000 ms after 1970: -0.5 s gives 978307199500, 86401 s gives 978393601000, and
    // 3124137600 s gives 4102444800000. The refused dates after that must leave this last value
    // standing.
    const Case cases[] = {
        {"rating", 0, false, qlonglong(0)}, // equal
        {"rating", 2, true, qlonglong(2)},
        {"rating", nullValue(), true, qlonglong(0)}, // the default, though it equals nothing
        {"rating", nullValue(), true, qlonglong(0)}, // held 0: still a value, so the default is set again
        {"artist", nullValue(), false, QVariant()},  // nothing held, nothing given
        {"artist", QStringLiteral("x"), true, QStringLiteral("x")},
        {"scratch", QStringLiteral("t"), false, QVariant()}, // transient
        {"tempo", QStringLiteral("fast"), false, 0.0},       // refused by the attribute
        {"nope", 1, false, QVariant()},                      // no such key
        // Dates from their dictionary form, seconds since 1 January 2001.
        {"added", -0.5, true, QDateTime::fromMSecsSinceEpoch(978307199500LL, Qt::UTC)},
        {"added", 86401, true, QDateTime::fromMSecsSinceEpoch(978393601000LL, Qt::UTC)},
        {"added", 86401.0, false, QDateTime::fromMSecsSinceEpoch(978393601000LL, Qt::UTC)},      // equal
        {"added", 3124137600.0, true, QDateTime::fromMSecsSinceEpoch(4102444800000LL, Qt::UTC)}, // 2100
        {"added", std::nan(""), false, QDateTime::fromMSecsSinceEpoch(4102444800000LL, Qt::UTC)},
        {"added", 1e300, false, QDateTime::fromMSecsSinceEpoch(4102444800000LL, Qt::UTC)},
        {"added", true, false, QDateTime::fromMSecsSinceEpoch(4102444800000LL, Qt::UTC)},
        {"added", QStringLiteral("2001-01-01"), false, QDateTime::fromMSecsSinceEpoch(4102444800000LL, Qt::UTC)},
        // Data from lower-case or upper-case hexadecimal text; other text is refused.
        {"artwork", QStringLiteral("00ff"), true, QByteArray("\x00\xff", 2)},
        {"artwork", QStringLiteral("00FF"), false, QByteArray("\x00\xff", 2)}, // equal
        {"artwork", QStringLiteral("0g"), false, QByteArray("\x00\xff", 2)},
        {"artwork", QStringLiteral("abc"), false, QByteArray("\x00\xff", 2)},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(safeSetValue(*song, c.value, key), c.set) << c.key;
        // The held value is checked as well as the result, so that a refusal which still altered
        // the attribute would be noticed.
        EXPECT_EQ(song->valueForKey(key), c.after) << c.key;
    }
    auto mark = context->insertNewObject(QStringLiteral("Mark"));
    EXPECT_TRUE(safeSetValue(*mark, QVariant::fromValue(ObjectPtr(song)), QStringLiteral("song")))
        << "a relationship named explicitly";
    // Setting the mark's song also fills the other side of the relationship, so the mark turns up
    // among the song's marks.
    EXPECT_EQ(song->objectsForKey(QStringLiteral("marks")).value(0), mark);
}

TEST_F(RecordDictionary, CopiesTakeEveryAttributeButNoRelationship) {
    auto song = insertSong(QStringLiteral("orig"),
                           {{QStringLiteral("tempo"), 99.0}, {QStringLiteral("scratch"), QStringLiteral("tmp")}});
    // Gives the original a related record, so that the empty list of the copy below means
    // something.
    insertMark(song, 3);
    auto copy = createCopy(song);
    ASSERT_NE(copy, nullptr);
    // The copy is a record of its own, not a second reference to the original.
    EXPECT_NE(copy->objectID(), song->objectID());
    EXPECT_EQ(copy->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("orig"));
    EXPECT_EQ(copy->valueForKey(QStringLiteral("scratch")).toString(), QStringLiteral("tmp"))
        << "transient values copy";
    EXPECT_TRUE(copy->objectsForKey(QStringLiteral("marks")).isEmpty());

    auto mark = context->insertNewObject(QStringLiteral("Mark"));
    mark->setValueForKey(1.0, QStringLiteral("time"));
    auto playlist = context->insertNewObject(QStringLiteral("Playlist"));
    copyAttributesFromObject(*copy, *mark); // nothing in common but nothing breaks
    EXPECT_EQ(copy->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("orig"));
    playlist->setValueForKey(QStringLiteral("p"), QStringLiteral("name"));
    auto other = insertSong(QStringLiteral("other"), {{QStringLiteral("tempo"), 1.0}});
    // Attributes the copy already holds are overwritten: its tempo goes from 99 to 1.
    copyAttributesFromObject(*copy, *other);
    EXPECT_EQ(copy->valueForKey(QStringLiteral("tempo")).toDouble(), 1.0);
    EXPECT_EQ(copy->valueForKey(QStringLiteral("artist")).toString(), QStringLiteral("Unknown"));

    context->deleteObject(song);
    EXPECT_EQ(createCopy(song), nullptr) << "a deleted record is not copied";
}

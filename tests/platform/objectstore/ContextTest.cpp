/*
 * Exercises records end to end through a store fixture: insert, change, save, reopen the file,
 * then read back through fresh records. Most tests follow that path, and reopening matters because
 * it makes the answer come from the file instead of from records still held in memory. Sorting and
 * predicates are checked twice, on stored rows and on unsaved changes, since the two paths must
 * agree. Other tests watch the side channels of a change: observer notifications, save
 * notifications, willSave hooks and the stamps caches rely on. Failed saves and files that cannot
 * be opened are checked by error code, and the test then goes on with the same context to show
 * that nothing was lost.
 */
#include "StoreFixture.h"

#include "platform/foundation/NotificationCenter.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <functional>

using namespace platform;

namespace {

// The upcast matters for what a QVariant holds: value<ObjectPtr>() looks for exactly that type, so
// a variant made from a ManagedObjectPtr would not give the pointer back. Comparisons with
// ObjectPtr values go through here for the same reason.
ObjectPtr asObject(const ManagedObjectPtr& o) { return o; }
// Gives relationship setters and predicate arguments a record in the form they read it in, an
// ObjectPtr inside a variant.
QVariant recordValue(const ManagedObjectPtr& o) { return QVariant::fromValue(asObject(o)); }

// Records the to-many changes it is told about.
class ChangeRecorder : public Object {
public:
    // One notification, copied when it arrives. Both text lists hold the "label" values of the
    // records concerned, and indexes are positions in the ordered relation.
    struct Seen {
        KeyValueChangeKind kind;
        QList<qsizetype> indexes;
        QStringList newTitles;
        QStringList oldTitles;
        bool prior;
    };
    // In order of arrival, which the tests compare as strictly as the contents.
    std::vector<Seen> seen;

    // Reads one key from each record in a change's value list. An invalid variant converts to an
    // empty list, so an insertion, which has no old values, gives no texts. Entries that hold no
    // object are skipped, so the result can be shorter than the list.
    static QStringList values(const QVariant& list, const char* key) {
        QStringList out;
        for (const QVariant& v : list.toList())
            if (auto o = v.value<ObjectPtr>())
                out.append(o->valueForKey(QString::fromLatin1(key)).toString());
        return out;
    }
    // The labels are read here, during the notification, so later edits of a record do not alter
    // what was recorded.
    void observeValueForKeyPath(const QString&, Object*, const KeyValueChange& c, void*) override {
        seen.push_back({c.kind, c.indexes, values(c.newValue, "label"), values(c.oldValue, "label"), c.isPrior});
    }
};

} // namespace

using ObjectStore = StoreFixture;

// Values of each stored kind, a relation in both directions and the identifier have to survive the
// file. The transient attribute must not.
TEST_F(ObjectStore, SavedRecordsComeBackAfterReopeningWithTheirValuesAndIdentifiers) {
    // The 250 milliseconds are there on purpose: a store that kept whole seconds would fail the
    // comparison after reopening.
    const QDateTime added = QDateTime::fromString(QStringLiteral("2023-05-01T10:20:30.250Z"), Qt::ISODateWithMs);
    // The explicit length 3 keeps the artwork whole: it starts with a zero byte, and a QByteArray
    // built from the bare literal would end there and be empty.
    auto song = insertSong(QStringLiteral("Blue in Green"),
                           {{QStringLiteral("tempo"), 62.5},
                            {QStringLiteral("rating"), 5},
                            {QStringLiteral("added"), added},
                            {QStringLiteral("artwork"), QByteArray("\x00\x01\xff", 3)},
                            {QStringLiteral("scratch"), QStringLiteral("not stored")}});
    insertMark(song, 1.5)->setValueForKey(QStringLiteral("intro"), QStringLiteral("label"));
    EXPECT_TRUE(song->isInserted());
    EXPECT_EQ(song->valueForKey(QStringLiteral("artist")).toString(), QStringLiteral("Unknown")) << "awakeFromInsert ran";
    // Taken before the save, to show that a record inserted while a store is attached has its
    // permanent identifier at once and keeps it through the save.
    const ManagedObjectID id = song->objectID();
    EXPECT_FALSE(id.isTemporaryID());
    save();
    EXPECT_FALSE(song->hasChanges());
    EXPECT_EQ(song->objectID(), id);
    // Text is what can be carried over the reopening; the identifier is rebuilt from it and must
    // lead to the same row.
    const QString uri = id.uriRepresentation();

    reopen();
    auto found = context->existingObjectWithID(ManagedObjectID::fromURIRepresentation(uri));
    ASSERT_NE(found, nullptr);
    auto typed = std::dynamic_pointer_cast<TestSong>(found);
    ASSERT_NE(typed, nullptr) << "the entity's factory makes the subclass";
    EXPECT_EQ(typed->title(), QStringLiteral("Blue in Green"));
    // Once, although the record is reached by identifier here: loading it wakes it a single time.
    EXPECT_EQ(typed->awakeFromFetchCount, 1);
    EXPECT_EQ(found->valueForKey(QStringLiteral("tempo")).toDouble(), 62.5);
    EXPECT_EQ(found->valueForKey(QStringLiteral("rating")).toLongLong(), 5);
    EXPECT_EQ(found->valueForKey(QStringLiteral("added")).toDateTime(), added);
    EXPECT_EQ(found->valueForKey(QStringLiteral("artwork")).toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(found->valueForKey(QStringLiteral("scratch")).isValid()) << "transient values are not stored";
    const auto marks = found->objectsForKey(QStringLiteral("marks"));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0]->valueForKey(QStringLiteral("label")).toString(), QStringLiteral("intro"));
    // Going from the song to its mark and back must end at the very same object, not at a second
    // record with equal values.
    EXPECT_EQ(marks[0]->valueForKey(QStringLiteral("song")).value<ObjectPtr>(), asObject(found)) << "one record per row";
    EXPECT_EQ(fetch(QStringLiteral("Song")).front(), found) << "a fetch gives the registered record";
}

// A setter answers false for a value it cannot convert, a key the entity lacks or a record of the
// wrong entity. What converts is stored in the attribute's own type: the integer 7 set as tempo
// reads back as a double.
TEST_F(ObjectStore, SettingValuesConvertsOrRefuses) {
    auto song = insertSong(QStringLiteral("x"));
    EXPECT_TRUE(song->setValueForKey(7, QStringLiteral("tempo")));
    EXPECT_EQ(song->valueForKey(QStringLiteral("tempo")).metaType().id(), QMetaType::Double);
    EXPECT_FALSE(song->setValueForKey(QStringLiteral("fast"), QStringLiteral("tempo")));
    EXPECT_FALSE(song->setValueForKey(12.0, QStringLiteral("added")));
    EXPECT_FALSE(song->setValueForKey(1, QStringLiteral("noSuchKey")));
    auto playlist = context->insertNewObject(QStringLiteral("Playlist"));
    EXPECT_FALSE(song->setValueForKey(QVariantList{recordValue(playlist)}, QStringLiteral("marks"))) << "wrong entity";
    // An explicit null is accepted and clears the attribute; reading it gives an invalid variant,
    // not a null object. The artist held "Unknown" from awakeFromInsert until then.
    EXPECT_TRUE(song->setValueForKey(nullValue(), QStringLiteral("artist")));
    EXPECT_FALSE(song->valueForKey(QStringLiteral("artist")).isValid());
}

// A predicate with its arguments and the titles it must match. The titles may be listed in any
// order, since they are sorted before the comparison.
struct FetchCase {
    const char* format;
    QVariantList args;
    QStringList expected;
    // Compared with the complete flag of the store's translation. False means that the SQL alone
    // does not settle the match and the records must be evaluated in memory as well.
    bool inSql = true; // SQL alone decides
};

// Four songs are laid out so that each operator separates them: accents and case in the titles, a
// null artist, and marks and a playlist on one song each. Each predicate runs against the stored
// rows and again when all four records have pending changes, and must give the same titles both
// times.
TEST_F(ObjectStore, PredicatesMatchTheSameRowsInSqlAndInMemory) {
    // Has the quote and the statement end that would break out of a text literal pasted into SQL.
    // It also serves as an ordinary title to be found by equality and by CONTAINS.
    const QString injection = QStringLiteral("Robert'); DROP TABLE \"e_Song\";--");
    auto cafe = insertSong(QStringLiteral("Café del Mar"), {{QStringLiteral("artist"), QStringLiteral("Énigma")},
                                                            {QStringLiteral("tempo"), 120.0},
                                                            {QStringLiteral("rating"), 5}});
    insertSong(QStringLiteral("cafe society"), {{QStringLiteral("artist"), QStringLiteral("Blue")},
                                                {QStringLiteral("tempo"), 90.5},
                                                {QStringLiteral("rating"), 3}});
    // The null has to be set explicitly, because awakeFromInsert would otherwise leave "Unknown"
    // and nothing would match artist == nil.
    insertSong(injection, {{QStringLiteral("artist"), QVariant()}});
    auto zebra = insertSong(QStringLiteral("Zebra"), {{QStringLiteral("artist"), QStringLiteral("abc")},
                                                      {QStringLiteral("tempo"), 150.0},
                                                      {QStringLiteral("rating"), 4}});
    // The times 5 and 12 lie on both sides of 10, so ANY marks.time > 10 holds through the second
    // mark alone, while ALL marks.time > 1 needs both.
    insertMark(zebra, 5);
    insertMark(zebra, 12);
    auto list = context->insertNewObject(QStringLiteral("Playlist"));
    list->setValueForKey(QStringLiteral("Evening"), QStringLiteral("name"));
    list->addObject(QStringLiteral("songs"), cafe);
    save();

    const QString cafeT = QStringLiteral("Café del Mar"), societyT = QStringLiteral("cafe society"), zebraT = QStringLiteral("Zebra");
    // Several rows pin down where predicates differ from plain SQL. artist != 'Blue' includes the
    // song with a null artist, which SQL's own comparison would drop. A percent sign in LIKE is an
    // ordinary character, so it matches no title. marks.time == 12 holds if one mark fits, as with
    // ANY. ALL marks.time > 1 also holds for the three songs without marks. MATCHES '[A-Z].*'
    // leaves out "cafe society" because of its small first letter.
    const FetchCase cases[] = {
        {"title == %@", {zebraT}, {zebraT}},
        {"title ==[c] 'ZEBRA'", {}, {zebraT}},
        {"title BEGINSWITH[cd] 'CAFE'", {}, {cafeT, societyT}},
        {"title BEGINSWITH 'cafe'", {}, {societyT}},
        {"title CONTAINS[c] 'CAF'", {}, {cafeT, societyT}},
        {"title ENDSWITH 'ra'", {}, {zebraT}},
        {"title LIKE[c] 'c?f* *'", {}, {cafeT, societyT}},
        {"title MATCHES '[A-Z].*'", {}, {cafeT, injection, zebraT}},
        {"title == %@", {injection}, {injection}},
        {"title CONTAINS %@", {QStringLiteral("'); DROP")}, {injection}},
        {"title LIKE %@", {QStringLiteral("%")}, {}},
        {"artist == nil", {}, {injection}},
        {"artist != 'Blue'", {}, {cafeT, injection, zebraT}},
        {"artist ==[cd] 'enigma'", {}, {cafeT}},
        {"tempo > 100 AND rating >= 4", {}, {cafeT, zebraT}},
        {"tempo < 100 OR artist == nil", {}, {societyT, injection}},
        {"NOT (rating IN {3, 5})", {}, {injection, zebraT}},
        {"rating BETWEEN {3, 4}", {}, {societyT, zebraT}},
        {"%K == %@", {QStringLiteral("rating"), 5}, {cafeT}},
        {"artist IN %@", {QVariant(QVariantList{QStringLiteral("Blue"), QStringLiteral("abc")})}, {societyT, zebraT}},
        {"ANY marks.time > 10", {}, {zebraT}},
        {"marks.@count == 2", {}, {zebraT}},
        {"ANY playlists.name == 'Evening'", {}, {cafeT}},
        {"playlists CONTAINS %@", {recordValue(list)}, {cafeT}},
        {"shout == 'ZEBRA'", {}, {zebraT}, false}, // a computed key: evaluated in memory
        {"rating > 3 AND shout BEGINSWITH 'Z'", {}, {zebraT}, false},
        {"marks.time == 12", {}, {zebraT}},
        {"ALL marks.time > 1", {}, {cafeT, societyT, injection, zebraT}, false},
        {"TRUEPREDICATE", {}, {cafeT, societyT, injection, zebraT}},
        {"FALSEPREDICATE", {}, {}},
    };
    // The default comparison puts capitals before small letters, so "Zebra" comes before "cafe
    // society". Sorting the expected QStrings with std::sort gives the same order, which lets the
    // lists be compared directly.
    const QList<SortDescriptor> byTitle{SortDescriptor(QStringLiteral("title"))};
    const EntityDescription& songEntity = *model->entity(QStringLiteral("Song"));
    // Checks how each predicate is split between SQL and memory, apart from its result: a
    // predicate that falls back to memory without need would still find the right rows and pass
    // the checks below.
    for (const FetchCase& c : cases)
        EXPECT_EQ(coordinator->persistentStore()->translate(songEntity, Predicate::fromFormat(QString::fromUtf8(c.format), c.args)).complete,
                  c.inSql)
            << c.format;
    // Runs all the cases under one label, so that a failure tells whether the stored rows or the
    // pending changes gave the wrong titles.
    const auto check = [&](const char* how) {
        for (const FetchCase& c : cases) {
            QStringList expected = c.expected;
            std::sort(expected.begin(), expected.end());
            const QStringList got = titles(fetch(QStringLiteral("Song"), Predicate::fromFormat(QString::fromUtf8(c.format), c.args), byTitle));
            EXPECT_EQ(got, expected) << how << ": " << c.format;
        }
    };
    check("stored rows");
    // Touch every record so the fetches have to look at pending changes in memory.
    for (const auto& song : fetch(QStringLiteral("Song")))
        song->setValueForKey(song->valueForKey(QStringLiteral("rating")), QStringLiteral("rating"));
    // Setting a rating to the value it already has still marks the record as updated. If it did
    // not, the second check would only repeat the first.
    ASSERT_EQ(context->updatedObjects().size(), 4);
    check("pending changes");
    // The injected text was only ever a value.
    reopen();
    EXPECT_EQ(fetch(QStringLiteral("Song")).size(), 4);
}

// The first half sorts saved rows. The second half leaves an insertion, a change and a deletion
// unsaved, and fetches must take all three into account before they sort and limit.
TEST_F(ObjectStore, FetchesSortLimitAndSeeUnsavedChanges) {
    insertSong(QStringLiteral("b"), {{QStringLiteral("rating"), 2}});
    insertSong(QStringLiteral("A"), {{QStringLiteral("rating"), 2}});
    insertSong(QStringLiteral("c"), {{QStringLiteral("rating"), 5}});
    save();
    const SortDescriptor byRatingDown(QStringLiteral("rating"), false);
    const SortDescriptor byTitleNoCase(QStringLiteral("title"), true, SortDescriptor::Comparison::CaseInsensitiveCompare);
    // Ratings are b 2, A 2 and c 5. Descending, c comes first; the tie at 2 goes to the second
    // descriptor, which puts A before b whatever their case.
    EXPECT_EQ(titles(fetch(QStringLiteral("Song"), {}, {byRatingDown, byTitleNoCase})), (QStringList{"c", "A", "b"}));
    EXPECT_EQ(titles(fetch(QStringLiteral("Song"), {}, {SortDescriptor(QStringLiteral("title"))})), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(titles(fetch(QStringLiteral("Song"), {}, {byTitleNoCase}, 2)), (QStringList{"A", "b"}));

    auto d = insertSong(QStringLiteral("a2"), {{QStringLiteral("rating"), 3}});
    // With this and the next line the context differs from the file: a2 has 3, A has 2, c drops
    // from 5 to 1 and b is gone. Descending by rating that reads a2, A, c, although the file still
    // has c at the top.
    fetch(QStringLiteral("Song"), Predicate::fromFormat(QStringLiteral("title == 'c'"))).front()->setValueForKey(1, QStringLiteral("rating"));
    context->deleteObject(fetch(QStringLiteral("Song"), Predicate::fromFormat(QStringLiteral("title == 'b'"))).front());
    EXPECT_EQ(titles(fetch(QStringLiteral("Song"), {}, {byRatingDown, byTitleNoCase})), (QStringList{"a2", "A", "c"}));
    // A and a2 reach a rating of 2. Ignoring case, "A" is the beginning of "a2" and sorts first,
    // so it is the one kept by the limit of 1.
    EXPECT_EQ(titles(fetch(QStringLiteral("Song"), Predicate::fromFormat(QStringLiteral("rating >= 2")), {byTitleNoCase}, 1)),
              (QStringList{"A"}));
    // Stored A and c plus the unsaved a2, without the deleted b. A count that fails would show as
    // -1.
    EXPECT_EQ(context->countForFetchRequest(FetchRequest(QStringLiteral("Song"))).value_or(-1), 3);

    StoreError error;
    FetchRequest bad(QStringLiteral("Song"));
    // The format lacks its right-hand side. The fault comes out as an error of the fetch, not as
    // an empty result that would look like no matches.
    bad.setPredicate(Predicate::fromFormat(QStringLiteral("title ==")));
    EXPECT_FALSE(context->executeFetchRequest(bad, &error).has_value());
    EXPECT_EQ(error.code(), StoreFetchError);
    EXPECT_FALSE(context->executeFetchRequest(FetchRequest(QStringLiteral("Nope")), &error).has_value());
}

// Runs of digits compare as numbers: "Track 2" comes before "Track 10", because 2 is less than 10,
// while comparing characters would put '1' before '2'. Results are exactly -1, 0 or 1.
TEST(SortDescriptorNatural, DigitRunsCompareByValueAndCaseIsIgnored) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"Track 2", "Track 10", -1},
        {"Track 10", "Track 9", 1},
        {"track 2", "Track 10", -1}, // case does not outweigh the number
        {"Track 007", "Track 7", -1}, // equal values: the whole texts decide, never 0 for different texts
        {"Track 007", "Track 8", -1},
        {"Track 2b", "Track 2a", 1},
        {"Track", "Track 1", -1},
        {"2 Songs", "Songs", -1},       // a number before a letter, as in a plain comparison
        {"10000000000000000000001", "9", 1}, // longer than any integer
        {"Song ٢", "Song 10", -1}, // Arabic-Indic 2
        {"abc", "ABD", -1},
        {"Same", "Same", 0},
        {"", "a", -1},
    };
    // Each pair is tried both ways round, since a comparison that did not change sign when its
    // arguments are swapped could not be used for sorting. The descriptor must give the same
    // result as the function, and its reversed form the opposite.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(SortDescriptor::localizedStandardCompare(a, b), c.expected);
        EXPECT_EQ(SortDescriptor::localizedStandardCompare(b, a), -c.expected);
        const SortDescriptor up(QStringLiteral("title"), true, SortDescriptor::Comparison::LocalizedStandardCompare);
        EXPECT_EQ(up.compareValues(a, b), c.expected);
        EXPECT_EQ(up.reversed().compareValues(a, b), -c.expected);
    }
}

// stableOrder sorts on ranks worked out per column instead of comparing values pair by pair. A
// std::stable_sort with compareValues gives the reference order, and the two must match index for
// index.
TEST(SortDescriptorKeys, SortingOnRankedKeysGivesThePairwiseOrder) {
    // Rows of a text, a number and a date with repeats, case variants, digit runs and missing values, sorted
    // under every comparison and direction: the ranked order is the stable pairwise order, row for row.
    const QStringList texts{"Track 10", "track 2", "Track 2", "", "Blue", "blue", "Älva", "Zebra", "Track 02"};
    // One column each for texts, numbers and dates, all with the same 60 rows.
    std::vector<std::vector<QVariant>> values(3);
    for (int i = 0; i < 60; ++i) {
        // Multiplying by 7 before taking the remainder by 9 mixes the texts while still reaching
        // each of them. Each eleventh row has no text, starting with row 0.
        values[0].push_back(i % 11 == 0 ? QVariant() : QVariant(texts[(i * 7) % texts.size()]));
        // Only the values 0 to 3, so ties are frequent and the later descriptors have work to do.
        // The missing values fall on each thirteenth row, out of step with those of the texts.
        values[1].push_back(i % 13 == 0 ? QVariant() : QVariant(double((i * 5) % 4)));
        values[2].push_back(QVariant(QDateTime::fromSecsSinceEpoch(1700000000 + (i * 3) % 5)));
    }
    using C = SortDescriptor::Comparison;
    for (const C comparison : {C::Compare, C::CaseInsensitiveCompare, C::LocalizedCompare,
                               C::LocalizedCaseInsensitiveCompare, C::LocalizedStandardCompare})
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(int(comparison) * 2 + ascending);
            // The number decides first and runs opposite to the text and date, so an order that
            // applied one direction to all the keys would fail.
            const QList<SortDescriptor> sorts{SortDescriptor(QStringLiteral("n"), !ascending),
                                              SortDescriptor(QStringLiteral("t"), ascending, comparison),
                                              SortDescriptor(QStringLiteral("d"), ascending)};
            // Columns stand in the order of the descriptors, number, text, date: stableOrder pairs
            // them by position, as the key names play no part here.
            const std::vector<std::vector<QVariant>> byKey{values[1], values[0], values[2]};
            std::vector<qsizetype> pairwise(60);
            for (qsizetype i = 0; i < 60; ++i)
                pairwise[size_t(i)] = i;
            // The first descriptor that tells two rows apart decides. If none does, the answer is
            // false both ways and the rows keep their order. Rows 7 and 47 show it: "Blue" and
            // "blue", both with number 3 and the same date, tie when case is ignored, so 7 stays
            // before 47 in both directions.
            std::stable_sort(pairwise.begin(), pairwise.end(), [&](qsizetype a, qsizetype b) {
                for (qsizetype k = 0; k < sorts.size(); ++k)
                    if (const int c = sorts[k].compareValues(byKey[size_t(k)][size_t(a)], byKey[size_t(k)][size_t(b)]))
                        return c < 0;
                return false;
            });
            EXPECT_EQ(SortDescriptor::stableOrder(sorts, byKey), pairwise);
        }
    // No descriptors and no columns give an empty order, not a failure.
    EXPECT_TRUE(SortDescriptor::stableOrder({}, {}).empty());
    // Texts are ranked once and kept: a later list with new texts among the known ones still sorts in order.
    const QList<SortDescriptor> natural{
        SortDescriptor(QStringLiteral("t"), true, SortDescriptor::Comparison::LocalizedStandardCompare)};
    const std::vector<std::vector<QVariant>> later{{QStringLiteral("Track 3"), QStringLiteral("Track 10"), QString(),
                                                    QStringLiteral("track 2"), QStringLiteral("Blue 1")}};
    // The result lists row indexes: the empty text (2), "Blue 1" (4), "track 2" (3), "Track 3"
    // (0), "Track 10" (1).
    EXPECT_EQ(SortDescriptor::stableOrder(natural, later), (std::vector<qsizetype>{2, 4, 3, 0, 1})); // no value first
}

// The same titles are sorted once while unsaved and once by SQLite after the save, and both must
// give the one expected list.
TEST_F(ObjectStore, NaturalOrderIsTheSameInSqlAndInMemory) {
    // The local list hides the fixture's titles() helper, hence the calls through this->.
    const QStringList titles{"Track 10", "track 9", "Track 1", "Track 100", "Track 2", "Intro", "Track 02"};
    for (const QString& t : titles)
        insertSong(t);
    const SortDescriptor natural(QStringLiteral("title"), true, SortDescriptor::Comparison::LocalizedStandardCompare);
    // "Track 02" and "Track 2" have the same number, so the whole texts decide and '0' comes
    // before '2'. "track 9" stands between 2 and 10 in spite of its small letter.
    const QStringList expected{"Intro", "Track 1", "Track 02", "Track 2", "track 9", "Track 10", "Track 100"};
    EXPECT_EQ(this->titles(fetch(QStringLiteral("Song"), {}, {natural})), expected) << "unsaved: sorted in memory";
    save();
    EXPECT_EQ(this->titles(fetch(QStringLiteral("Song"), {}, {natural})), expected) << "saved: sorted by SQLite";
    // A plain reversal is a valid expectation only because no two of these titles compare as
    // equal; tied rows would keep their order in both directions.
    QStringList down = expected;
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(this->titles(fetch(QStringLiteral("Song"), {}, {natural.reversed()})), down);
}

TEST_F(ObjectStore, ALocaleWithoutACollationSortsByTheRootCollation) {
    // These machines run under C.UTF-8, whose locale has no collation of its own.
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    const QStringList titles{"Zebra", "zz", "\u00e1c", "\u00e4hm", "\u00c4pfel", "\u00f6l"};
    for (const QString& t : titles)
        insertSong(t);
    // Accented letters sort with their base letter: the three a-words follow their second letters
    // c, h and p, then comes ö, then the z-words. Going by character codes, "Zebra" and "zz" would
    // come before all the accented titles.
    const QStringList expected{"\u00e1c", "\u00e4hm", "\u00c4pfel", "\u00f6l", "Zebra", "zz"};
    // The first pass sorts unsaved records in memory; the second saves them first, so that SQLite
    // does the sorting.
    for (const bool saved : {false, true}) {
        if (saved)
            save();
        // The titles already differ in their base letters, so all three comparisons must agree on
        // one order.
        for (const auto comparison : {SortDescriptor::Comparison::LocalizedStandardCompare,
                                      SortDescriptor::Comparison::LocalizedCompare,
                                      SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare}) {
            SCOPED_TRACE(int(comparison));
            const SortDescriptor order(QStringLiteral("title"), true, comparison);
            EXPECT_EQ(this->titles(fetch(QStringLiteral("Song"), {}, {order})), expected)
                << (saved ? "by SQLite" : "in memory");
        }
    }
    QLocale::setDefault(before);
}

// Follows an ordered relation through each kind of edit. The observer must see one change per real
// effect and none for an edit that does nothing, and the final order must be the one stored.
TEST_F(ObjectStore, OrderedToManyChangesReportTheirKindsAndIndexesAndKeepTheirOrder) {
    auto song = insertSong(QStringLiteral("s"));
    QList<ManagedObjectPtr> marks;
    for (const char* label : {"a", "b", "c", "d"}) {
        auto m = context->insertNewObject(QStringLiteral("Mark"));
        // Time is mandatory for a mark, so the save at the end would fail without it.
        m->setValueForKey(1.0, QStringLiteral("time"));
        m->setValueForKey(QString::fromLatin1(label), QStringLiteral("label"));
        marks.append(m);
    }
    auto recorder = std::make_shared<ChangeRecorder>();
    // Both options are needed: insertions are checked by their new values and removals by their
    // old ones.
    song->addObserver(recorder, QStringLiteral("marks"), KeyValueObservingOptionNew | KeyValueObservingOptionOld, nullptr);

    ASSERT_TRUE(song->addObject(QStringLiteral("marks"), marks[0]));
    ASSERT_TRUE(song->addObject(QStringLiteral("marks"), marks[1]));
    // The relation now reads c a b.
    ASSERT_TRUE(song->insertObject(QStringLiteral("marks"), marks[2], 0));
    // Answers true because the record is in the relation as asked, yet c stays at index 0 and no
    // change is sent.
    EXPECT_TRUE(song->insertObject(QStringLiteral("marks"), marks[2], 1)) << "a held record is not added twice";
    // Index 9 is past the end of three members, so the call is refused and leaves the relation as
    // it was.
    EXPECT_FALSE(song->insertObject(QStringLiteral("marks"), marks[3], 9));
    // Setting the mark's song from the other side appends it.
    marks[3]->setValueForKey(recordValue(song), QStringLiteral("song"));
    // The target index counts in the list left once the moved records are out: without c and d
    // there remains a b, and inserting at 1 gives a c d b. The moved records keep their order
    // among themselves.
    ASSERT_TRUE(song->moveObjects(QStringLiteral("marks"), {0, 3}, 1)); // c a b d -> a c d b
    ASSERT_TRUE(song->replaceObjectAtIndex(QStringLiteral("marks"), 3, marks[1])); // same record: nothing
    ASSERT_TRUE(song->removeObjectAtIndex(QStringLiteral("marks"), 0));             // c d b
    EXPECT_FALSE(marks[0]->valueForKey(QStringLiteral("song")).isValid()) << "the inverse follows";

    using K = KeyValueChangeKind;
    struct Expected {
        K kind;
        QList<qsizetype> indexes;
        QStringList newLabels;
        QStringList oldLabels;
    };
    // A move is reported as a removal at the old indexes followed by an insertion at the new ones.
    // The repeated insertion, the refused one and the replacement by the same record have no
    // entry, so any notification from them would make the sizes differ.
    const std::vector<Expected> expected = {
        {K::Insertion, {0}, {"a"}, {}},   {K::Insertion, {1}, {"b"}, {}},         {K::Insertion, {0}, {"c"}, {}},
        {K::Insertion, {3}, {"d"}, {}},   {K::Removal, {0, 3}, {}, {"c", "d"}},   {K::Insertion, {1, 2}, {"c", "d"}, {}},
        {K::Removal, {0}, {}, {"a"}},
    };
    // An assertion, so that the loop below cannot index past the end of a shorter record.
    ASSERT_EQ(recorder->seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder->seen[i].kind, expected[i].kind) << i;
        EXPECT_EQ(recorder->seen[i].indexes, expected[i].indexes) << i;
        EXPECT_EQ(recorder->seen[i].newTitles, expected[i].newLabels) << i;
        EXPECT_EQ(recorder->seen[i].oldTitles, expected[i].oldLabels) << i;
    }
    song->removeObserver(recorder.get(), QStringLiteral("marks"));
    save();
    const QString uri = song->objectID().uriRepresentation();
    reopen();
    auto again = context->existingObjectWithID(ManagedObjectID::fromURIRepresentation(uri));
    ASSERT_NE(again, nullptr);
    // The order is c d b, neither that of creation nor of the labels, so it can only come from a
    // stored position.
    EXPECT_EQ(titles(again->objectsForKey(QStringLiteral("marks")), QStringLiteral("label")), (QStringList{"c", "d", "b"}));
}

// Deleting a song takes its marks along and removes it from playlists, whereas a playlist that
// still has songs may not be deleted. The first two take effect at once; the refusal comes at the
// save.
TEST_F(ObjectStore, DeleteRulesCascadeNullifyAndDeny) {
    auto song = insertSong(QStringLiteral("gone"));
    insertMark(song, 1);
    insertMark(song, 2);
    auto keep = insertSong(QStringLiteral("kept"));
    auto list = context->insertNewObject(QStringLiteral("Playlist"));
    list->setValueForKey(QStringLiteral("p"), QStringLiteral("name"));
    list->addObject(QStringLiteral("songs"), song);
    list->addObject(QStringLiteral("songs"), keep);
    save();

    context->deleteObject(song);
    EXPECT_TRUE(song->isDeleted());
    EXPECT_EQ(titles(list->objectsForKey(QStringLiteral("songs"))), QStringList{"kept"}) << "nullify";
    // The song and its two marks. The playlist only loses a member and is not among them.
    EXPECT_EQ(context->deletedObjects().size(), 3) << "the marks cascade";
    save();
    // After the save a deleted record belongs to no context, though the pointer held here remains
    // valid.
    EXPECT_EQ(song->managedObjectContext(), nullptr);
    EXPECT_TRUE(fetch(QStringLiteral("Mark")).isEmpty());

    context->deleteObject(list);
    StoreError error;
    // deleteObject accepted the playlist; the rule is checked when saving, and the failed save
    // keeps the deletion pending until the rollback withdraws it.
    EXPECT_FALSE(context->save(&error)) << "deny: the playlist still holds a song";
    EXPECT_EQ(error.code(), StoreValidationRelationshipDeniedDeleteError);
    EXPECT_TRUE(context->hasChanges());
    context->rollback();
    EXPECT_FALSE(list->isDeleted());
    // With the last song out of the playlist nothing is left to deny, and the same deletion now
    // saves. The song itself stays.
    list->removeObject(QStringLiteral("songs"), keep);
    context->deleteObject(list);
    save();
    reopen();
    EXPECT_EQ(titles(fetch(QStringLiteral("Song"))), QStringList{"kept"});
    EXPECT_TRUE(fetch(QStringLiteral("Playlist")).isEmpty());
}

// Several faults come wrapped in one error that lists them, a single fault comes as itself. In
// both cases the context keeps its changes, so they can be corrected and saved again.
TEST_F(ObjectStore, ValidationFailuresKeepTheChangesAndListEveryError) {
    for (int i = 0; i < 3; ++i)
        context->insertNewObject(QStringLiteral("Mark")); // time is required
    StoreError error;
    ASSERT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), StoreValidationMultipleErrorsError);
    const auto detailed = error.detailedErrors();
    // One error for each of the three marks: checking goes on after the first fault.
    ASSERT_EQ(detailed.size(), 3);
    for (const StoreError& e : detailed) {
        EXPECT_EQ(e.code(), StoreValidationMissingMandatoryPropertyError);
        EXPECT_EQ(e.userInfo().value(StoreValidationKeyErrorKey).toString(), QStringLiteral("time"));
    }
    // The failed save leaves all three marks inserted, and the rest of the test corrects these
    // same records.
    EXPECT_EQ(context->insertedObjects().size(), 3);

    auto song = insertSong(QStringLiteral("r"), {{QStringLiteral("rating"), 9}});
    // Gives the marks their missing time, so that the rating of 9 is the only fault left and its
    // own code appears instead of the one for multiple errors.
    for (const auto& m : context->insertedObjects())
        if (m->entityName() == QStringLiteral("Mark"))
            m->setValueForKey(1.0, QStringLiteral("time"));
    ASSERT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), StoreValidationNumberTooLargeError) << "a single error comes alone";
    song->setValueForKey(4, QStringLiteral("rating"));
    save();
    reopen();
    EXPECT_EQ(fetch(QStringLiteral("Mark")).size(), 3);
}

// A save with changes posts one notification before and one after writing, both with the inserted,
// updated and deleted records. A save without changes posts none.
TEST_F(ObjectStore, SavePostsWillAndDidSaveWithTheChangedRecords) {
    auto a = insertSong(QStringLiteral("a"));
    auto b = insertSong(QStringLiteral("b"));
    save();
    std::vector<Notification> posted;
    // Registered after the first save, so that one is not counted. The name test leaves out other
    // notifications that might reach the same observer.
    auto token = NotificationCenter::defaultCenter().addObserver({}, context, [&](const Notification& n) {
        if (n.name.startsWith(QStringLiteral("ManagedObjectContext")))
            posted.push_back(n);
    });
    a->setValueForKey(QStringLiteral("a2"), QStringLiteral("title"));
    context->deleteObject(b);
    auto c = insertSong(QStringLiteral("c"));
    save();
    // Succeeds without posting, which is why exactly two notifications are expected below.
    EXPECT_TRUE(context->save()) << "nothing to save is fine";
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, ManagedObjectContextWillSaveNotification);
    EXPECT_EQ(posted[1].name, ManagedObjectContextDidSaveNotification);
    // The lists are the same in both: c inserted, a updated, b deleted. Even after the save the
    // deleted record can still be found in the notification.
    for (const Notification& n : posted) {
        // Takes the first inserted record out of its variant as an ObjectPtr and casts it back
        // down, since titles() works on managed records.
        EXPECT_EQ(titles(QList<ManagedObjectPtr>{std::static_pointer_cast<ManagedObject>(n.userInfo.value(InsertedObjectsKey).toList().value(0).value<ObjectPtr>())}),
                  QStringList{"c"});
        EXPECT_EQ(n.userInfo.value(UpdatedObjectsKey).toList().size(), 1);
        EXPECT_EQ(n.userInfo.value(DeletedObjectsKey).toList().value(0).value<ObjectPtr>(), asObject(b));
    }
    // Asked at its insertion and at its change; the empty save in between the checks asks no
    // record.
    EXPECT_EQ(std::static_pointer_cast<TestSong>(a)->willSaveCount, 2);
}

// Setting through the subclass and setting by key must notify alike, including for shout, which is
// computed from the title.
TEST_F(ObjectStore, TypedAccessorsOfTheSubclassNotifyLikeTheGenericOnes) {
    auto song = std::dynamic_pointer_cast<TestSong>(insertSong(QStringLiteral("x")));
    ASSERT_NE(song, nullptr);
    struct Counter : Object {
        QStringList keys;
        void observeValueForKeyPath(const QString& k, Object*, const KeyValueChange&, void*) override { keys.append(k); }
    };
    auto counter = std::make_shared<Counter>();
    song->addObserver(counter, QStringLiteral("title"), 0, nullptr);
    song->addObserver(counter, QStringLiteral("shout"), 0, nullptr);
    song->setTitle(QStringLiteral("y"));
    song->setValueForKey(QStringLiteral("z"), QStringLiteral("title"));
    // Each of the two ways of setting gives one notification for title and then one for shout, in
    // that order.
    EXPECT_EQ(counter->keys, (QStringList{"title", "shout", "title", "shout"}));
    EXPECT_EQ(song->valueForKey(QStringLiteral("shout")).toString(), QStringLiteral("Z"));
    song->removeObserver(counter.get(), QStringLiteral("title"));
    // Observers are removed one key at a time, as they were added.
    song->removeObserver(counter.get(), QStringLiteral("shout"));
}

// Without a store there is nothing to give out permanent identifiers, so records start with
// temporary ones that the first successful save replaces. Relations between the records have to
// survive that change.
TEST_F(ObjectStore, RecordsMadeWithoutAStoreGetPermanentIdentifiersWhenFirstSaved) {
    auto bare = std::make_shared<PersistentStoreCoordinator>(model);
    auto scratch = ManagedObjectContext::create();
    scratch->setPersistentStoreCoordinator(bare);
    auto song = scratch->insertNewObject(QStringLiteral("Song"));
    song->setValueForKey(QStringLiteral("early"), QStringLiteral("title"));
    auto mark = scratch->insertNewObject(QStringLiteral("Mark"));
    mark->setValueForKey(3.0, QStringLiteral("time"));
    mark->setValueForKey(recordValue(song), QStringLiteral("song"));
    EXPECT_TRUE(song->objectID().isTemporaryID());
    StoreError error;
    // The failure leaves the records pending, so the same context can save them as soon as a store
    // is attached.
    EXPECT_FALSE(scratch->save(&error)) << "no store yet";
    EXPECT_EQ(error.code(), StoreOperationError);

    const QString other = dir.filePath(QStringLiteral("Other.sqlite"));
    ASSERT_NE(bare->addPersistentStore(other, {}, &error), nullptr);
    ASSERT_TRUE(scratch->save(&error)) << error.description().toStdString();
    EXPECT_FALSE(song->objectID().isTemporaryID());
    // Both ends still lead to the same objects, although the identifiers of the two records have
    // changed since they were linked.
    EXPECT_EQ(mark->valueForKey(QStringLiteral("song")).value<ObjectPtr>(), asObject(song));
    EXPECT_EQ(song->objectsForKey(QStringLiteral("marks")).value(0), mark);
}

// Two coordinators on one file stand for two writers. Under the property merge policy, what was
// changed here wins and the rest is taken from the file.
TEST_F(ObjectStore, InMemoryValuesWinOverAnotherWritersPropertyByProperty) {
    insertSong(QStringLiteral("shared"), {{QStringLiteral("tempo"), 100.0}, {QStringLiteral("artist"), QStringLiteral("old")}});
    save();
    // Fetched before the other writer saves, so this record still rests on tempo 100 and artist
    // "old" when it is changed later.
    auto mine = fetch(QStringLiteral("Song")).front();

    auto otherCoordinator = std::make_shared<PersistentStoreCoordinator>(model);
    ASSERT_NE(otherCoordinator->addPersistentStore(path, {}), nullptr);
    auto other = ManagedObjectContext::create();
    other->setPersistentStoreCoordinator(otherCoordinator);
    auto theirs = other->executeFetchRequest(FetchRequest(QStringLiteral("Song")))->front();
    theirs->setValueForKey(QStringLiteral("theirs"), QStringLiteral("artist"));
    theirs->setValueForKey(1.0, QStringLiteral("tempo"));
    ASSERT_TRUE(other->save());

    // Tempo is now changed on both sides, 1.0 in the file and 140 here, while the artist was
    // changed by the other writer alone.
    mine->setValueForKey(140.0, QStringLiteral("tempo"));
    StoreError error;
    EXPECT_FALSE(context->save(&error)) << "the default policy reports the conflict";
    EXPECT_EQ(error.code(), StoreMergeError);
    // The failed save kept the change, so a retry under the new policy is enough: tempo becomes
    // 140 and the artist becomes "theirs", in this record as well as in the file.
    context->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(mine->valueForKey(QStringLiteral("artist")).toString(), QStringLiteral("theirs"));
    // The second context goes before the coordinator it uses, and both go before the file is
    // opened anew.
    other.reset();
    otherCoordinator.reset();
    reopen();
    auto stored = fetch(QStringLiteral("Song")).front();
    EXPECT_EQ(stored->valueForKey(QStringLiteral("tempo")).toDouble(), 140.0);
    EXPECT_EQ(stored->valueForKey(QStringLiteral("artist")).toString(), QStringLiteral("theirs"));
}

// Three reasons a file cannot be used, each with its own code: content that is no store, no file
// at all, and a store made for a different model.
TEST_F(ObjectStore, FilesThatAreNotStoresAreReportedAndLeftAlone) {
    const QString junk = dir.filePath(QStringLiteral("junk.sqlite"));
    {
        // The inner scope closes the file, which writes out what is buffered before the store code
        // reads it.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    StoreError error;
    EXPECT_FALSE(PersistentStoreCoordinator::metadataForPersistentStore(junk, &error).has_value());
    EXPECT_EQ(error.code(), StoreFileReadCorruptFileError);
    auto c = std::make_shared<PersistentStoreCoordinator>(model);
    EXPECT_EQ(c->addPersistentStore(junk, {}, &error), nullptr);
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The failed attempts must not have turned the file into an empty store: its 4096 bytes are
    // compared with what was written.
    EXPECT_EQ(f.readAll(), QByteArray(4096, 'x'));

    EXPECT_FALSE(PersistentStoreCoordinator::metadataForPersistentStore(dir.filePath(QStringLiteral("none")), &error).has_value());
    EXPECT_EQ(error.code(), StoreFileReadNoSuchFileError);

    auto changed = makeLibraryModel();
    // The same entities with one more attribute.
    const_cast<EntityDescription*>(changed->entity(QStringLiteral("Song")))->addAttribute(QStringLiteral("extra"), AttributeType::String);
    // Read from the file by path alone, with no need for a model that fits it. That is how
    // compatibility can be judged before a store is added.
    auto metadata = PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->value(StoreModelVersionIdentifierKey).toString(), QStringLiteral("Library 1"));
    // The attribute is added first and the model finalized after it, so that the comparison below
    // sees the entity with its additional attribute.
    changed->finalize();
    EXPECT_FALSE(changed->isConfigurationCompatibleWithStoreMetadata(*metadata));
    EXPECT_TRUE(model->isConfigurationCompatibleWithStoreMetadata(*metadata));
    auto incompatible = std::make_shared<PersistentStoreCoordinator>(changed);
    // One additional attribute is enough to refuse the store, with a code that tells a model
    // mismatch from a damaged file.
    EXPECT_EQ(incompatible->addPersistentStore(path, {}, &error), nullptr);
    EXPECT_EQ(error.code(), StoreIncompatibleVersionHashError);
}

// Numbers of mixed types are the hard case for ranking, since one common type cannot stand for all
// of them without loss. The pairwise comparison is again the reference.
TEST(SortDescriptorKeys, NumbersOfEveryKindRankAsTheyComparePairwise) {
    // Whole numbers past what a double holds exactly, whole numbers beside fractions and a date among numbers,
    // each with missing values: ranked, they keep the stable pairwise order.
    const qint64 big = (qint64(1) << 53) + 1;
    // The second list makes an integer 2, a 64-bit 2 and a boolean compare with fractions. The two
    // 2s are there to show that ties across types keep their row order.
    const std::vector<std::vector<QVariant>> cases{
        {QVariant(big), QVariant(big - 1), QVariant(), QVariant(big + 2), QVariant(qint64(-3)), QVariant(big)},
        {QVariant(2), QVariant(1.5), QVariant(), QVariant(qint64(2)), QVariant(true), QVariant(-0.25)},
        {QVariant(3), QVariant(QDateTime::fromSecsSinceEpoch(5)), QVariant(1), QVariant()},
    };
    for (size_t n = 0; n < cases.size(); ++n)
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(n * 2 + ascending);
            const QList<SortDescriptor> sorts{SortDescriptor(QStringLiteral("n"), ascending)};
            std::vector<qsizetype> pairwise(cases[n].size());
            for (size_t i = 0; i < pairwise.size(); ++i)
                pairwise[i] = qsizetype(i);
            std::stable_sort(pairwise.begin(), pairwise.end(), [&](qsizetype a, qsizetype b) {
                return sorts[0].compareValues(cases[n][size_t(a)], cases[n][size_t(b)]) < 0;
            });
            // stableOrder expects a list of columns, so the single column is wrapped in one.
            EXPECT_EQ(SortDescriptor::stableOrder(sorts, {cases[n]}), pairwise);
        }
}

TEST_F(ObjectStore, StampsMoveWithEveryChangedValueOrMemberAndOnlyThen) {
    // What a cache of values read from records relies on: the entity's attribute stamp moves when any record's
    // value changes (here, saved, rolled back), the record's relations stamp when its members or their order do.
    auto a = insertSong(QStringLiteral("A"));
    // A second record of the same entity, to show that the stamp belongs to the entity: a change
    // of b's tempo moves it just as a change of a's title does.
    auto b = insertSong(QStringLiteral("B"));
    auto list = context->insertNewObject(QStringLiteral("Playlist"));
    list->setValueForKey(QStringLiteral("List"), QStringLiteral("name"));
    save();
    const EntityDescription& songs = a->entity();
    // One step and whether it must move the Song entity's attribute stamp and the playlist's
    // relations stamp.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool values, members;
    };
    // The steps build on each other. The playlist goes from empty to a, then a b, b a after the
    // move, C a after the replacement, and a after the removal. The replacement moves both stamps
    // because it also inserts the song C. Setting equal values or members moves neither, and the
    // playlist's name leaves the stamp of songs alone.
    const std::vector<Case> cases{
        {"the same title again", [&] { a->setValueForKey(QStringLiteral("A"), QStringLiteral("title")); }, false,
         false},
        {"another title", [&] { a->setValueForKey(QStringLiteral("A2"), QStringLiteral("title")); }, true, false},
        {"a tempo", [&] { b->setValueForKey(120.0, QStringLiteral("tempo")); }, true, false},
        {"a member added", [&] { list->addObject(QStringLiteral("songs"), a); }, false, true},
        {"another added", [&] { list->addObject(QStringLiteral("songs"), b); }, false, true},
        {"the members moved", [&] { list->moveObjects(QStringLiteral("songs"), {1}, 0); }, false, true},
        {"a member replaced",
         [&] { list->replaceObjectAtIndex(QStringLiteral("songs"), 0, insertSong(QStringLiteral("C"))); }, true, true},
        {"a member removed", [&] { list->removeObjectAtIndex(QStringLiteral("songs"), 0); }, false, true},
        {"the same members set",
         [&] { list->setValueForKey(QVariant(list->valueForKey(QStringLiteral("songs"))), QStringLiteral("songs")); },
         false, false},
        {"a save", [&] { save(); }, false, false},
        {"a name", [&] { list->setValueForKey(QStringLiteral("Other"), QStringLiteral("name")); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only whether a stamp differs is compared, not by how much, so one step may move it
        // several times.
        const quint64 values = songs.attributeStamp(), members = list->relationsStamp();
        c.change();
        EXPECT_EQ(songs.attributeStamp() != values, c.values);
        EXPECT_EQ(list->relationsStamp() != members, c.members);
    }
    // A rollback puts values and members back: both move again.
    a->setValueForKey(QStringLiteral("A3"), QStringLiteral("title"));
    list->addObject(QStringLiteral("songs"), b);
    // Read after the two changes, so that the differences found below come from the rollback
    // alone.
    const quint64 values = songs.attributeStamp(), members = list->relationsStamp();
    context->rollback();
    EXPECT_NE(songs.attributeStamp(), values);
    EXPECT_NE(list->relationsStamp(), members);
    // The rollback returns to the last save, made by one of the steps above, so the title is "A2"
    // and not the "A" of the beginning.
    EXPECT_EQ(a->valueForKey(QStringLiteral("title")).toString(), "A2");
}

// Every record a save writes is asked willSave once per save: those a hook changes in turn (a chain of them), one
// changed twice, and again at the next save.
TEST_F(ObjectStore, EachSavedRecordIsAskedWillSaveOncePerSaveHowEverItChanged) {
    QList<std::shared_ptr<TestSong>> songs;
    for (int i = 0; i < 4; ++i)
        songs.append(std::static_pointer_cast<TestSong>(insertSong(QStringLiteral("s%1").arg(i))));
    save();
    // The insertions were a save too, so the counts start from 1 and the next save should bring
    // them to 2.
    for (const auto& s : songs)
        ASSERT_EQ(s->willSaveCount, 1);
    // Each song's hook changes the next one, which was not changed before the save began.
    for (int i = 0; i + 1 < songs.size(); ++i)
        songs[i]->onWillSave = [next = songs[i + 1], i] {
            // Only song 0 is changed directly. Its hook changes song 1 during the save, whose hook
            // then changes song 2, and that one changes song 3, which has no hook. The save has to
            // go on asking until no newly changed record is left.
            next->setValueForKey(QStringLiteral("changed by %1").arg(i), QStringLiteral("artist"));
        };
    songs[0]->setValueForKey(QStringLiteral("t0"), QStringLiteral("title"));
    songs[0]->setValueForKey(QStringLiteral("t0 again"), QStringLiteral("title"));
    save();
    for (qsizetype i = 0; i < songs.size(); ++i)
        EXPECT_EQ(songs[i]->willSaveCount, 2) << i;
    // Changes made by the hooks belong to the save that ran them; none is left over for the next.
    EXPECT_FALSE(context->hasChanges());
    for (const auto& s : songs)
        s->onWillSave = nullptr;
    // With the hooks cleared, only this record takes part in the next save: its count goes to 3
    // while that of song 2 stays at 2.
    songs[3]->setValueForKey(QStringLiteral("t3"), QStringLiteral("title"));
    save();
    EXPECT_EQ(songs[3]->willSaveCount, 3);
    EXPECT_EQ(songs[2]->willSaveCount, 2);
    reopen();
    EXPECT_EQ(titles(fetch(QStringLiteral("Song"), {}, {SortDescriptor(QStringLiteral("title"), true)}),
                     QStringLiteral("artist")),
              (QStringList{QStringLiteral("changed by 0"), QStringLiteral("changed by 1"), QStringLiteral("Unknown"),
                           QStringLiteral("changed by 2")}))
        << "by title: s1, s2, t0 again (its artist from awakeFromInsert), t3";
}

/*
 * Tests the stored equalizer setting and its ordered filters as records in a context, from
 * creation through editing and dictionary forms to deletion. Inserting, moving or removing through
 * the equalizer keeps each filter's index equal to its list position, which the tests check by
 * reading frequencies and indexes side by side. The dictionary tests write a record with
 * asDictionary(), mostly pass it through JSON, load it into a second record and compare the two.
 * Saving or fetching again comes in where a result has to hold in the store and not just in
 * memory.
 */
#include "model/ModelFixture.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "model/CVNEqualizerDataForms.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace {

// Order and numbering are read by separate helpers, so a failure tells which one broke: a list in
// the right order with indexes 1, 0 passes the first and fails the second.
struct EqualizerData : ModelFixture {
    // Sets the frequency and leaves the rest at the store's defaults. The record is in the context
    // but belongs to no equalizer until a test inserts it.
    std::shared_ptr<CVNEqualizerFilterData> filter(double frequency) {
        auto f = CVNEqualizerFilterData::createInContext(context);
        f->setFrequencyAsDouble(frequency);
        return f;
    }
    static QList<double> frequencies(const CVNEqualizerData& eq) {
        QList<double> out;
        for (const auto& f : eq.equalizerFilters())
            out.append(f->frequencyAsDouble());
        return out;
    }
    static QList<qint64> indexes(const CVNEqualizerData& eq) {
        QList<qint64> out;
        for (const auto& f : eq.equalizerFilters())
            out.append(f->index());
        return out;
    }
    // Only the frequency varies, so two of these dictionaries differ in at most one value.
    static QVariantMap filterDictionary(double frequency) {
        return {{"type", 0}, {"frequency", frequency}, {"gain", -3.0}, {"bandwidthOctaves", 1.0}};
    }
};

} // namespace

TEST_F(EqualizerData, NewSettingIsBypassedWithoutFilters) {
    auto eq = CVNEqualizerData::createInContext(context);
    ASSERT_NE(eq, nullptr) << "the store makes the class";
    EXPECT_TRUE(eq->bypassAsBool());
    // An empty filter list is still written, while an unset preset basis is left out altogether
    // and not written as null.
    const QVariantMap d = eq->asDictionary();
    EXPECT_EQ(d.value("bypass"), QVariant(true));
    EXPECT_EQ(d.value("equalizerFilters").toList(), QVariantList{});
    EXPECT_FALSE(d.contains("presetBasis"));
}

TEST_F(EqualizerData, FiltersAreNumberedByTheirPosition) {
    auto eq = CVNEqualizerData::createInContext(context);
    for (double hz : {100.0, 200.0, 300.0})
        eq->insertObjectInEqualizerFiltersAtIndex(filter(hz), eq->equalizerFilters().size());
    // Inserting at the front shifts the three filters already there, so their numbers must be
    // rewritten as well as the new one's.
    eq->insertObjectInEqualizerFiltersAtIndex(filter(50), 0);
    EXPECT_EQ(frequencies(*eq), (QList<double>{50, 100, 200, 300}));
    EXPECT_EQ(indexes(*eq), (QList<qint64>{0, 1, 2, 3}));
    // Moves the last filter to the front: 50, 100, 200, 300 becomes 300, 50, 100, 200. The numbers
    // still run from 0 because they follow the position and not the filter.
    eq->moveEqualizerFitlersObjectsAtIndexes({3}, 0);
    EXPECT_EQ(frequencies(*eq), (QList<double>{300, 50, 100, 200}));
    EXPECT_EQ(indexes(*eq), (QList<qint64>{0, 1, 2, 3}));
    eq->removeEqualizerFiltersObject(eq->equalizerFilters()[1]);
    EXPECT_EQ(indexes(*eq), (QList<qint64>{0, 1, 2}));

    const auto stored = eq->equalizerFilters();
    // Writing the raw key goes past the numbering and leaves the indexes as unset, 5 and 2.
    // Sorting by them would put 200 before 100, so the order 300, 100, 200 after the fetch shows
    // that the list's own order counts and the numbers are rewritten from it.
    stored[1]->setValueForKey(5, "indexAsNumber");
    stored[2]->setValueForKey(2, "indexAsNumber");
    stored[0]->setValueForKey({}, "indexAsNumber");
    auto loaded = refetch(eq);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(indexes(*loaded), (QList<qint64>{0, 1, 2})) << "a fetch renumbers";
    EXPECT_EQ(frequencies(*loaded), (QList<double>{300, 100, 200}));
}

TEST_F(EqualizerData, LoadingAListKeepsAtMostNineFilters) {
    auto eq = CVNEqualizerData::createInContext(context);
    // This filter has to vanish when the list is loaded, since loading replaces the old filters
    // and doesn't add to them.
    eq->insertObjectInEqualizerFiltersAtIndex(filter(1), 0);
    QVariantList twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(filterDictionary(100.0 * (i + 1)));
    // An entry that is not a dictionary becomes a filter with frequency 0 in third place, so the
    // entries after it keep their positions.
    twelve[2] = QStringLiteral("not a filter");
    eq->updateFromDictionary(QVariantMap{{"bypass", false}, {"presetBasis", "Warm"}, {"equalizerFilters", twelve}});
    EXPECT_FALSE(eq->bypassAsBool());
    EXPECT_EQ(eq->presetBasis(), QStringLiteral("Warm"));
    ASSERT_EQ(eq->equalizerFilters().size(), CVNEqualizerData::kMaximumFilterCount);
    EXPECT_EQ(indexes(*eq), (QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(frequencies(*eq).mid(0, 4), (QList<double>{100, 200, 0, 400})) << "a non-dictionary still takes a slot";

    // A value of the wrong kind leaves the nine filters alone, unlike the dictionary below, which
    // has no list at all and so clears them.
    eq->equalizerFiltersLoadFromPList(QStringLiteral("not a list"));
    EXPECT_EQ(eq->equalizerFilters().size(), 9);
    eq->updateFromDictionary(QVariantMap{{"presetMatches", true}});
    EXPECT_TRUE(eq->equalizerFilters().isEmpty()) << "no list: no filters";
    EXPECT_TRUE(eq->bypassAsBool()) << "a missing bypass restores the store default";
    EXPECT_TRUE(eq->presetBasis().isNull());
    save();
    // Counts filters in the whole context, so one that was merely detached from the equalizer
    // would still be found. A failed count reads as -1 and can't pass for 0.
    FetchRequest request(CVNEqualizerFilterData::kEntityName);
    EXPECT_EQ(context->countForFetchRequest(request).value_or(-1), 0) << "replaced filters are deleted";
}

// The comparison isn't symmetric: values unset in the receiver are skipped, and a missing number
// on the other side counts as 0. A gain unset here therefore equals 6, but asked the other way
// round 6 is held against 0 and fails, while 0.004 is close enough to 0 to pass. For set numbers,
// a difference of 0.004 passes and 0.006 does not.
TEST_F(EqualizerData, FilterComparisonUsesTheToleranceAndAsksOnlyAboutTheReceiversValues) {
    const struct {
        const char* key;
        QVariant mine;
        QVariant theirs;
        bool equal;
        bool reversed;
    } cases[] = {
        {"frequency", 1000.004, 1000.0, true, true},
        {"frequency", 1000.006, 1000.0, false, false},
        {"gain", -3.000, -3.005, true, true},
        {"gain", QVariant(), 6.0, true, false}, // unset here: equal; a missing gain over there counts as 0
        {"gain", QVariant(), 0.004, true, true},
        {"bypass", true, QVariant(), false, true},
        {"indexAsNumber", QVariant(), 3, true, false},
        {"type", 7, 7, true, true},
    };
    for (const auto& c : cases) {
        // Both records are new for each case, so they differ only in the key under test.
        auto a = CVNEqualizerFilterData::createInContext(context);
        auto b = CVNEqualizerFilterData::createInContext(context);
        a->setValueForKey(c.mine, QString::fromLatin1(c.key));
        b->setValueForKey(c.theirs, QString::fromLatin1(c.key));
        EXPECT_EQ(a->isEqualToFilterData(*b), c.equal) << c.key;
        EXPECT_EQ(b->isEqualToFilterData(*a), c.reversed) << c.key << " reversed";
        // Comparing with a dictionary has to give the same answers as comparing with the record it
        // was made from, in both directions.
        EXPECT_EQ(a->isEqualToPList(b->asDictionary()), c.equal) << c.key << " against the dictionary";
        EXPECT_EQ(b->isEqualToPList(a->asDictionary()), c.reversed) << c.key << " reversed against the dictionary";
    }
    auto f = filter(440);
    EXPECT_FALSE(f->isEqualToPList(QVariantList{}));
    EXPECT_FALSE(f->isEqualToPList(QVariantMap{{"frequency", "440"}})) << "a text is no frequency";
    // Unset counts as 0 here, and a difference of 0.005 still matches, so the limit itself is
    // included.
    EXPECT_TRUE(CVNEqualizerFilterData::numberMatchesNumber(QVariant(), 0.005));
}

TEST_F(EqualizerData, ASongsFiltersStillMatchAPresetThatLeavesValuesUnset) {
    // The preset fixes type, frequency and gain; the live filter writes every value back into the song's record.
    auto preset = context->insertNewObject(QStringLiteral("CVNEqualizerPreset"));
    auto presetFilter = CVNEqualizerFilterData::createInContext(context);
    presetFilter->updateWithDictionary(filterDictionary(1000));
    // The dictionary set the bandwidth to 1.0, which would clash with the live filter's 0.7;
    // cleared, it is no longer compared.
    presetFilter->setValueForKey({}, "bandwidthOctaves");
    preset->addObject(QStringLiteral("equalizerFilters"), presetFilter);

    auto eq = CVNEqualizerData::createInContext(context);
    auto live = filter(1000);
    live->setTypeAsEnum(CVNEqualizerFilterTypeParametric);
    // Lies 0.002 from the preset's -3.0, within the tolerance. The -4 set later is a whole decibel
    // off.
    live->setGainAsDouble(-3.002);
    live->setBandwidthOctavesAsDouble(0.7);
    // These values have no counterpart in the preset's dictionary, so the match succeeds only if
    // the preset's filter is the one whose set values are asked about.
    live->setResonanceAsDouble(1.0);
    live->setBypassAsBool(false);
    live->setGainLockedAsBool(true);
    eq->insertObjectInEqualizerFiltersAtIndex(live, 0);
    EXPECT_TRUE(eq->matchesEqualizerPreset(preset));
    live->setGainAsDouble(-4);
    EXPECT_FALSE(eq->matchesEqualizerPreset(preset)) << "a value the preset fixes still counts";
}

TEST_F(EqualizerData, TypedReadsMapOutOfRangeValues) {
    auto f = CVNEqualizerFilterData::createInContext(context);
    EXPECT_EQ(f->typeAsEnum(), CVNEqualizerFilterTypeParametric);
    // Numbers on either side of the known types read as no type, but the read doesn't rewrite
    // them, so the stored value survives.
    for (int stored : {-1, 11, 40}) {
        f->setTypeAsEnum(stored);
        EXPECT_EQ(f->typeAsEnum(), CVNEqualizerFilterTypeNone) << stored;
        EXPECT_EQ(f->valueForKey("type").toInt(), stored) << "the stored number stays";
    }
    // Unknown units read as hertz, whereas an unknown type reads as none.
    f->setBandwidthUnitsAsEnum(3);
    EXPECT_EQ(f->bandwidthUnitsAsEnum(), CVNEqualizerBandwidthUnitsHz);
    f->setTypeAsEnum(CVNEqualizerFilterTypeLowShelf);
    EXPECT_EQ(f->justification(), CVNEqualizerFilterJustificationUpperEdge);
}

TEST_F(EqualizerData, UpdatingAFilterFromADictionaryPostsOnlyRealChanges) {
    auto f = CVNEqualizerFilterData::createInContext(context);
    // Runs before the observer exists, so filling the new filter adds nothing to the posts counted
    // below.
    f->updateWithDictionary(filterDictionary(250));
    QList<QVariantMap> posts;
    auto token = NotificationCenter::defaultCenter().addObserver(
        CVNEqualizerFilterDataChangeNotification, f, [&](const Notification& n) { posts.append(n.userInfo); });
    f->updateWithDictionary(filterDictionary(250));
    EXPECT_TRUE(posts.isEmpty());
    // One changed value gives one post for the whole dictionary, and its change flags say all, not
    // just frequency.
    f->updateWithDictionary(filterDictionary(260));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value(kCVNEqualizerFilterDataChangesKey).toUInt(), CVNEqualizerFilterChangeAll);
    EXPECT_FALSE(posts[0].contains(kCVNEqualizerFilterDataNotifierKey));
    auto notifier = std::make_shared<Object>();
    // A direct call posts though no value has changed, and passes the notifier along so that a
    // receiver can tell who caused it.
    f->notifyOfChanges(CVNEqualizerFilterChangeGain, notifier);
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[1].value(kCVNEqualizerFilterDataNotifierKey).value<ObjectPtr>(), notifier);
}

TEST_F(EqualizerData, DictionaryFormsRoundTripThroughJsonAndMatchPresets) {
    auto eq = CVNEqualizerData::createInContext(context);
    eq->setBypassAsBool(false);
    eq->setPresetBasis(QStringLiteral("Bright"));
    eq->setPresetMatchesAsBool(true);
    auto f = filter(1200.5);
    f->setTypeAsEnum(CVNEqualizerFilterTypeHighShelf);
    f->setGainAsDouble(4.5);
    f->setGainLockedAsBool(true);
    f->setBandwidthUnitsAsEnum(CVNEqualizerBandwidthUnitsQ);
    eq->insertObjectInEqualizerFiltersAtIndex(f, 0);
    eq->insertObjectInEqualizerFiltersAtIndex(filter(80), 1);

    auto copy = CVNEqualizerData::createInContext(context);
    copy->updateFromDictionary(jsonRoundTrip(eq->asDictionary()));
    // Both sides are dictionaries written by the same method, so this also covers the filters'
    // order and the preset fields, which the filter comparison below does not.
    EXPECT_EQ(copy->asDictionary(), eq->asDictionary());
    EXPECT_TRUE(copy->equalizerFilters()[0]->isEqualToFilterData(*f));

    auto preset = context->insertNewObject(QStringLiteral("CVNEqualizerPreset"));
    for (const auto& source : eq->equalizerFilters()) {
        // The preset gets records of its own with equal values, so the match can't rest on both
        // lists holding the same objects.
        auto twin = CVNEqualizerFilterData::createInContext(context);
        twin->updateWithDictionary(source->asDictionary());
        preset->addObject(QStringLiteral("equalizerFilters"), twin);
    }
    EXPECT_TRUE(eq->matchesEqualizerPreset(preset));
    // 81 against 80 is far outside the tolerance, so one differing filter is enough to break the
    // match.
    copy->equalizerFilters()[1]->setFrequencyAsDouble(81);
    EXPECT_FALSE(copy->matchesEqualizerPreset(preset));
    copy->removeEqualizerFiltersObject(copy->equalizerFilters()[1]);
    EXPECT_FALSE(copy->matchesEqualizerPreset(preset)) << "the counts differ";
}

// Every stored attribute of an equalizer and of each of its filters, each away from its default, comes back through
// the dictionary a backup holds, into an equalizer that had other filters. A new attribute fails here until carried.
TEST_F(EqualizerData, AnEqualizersEverySettingRoundTripsThroughItsDictionaryFieldByField) {
    auto eq = CVNEqualizerData::createInContext(context);
    eq->setValueForKey(false, QStringLiteral("bypass"));
    eq->setValueForKey(QStringLiteral("Warm"), QStringLiteral("presetBasis"));
    eq->setValueForKey(true, QStringLiteral("presetMatches"));
    // The lock and bypass flags are true in the first filter and false in the second, and the
    // numbers differ too, so values swapped between filters would show. Each index equals the
    // filter's position, so the numbering done on insertion leaves it as given.
    const QList<QList<std::pair<QString, QVariant>>> filterValues = {
        {{QStringLiteral("type"), qint64(CVNEqualizerFilterTypeHighShelf)},
         {QStringLiteral("bypass"), true},
         {QStringLiteral("frequency"), 4800.0},
         {QStringLiteral("frequencyLocked"), true},
         {QStringLiteral("bandwidthOctaves"), 1.5},
         {QStringLiteral("bandwidthLocked"), true},
         {QStringLiteral("bandwidthUnits"), qint64(CVNEqualizerBandwidthUnitsQ)},
         {QStringLiteral("gain"), -7.5},
         {QStringLiteral("gainLocked"), true},
         {QStringLiteral("resonance"), 2.25},
         {QStringLiteral("resonanceLocked"), true},
         {QStringLiteral("indexAsNumber"), qint64(0)}},
        {{QStringLiteral("type"), qint64(CVNEqualizerFilterTypeLowShelf)},
         {QStringLiteral("bypass"), false},
         {QStringLiteral("frequency"), 90.0},
         {QStringLiteral("frequencyLocked"), false},
         {QStringLiteral("bandwidthOctaves"), 0.75},
         {QStringLiteral("bandwidthLocked"), false},
         {QStringLiteral("bandwidthUnits"), qint64(0)},
         {QStringLiteral("gain"), 3.0},
         {QStringLiteral("gainLocked"), false},
         {QStringLiteral("resonance"), 0.5},
         {QStringLiteral("resonanceLocked"), false},
         {QStringLiteral("indexAsNumber"), qint64(1)}},
    };
    for (qsizetype i = 0; i < filterValues.size(); ++i) {
        auto f = CVNEqualizerFilterData::createInContext(context);
        for (const auto& [key, value] : filterValues[i])
            f->setValueForKey(value, key);
        eq->insertObjectInEqualizerFiltersAtIndex(f, i);
    }

    auto copy = CVNEqualizerData::createInContext(context);
    // Gives the copy a filter that the load must replace; if it stayed, the copy would hold three
    // filters against two.
    copy->insertObjectInEqualizerFiltersAtIndex(filter(1000), 0);
    copy->updateFromDictionary(jsonRoundTrip(eq->asDictionary()));
    for (const QString& key : eq->entity().attributeNames()) {
        // Transient attributes are not kept in the store, so the dictionary isn't required to
        // carry them.
        if (eq->entity().attribute(key)->isTransient())
            continue;
        // Guards the comparison below: with the attribute left at its default, both records would
        // agree even if the dictionary had dropped it.
        EXPECT_TRUE(eq->has(key)) << key.toStdString() << " was left at its default";
        EXPECT_EQ(copy->stored(key), eq->stored(key)) << key.toStdString();
    }
    const auto filters = eq->equalizerFilters(), copies = copy->equalizerFilters();
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same
    // position.
    ASSERT_EQ(copies.size(), filters.size());
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const auto& f = filters[i];
        for (const QString& key : f->entity().attributeNames()) {
            if (f->entity().attribute(key)->isTransient())
                continue;
            EXPECT_TRUE(f->has(key)) << "filter " << i << " " << key.toStdString() << " was left at its default";
            EXPECT_EQ(copies[i]->stored(key), f->stored(key)) << "filter " << i << " " << key.toStdString();
        }
    }
}

TEST_F(EqualizerData, DeletingAFilterDetachesItFirst) {
    auto eq = CVNEqualizerData::createInContext(context);
    auto f = filter(500);
    eq->insertObjectInEqualizerFiltersAtIndex(f, 0);
    // Clears the pending changes first, so that a clean context at the end shows that the deletion
    // itself was saved.
    save();
    CVNEqualizerFilterData::deleteFilterData(f);
    EXPECT_TRUE(eq->equalizerFilters().isEmpty());
    EXPECT_TRUE(f->isDeleted());
    // The save may come later from the main loop, so the test lets the loop run. The check that
    // follows reports the case where the wait ends with changes still pending.
    vtest::runMainLoopUntil([&] { return !context->hasChanges(); });
    EXPECT_FALSE(context->hasChanges()) << "the deletion is saved";
}

TEST_F(EqualizerData, ASongsDictionaryCarriesTheFiltersOfBothEqualizers) {
    ASSERT_NE(CVNEqualizerDataForms::shared(), nullptr) << "linking the records installs their forms";
    // The cast gives null if the song holds no equalizer or one of another class, which the
    // assertions on the pairs turn into a failure instead of a crash.
    const auto equalizers = [](const CVNMediaItemLocalData& song) {
        return std::pair{std::dynamic_pointer_cast<CVNEqualizerData>(song.playbackEQ()),
                         std::dynamic_pointer_cast<CVNEqualizerData>(song.lineEQ())};
    };
    auto song = CVNMediaItemLocalData::createInContext(context);
    auto [music, line] = equalizers(*song);
    ASSERT_TRUE(music && line);
    music->setBypassAsBool(false);
    music->setPresetBasis(QStringLiteral("Warm"));
    auto shelf = filter(120);
    shelf->setTypeAsEnum(CVNEqualizerFilterTypeLowShelf);
    shelf->setGainAsDouble(3.5);
    music->insertObjectInEqualizerFiltersAtIndex(shelf, 0);
    music->insertObjectInEqualizerFiltersAtIndex(filter(2500), 1);
    // The two equalizers get opposite bypass values, different filters and a preset basis on one
    // side only, so data ending up in the wrong one is noticed.
    line->setBypassAsBool(true);
    auto cut = filter(80);
    cut->setTypeAsEnum(CVNEqualizerFilterTypeHighPass);
    cut->setBypassAsBool(true);
    line->insertObjectInEqualizerFiltersAtIndex(cut, 0);

    const QVariantMap written = song->asDictionary();
    // The two are laid out differently: the music equalizer's filters sit directly in the song's
    // dictionary, while the line equalizer is nested whole under its own key.
    EXPECT_EQ(written.value("equalizerFilters").toList(), music->equalizerFiltersAsPList());
    EXPECT_EQ(written.value("lineEQ").toMap(), line->asDictionary());

    auto copy = CVNMediaItemLocalData::createInContext(context);
    copy->updateWithDictionary(jsonRoundTrip(written));
    auto [copiedMusic, copiedLine] = equalizers(*copy);
    ASSERT_TRUE(copiedMusic && copiedLine);
    EXPECT_EQ(frequencies(*copiedMusic), (QList<double>{120, 2500}));
    EXPECT_EQ(indexes(*copiedMusic), (QList<qint64>{0, 1}));
    EXPECT_TRUE(music->equalizerFilters()[0]->isEqualToFilterData(*copiedMusic->equalizerFilters()[0]));
    // Bypass and preset basis are not part of the filter list, so they need checks of their own
    // for the music equalizer; the line equalizer is compared as one dictionary.
    EXPECT_FALSE(copiedMusic->bypassAsBool());
    EXPECT_EQ(copiedMusic->presetBasis(), QStringLiteral("Warm"));
    EXPECT_EQ(copiedLine->asDictionary(), line->asDictionary());
    EXPECT_TRUE(copiedLine->bypassAsBool());
    ASSERT_EQ(copiedLine->equalizerFilters().size(), 1);
    EXPECT_EQ(copiedLine->equalizerFilters()[0]->typeAsEnum(), CVNEqualizerFilterTypeHighPass);
    // The filter's bypass is separate from that of the equalizer holding it, so both are checked.
    EXPECT_TRUE(copiedLine->equalizerFilters()[0]->bypassAsBool());

    auto loaded = refetch(copy);
    ASSERT_NE(loaded, nullptr);
    // Both sides go through JSON, so a number that merely changed its type on the way can't cause
    // a mismatch.
    EXPECT_EQ(jsonRoundTrip(loaded->asDictionary()).value("lineEQ"), jsonRoundTrip(written).value("lineEQ"))
        << "the filters are stored, not only held";
}

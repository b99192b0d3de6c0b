/*
 * Exercises the list of equalizer presets that hangs off a CVNConfigData object: merging
 * predefined and imported entries into it, storing, renaming and removing presets, drawing their
 * thumbnails, and exporting and importing them. The tests share one fixture, which supplies a
 * config, one equalizer setting and a controller, and most build their input from small
 * dictionaries shaped like the preset property list. Much of the work under test finishes on a
 * later event loop turn, so eqtest::nextTurns() stands between an action and the checks on its
 * delayed effects. Where a test must tell a kept preset from a recreated one, it compares shared
 * pointers rather than names.
 */
#include "EqualizerTestSupport.h"
#include "model/ModelFixture.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/CVNEqualizerFilterData.h"
#include "equalizer/CVNEqualizerPreset.h"
#include "equalizer/EqualizerController.h"
#include "model/CVNEqualizerPresetLists.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNEqualizerPalette.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>

using namespace platform;

namespace {

// Bandwidth, type and bypass are fixed, so two entries differ only in frequency, gain and index.
QVariantMap filterEntry(double hz, double gain, int index) {
    return {{"type", 0},    {"frequency", hz}, {"bandwidthOctaves", 1.0},
            {"gain", gain}, {"bypass", false}, {"indexAsNumber", index}};
}

// Carries a single filter at gain -3 and no "image" key. Two entries with the same arguments
// therefore describe equal presets, while changing hz alone is enough to make a merge see a
// changed one.
QVariantMap presetEntry(const QString& name, double hz, bool modifiable = false) {
    return {{"name", name}, {"modifiable", modifiable}, {"equalizerFilters", QVariantList{filterEntry(hz, -3, 0)}}};
}

// The setting in data is not given to the controller by SetUp; a test does that through
// showFilters() or setEqualizerData(), so tests that only touch the list run without a shown
// setting.
struct Presets : ModelFixture {
    QTemporaryDir defaultsDir;
    std::shared_ptr<CVNConfigData> config;
    std::shared_ptr<CVNEqualizerData> data;
    std::shared_ptr<EqualizerController> eq = EqualizerController::create();

    void SetUp() override {
        ModelFixture::SetUp();
        // UserDefaults::standard() is shared by the whole process, so each test points it at a
        // file in its own temporary directory. Otherwise the "presets updated" key set by one
        // test's merge would change how the next test's first merge behaves.
        UserDefaults::standard().setFilePath(defaultsDir.filePath("defaults.ini"));
        config = insert<CVNConfigData>("CVNConfigData");
        data = CVNEqualizerData::createInContext(context);
        eq->setConfigData(config);
    }
    QStringList names() const {
        QStringList out;
        for (const auto& p : CVNEqualizerPresets::equalizerPresets(*config))
            out.append(p->name());
        return out;
    }
    std::shared_ptr<CVNEqualizerPreset> find(const QString& name) const {
        return CVNEqualizerPresets::equalizerFindPresetNamed(*config, name);
    }
    // The result is not a success flag. A first merge that creates every preset returns false, and
    // so does a load that finds nothing to change, while a merge that only reorders the list or
    // drops presets returns true.
    bool merge(const QVariantList& entries, bool userDefined) {
        const bool result = CVNEqualizerPresets::equalizerLoadPresetsFromPList(*config, entries, userDefined);
        eqtest::nextTurns(); // the defaults key is set on a later turn
        return result;
    }
    // A setting with filters at the given frequencies, shown by the controller.
    void showFilters(const QList<double>& hz) {
        for (double f : hz) {
            auto r = CVNEqualizerFilterData::createInContext(context);
            r->setFrequencyAsDouble(f);
            r->setBandwidthOctavesAsDouble(1);
            r->setGainAsDouble(-4);
            data->insertObjectInEqualizerFiltersAtIndex(r, data->equalizerFilters().size());
        }
        eq->setEqualizerData(data);
        eqtest::nextTurns();
    }
};

} // namespace

TEST_F(Presets, FirstMergeReplacesLaterMergesReorderAndDropObsoletes) {
    const QVariantList abc{presetEntry("A", 100), presetEntry("B", 200), presetEntry("C", 300)};
    EXPECT_FALSE(merge(abc, false)) << "every preset was created, and the creation saved";
    EXPECT_EQ(names(), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(UserDefaults::standard().boolForKey(CVNEqualizerPresets::kPresetsUpdatedDefaultsKey));
    EXPECT_FALSE(find("A")->modifiable());

    // Before the first merge a preset equal to its entry is still created anew; after it, kept.
    UserDefaults::standard().setBool(false, CVNEqualizerPresets::kPresetsUpdatedDefaultsKey);
    auto a = find("A");
    merge(abc, false);
    EXPECT_NE(find("A"), a);
    // Fetched again because the merge above replaced the object; the old pointer would make the
    // next comparison fail.
    a = find("A");
    merge(abc, false);
    EXPECT_EQ(find("A"), a);

    // C, A, X (user), B equal to their entries: moved into order, nothing created.
    auto x = CVNEqualizerPreset::createWithName("X", true, context);
    // Index 3 is the end of the three-preset list, so X starts behind A, B and C before the two
    // moves scatter the order.
    CVNEqualizerPresets::insertObjectInEqualizerPresetsAtIndex(*config, x, 3);
    CVNEqualizerPresets::moveEqualizerPresetsObjectsAtIndexes(*config, {2}, 0); // C A B X
    CVNEqualizerPresets::moveEqualizerPresetsObjectsAtIndexes(*config, {3}, 2); // C A X B
    ASSERT_EQ(names(), (QStringList{"C", "A", "X", "B"}));
    // Holds the preset objects themselves, so the loop below fails if a preset was recreated under
    // the same name instead of being moved.
    const auto before = CVNEqualizerPresets::equalizerPresets(*config);
    EXPECT_TRUE(merge(abc, false));
    EXPECT_EQ(names(), (QStringList{"A", "B", "C", "X"}));
    for (const auto& p : CVNEqualizerPresets::equalizerPresets(*config))
        EXPECT_TRUE(before.contains(p)) << p->name().toStdString();

    // A changed entry replaces its preset; one no longer named goes; the user's preset stays.
    EXPECT_TRUE(merge(QVariantList{presetEntry("A", 100), presetEntry("C", 333)}, false));
    EXPECT_EQ(names(), (QStringList{"A", "C", "X"}));
    EXPECT_EQ(find("C")->equalizerFilters()[0]->frequencyAsDouble(), 333);
}

TEST_F(Presets, NameCollisionsKeepTheUsersPreset) {
    auto mine = CVNEqualizerPreset::createWithName("Warm", true, context);
    CVNEqualizerPresets::insertObjectInEqualizerPresetsAtIndex(*config, mine, 0);
    // The predefined entry takes the name "Warm", and the user's preset of that name is renamed to
    // "Warm 2" rather than deleted. The pointer check below shows it is still the same object.
    merge(QVariantList{presetEntry("Warm", 150)}, false);
    EXPECT_EQ(names(), (QStringList{"Warm", "Warm 2"}));
    EXPECT_FALSE(find("Warm")->modifiable());
    EXPECT_EQ(find("Warm 2"), mine);
    EXPECT_FALSE(mine->isDeleted());

    // An import never replaces a predefined preset, and adds the rest at the end.
    const auto predefined = find("Warm");
    // Three entries, three outcomes: "Warm" meets a predefined preset and is ignored, so 150 stays
    // and 999 is dropped; "Imported" is new and goes to the end; the bare number is not a
    // dictionary and is skipped without stopping the merge.
    merge(QVariantList{presetEntry("Warm", 999, true), presetEntry("Imported", 500, true), QVariant(3)}, true);
    EXPECT_EQ(find("Warm"), predefined);
    EXPECT_EQ(predefined->equalizerFilters()[0]->frequencyAsDouble(), 150);
    EXPECT_EQ(names(), (QStringList{"Warm", "Warm 2", "Imported"}));
    EXPECT_TRUE(find("Imported")->modifiable());
    EXPECT_EQ(find(""), nullptr);
}

TEST_F(Presets, DictionaryFormLimitsFiltersAndDrawsAMissingThumbnail) {
    QVariantList twelve;
    // Twelve filters from 100 to 1200, three more than the nine that a preset keeps.
    for (int i = 0; i < 12; ++i)
        twelve.append(filterEntry(100.0 * (i + 1), -1, i));
    CVNEqualizerPresets::equalizerCreatePresetFromPList(
        *config, QVariantMap{{"name", "Many"}, {"modifiable", true}, {"equalizerFilters", twelve}}, 0, true);
    const auto many = find("Many");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->equalizerFilters().size(), 9);
    EXPECT_TRUE(many->image().isEmpty());
    // Creation leaves the image data empty; the thumbnail is drawn on a later turn, so uiImage()
    // is asked only after this.
    eqtest::nextTurns();
    const QImage thumbnail = many->uiImage();
    EXPECT_EQ(thumbnail.size(), QSize(320, 240));

    // Data that is not an image is cleared and drawn again; so is one too large to decode.
    many->setImage("not a picture");
    // Reading has a side effect: when the stored bytes cannot be decoded, uiImage() returns a null
    // image and clears them, and the drawing that follows on a later turn fills them again.
    EXPECT_TRUE(many->uiImage().isNull());
    EXPECT_TRUE(many->image().isEmpty());
    eqtest::nextTurns();
    EXPECT_FALSE(many->image().isEmpty());
    // A valid PNG of 4000 x 10 = 40,000 pixels, fewer than the 76,800 of a 320 x 240 thumbnail, so
    // it is not the pixel count that gets it refused.
    QImage huge(4000, 10, QImage::Format_RGB32);
    huge.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    huge.save(&buffer, "PNG");
    many->setImage(png);
    EXPECT_TRUE(many->uiImage().isNull());

    // The dictionary a preset writes must compare equal to that preset, since a merge relies on
    // such a comparison to decide whether to keep or rebuild. A dictionary with only the name
    // lacks the filters and must not match.
    const QVariantMap written = many->asDictionaryNoImages();
    EXPECT_FALSE(written.contains("image"));
    EXPECT_TRUE(many->isEqualToPList(written));
    EXPECT_FALSE(many->isEqualToPList(QVariantMap{{"name", "Many"}}));
}

// Each preset is named after the case it stands for, and the table further down lists what is
// expected of it. The presets begin alike, with a drawn thumbnail, and are then changed before or
// during the background decoding.
TEST_F(Presets, ThumbnailsDecodedInTheBackgroundComeBackOnTheMainQueueAsUiImageMakesThem) {
    for (const char* name : {"Drawn", "Broken", "Replaced", "Gone", "Empty"})
        CVNEqualizerPresets::equalizerCreatePresetFromPList(*config, presetEntry(QString::fromLatin1(name), 200, true),
                                                            0, true);
    eqtest::nextTurns(); // the missing thumbnails are drawn
    // These shared pointers also keep the "Gone" preset's object alive after it is deleted from
    // the list.
    const auto all = CVNEqualizerPresets::equalizerPresets(*config);
    for (const auto& preset : all)
        ASSERT_FALSE(preset->image().isEmpty()) << preset->name().toStdString();
    const QImage drawn = find("Drawn")->uiImage();
    ASSERT_EQ(drawn.size(), QSize(320, 240));
    // Real picture bytes, set on "Replaced" later, while its earlier bad data is being decoded.
    const QByteArray replacement = find("Drawn")->image();
    find("Broken")->setImage("not a picture");
    find("Replaced")->setImage("not a picture either");
    find("Empty")->setImage({});

    QHash<QString, QImage> delivered;
    // The callback writes to a local by reference, so delivered must still exist whenever it runs;
    // the loop below waits for it.
    CVNEqualizerPresets::uiImagesInBackground(all,
                                              [&](const std::shared_ptr<CVNEqualizerPreset>& preset,
                                                  const QImage& image) { delivered.insert(preset->name(), image); });
    EXPECT_TRUE(delivered.isEmpty()) << "nothing is decoded while the caller waits";
    // Changes made while the images are decoded: data replaced by a picture, and a preset deleted.
    find("Replaced")->setImage(replacement);
    CVNEqualizerPreset::deletePreset(find("Gone"));
    QDeadlineTimer deadline(30000);
    // Each pass handles Qt events and then drains the main queue, on which the results come back.
    // The loop ends at the first delivery, so the checks below count on the results arriving in
    // the same drain; the 30 seconds only bound a failing run.
    while (delivered.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        platform::DispatchQueue::drainMainQueue();
    }

    struct Row {
        const char* name;
        bool delivered;
        bool picture; // what was delivered
        bool keepsData;
    } const rows[] = {
        {"Drawn", true, true, true},     {"Broken", true, false, false}, // cleared, then drawn again below
        {"Replaced", true, false, true}, // the picture set meanwhile is the preset's own
        {"Gone", false, false, false},   {"Empty", false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString name = QString::fromLatin1(r.name);
        EXPECT_EQ(delivered.contains(name), r.delivered);
        // For a preset that was not delivered, value() yields a null QImage, so its picture column
        // has to be false as well.
        EXPECT_EQ(!delivered.value(name).isNull(), r.picture);
        // Checked only for delivered rows, because find() returns null for the deleted "Gone".
        if (r.delivered && r.keepsData)
            EXPECT_FALSE(find(name)->image().isEmpty());
    }
    EXPECT_EQ(delivered.value("Drawn"), drawn) << "the same image uiImage makes";
    EXPECT_EQ(find("Replaced")->image(), replacement);
    // Compared with the old bytes instead of being required empty, so the check holds whether or
    // not the new thumbnail has been drawn by now.
    EXPECT_NE(find("Broken")->image(), QByteArray("not a picture")) << "data that is no picture is cleared";
    EXPECT_EQ(find("Gone"), nullptr);
    eqtest::nextTurns();
    EXPECT_EQ(find("Broken")->uiImage().size(), QSize(320, 240)) << "data that was no picture is drawn again";
}

TEST_F(Presets, StoreAndValidateErrors) {
    merge(QVariantList{presetEntry("Predefined", 100)}, false);
    showFilters({300, 3000});
    struct Case {
        const char* label;
        QString name;
        uint32_t flags;
        QString domain;
        qint64 code;
        const char* reasonEnd;
    };
    // A user preset first, to collide with.
    platform::Error error;
    ASSERT_TRUE(eq->equalizerCreateUserDefinedPresetFromCurrentFiltersError(&error)) << error.toString().toStdString();
    EXPECT_EQ(names(), (QStringList{"Predefined", "User Defined Preset 1"}));
    EXPECT_EQ(eq->equalizerPresetBasis(), nullptr) << "the basis is re-read on a later turn";
    eqtest::nextTurns();
    EXPECT_EQ(eq->equalizerPresetAsString(), "User Defined Preset 1");
    EXPECT_EQ(find("User Defined Preset 1")->image().isEmpty(), false);

    // The shown filters still equal those of the user preset just created. The first case uses a
    // free name, "New", so only the matching filters can refuse it; the other two are refused for
    // their names, before the filters are reported.
    const Case cases[] = {
        {"same filters as a preset", "New", 0, kCVNEqualizerPresetFatalErrorDomain, 17,
         "Preset 'User Defined Preset 1' already contains matching filter data."},
        {"blank", "", 0, kCVNEqualizerPresetFatalErrorDomain, 2, "Preset name string cannot be blank."},
        {"predefined name", "Predefined", 0, kCVNEqualizerPresetFatalErrorDomain, 1,
         "Please choose a different name for your equalizer preset."},
    };
    for (const auto& c : cases) {
        platform::Error e;
        EXPECT_FALSE(eq->equalizerStorePresetNamed(c.name, {}, nullptr, c.flags, &e)) << c.label;
        EXPECT_EQ(e.domain, c.domain) << c.label;
        EXPECT_EQ(e.code, c.code) << c.label;
        // Only the ending is compared, so the reason may have other text in front of it.
        EXPECT_TRUE(e.userInfo.value("reason").toString().endsWith(c.reasonEnd))
            << c.label << ": " << e.userInfo.value("reason").toString().toStdString();
    }
    EXPECT_EQ(names().size(), 2) << "nothing was created";

    // Change the filters, then store under the user preset's name: a warning that may be overridden.
    eq->equalizerFilters()[0]->setGain(-9);
    eqtest::nextTurns();
    platform::Error warning;
    EXPECT_FALSE(eq->equalizerStorePresetNamed("User Defined Preset 1", {}, nullptr, 0, &warning));
    EXPECT_EQ(warning.domain, kCVNEqualizerPresetWarningErrorDomain);
    // Code 17 also appears above in the fatal domain for matching filters, so the domain, not the
    // code, tells an error that can be overridden from one that cannot.
    EXPECT_EQ(warning.code, 17);
    EXPECT_EQ(warning.userInfo.value("prompt").toString(), "Do you want to overwrite it?");
    // The flag value handed out here is the one the next call passes back to confirm the
    // overwrite.
    EXPECT_EQ(warning.userInfo.value("flags").toInt(), 1);
    const auto old = find("User Defined Preset 1");
    // Overwriting builds a new preset and deletes the old one, so pointers held from before go
    // stale. The variable old keeps the deleted object alive long enough to ask it isDeleted().
    EXPECT_TRUE(eq->equalizerStorePresetNamed("User Defined Preset 1", "mine", nullptr, 1, &warning));
    EXPECT_NE(find("User Defined Preset 1"), old);
    EXPECT_TRUE(old->isDeleted());
    EXPECT_EQ(names(), (QStringList{"Predefined", "User Defined Preset 1"}));
    EXPECT_EQ(find("User Defined Preset 1")->details(), "mine");
    EXPECT_EQ(find("User Defined Preset 1")->equalizerFilters()[0]->gainAsDouble(), -9);

    platform::Error e;
    EXPECT_FALSE(eq->equalizerPresetValidNewName(nullptr, "Predefined", &e));
    EXPECT_EQ(e.code, 1);
    // The first argument is the preset that is to bear the name, so its own current name is no
    // collision. With nullptr, as above, a name already in the list is refused.
    EXPECT_TRUE(eq->equalizerPresetValidNewName(find("User Defined Preset 1"), "User Defined Preset 1", &e));
    EXPECT_TRUE(eq->equalizerPresetValidNewName(nullptr, "Fresh", &e));

    // Removing the basis preset clears the setting's basis.
    eqtest::nextTurns();
    EXPECT_EQ(data->presetBasis(), "User Defined Preset 1");
    eq->equalizerRemovePresetNamed("User Defined Preset 1");
    EXPECT_TRUE(data->presetBasis().isNull());
    EXPECT_EQ(names(), (QStringList{"Predefined"}));
}

TEST_F(Presets, NextUserDefinedNameFillsTheFirstGap) {
    // Inserting each at index 0 leaves the list as 3, 1, so the search for a free number may not
    // depend on list order: 1 is taken, 2 is free.
    for (const char* name : {"User Defined Preset 1", "User Defined Preset 3"})
        CVNEqualizerPresets::insertObjectInEqualizerPresetsAtIndex(
            *config, CVNEqualizerPreset::createWithName(name, true, context), 0);
    EXPECT_EQ(eq->equalizerPresetNextUserDefinedName(), "User Defined Preset 2");
}

TEST_F(Presets, LoadingAPresetAndFollowingItsRename) {
    // The filters are given as 2000 then 90, out of frequency order, so that the check on the
    // first loaded filter shows the sorting.
    merge(
        QVariantList{QVariantMap{{"name", "Two"},
                                 {"modifiable", true},
                                 {"equalizerFilters", QVariantList{filterEntry(2000, -2, 0), filterEntry(90, 5, 1)}}}},
        true);
    // This filter must vanish on loading: the size of 2 below shows that a preset replaces the
    // shown filters rather than joining them.
    showFilters({700});
    eq->equalizerLoadPresetNamed("Two");
    EXPECT_EQ(eq->equalizerFilters().size(), 2);
    EXPECT_EQ(eq->equalizerFilters()[0]->frequency(), 90) << "sorted as added";
    EXPECT_EQ(data->presetBasis(), "Two");
    EXPECT_TRUE(data->presetMatchesAsBool());
    eqtest::nextTurns();
    // Another song's setting, not shown, based on the same preset follows the rename as well.
    auto other = CVNEqualizerData::createInContext(context);
    // This setting is known to the context but never given to the controller, so the rename has to
    // reach settings beyond the shown one. The one based on "Elsewhere" guards against changing
    // too many.
    other->setPresetBasis("Two");
    auto unrelated = CVNEqualizerData::createInContext(context);
    unrelated->setPresetBasis("Elsewhere");
    find("Two")->setName("Renamed");
    eqtest::nextTurns();
    EXPECT_EQ(data->presetBasis(), "Renamed");
    EXPECT_EQ(eq->equalizerPresetAsString(), "Renamed");
    EXPECT_EQ(other->presetBasis(), "Renamed");
    EXPECT_EQ(unrelated->presetBasis(), "Elsewhere");
}

TEST_F(Presets, BundledPresetsLoad) {
    // A path with no resource behind it gives false, the same value as a load that changes
    // nothing, so the result does not tell the two apart.
    EXPECT_FALSE(CVNEqualizerPresets::equalizerLoadPredefinedPresets(*config, ":/nothing.plist"));
    CVNEqualizerPresets::equalizerLoadPredefinedPresets(*config);
    eqtest::nextTurns();
    const QStringList loaded = names();
    ASSERT_GE(loaded.size(), 5);
    for (const auto& p : CVNEqualizerPresets::equalizerPresets(*config)) {
        EXPECT_FALSE(p->modifiable());
        EXPECT_FALSE(p->nameLocalized().isEmpty());
        EXPECT_FALSE(p->equalizerFilters().isEmpty()) << p->name().toStdString();
    }
    // A second start, once the thumbnails are drawn, keeps every preset as it is.
    const auto first = CVNEqualizerPresets::equalizerPresets(*config);
    EXPECT_FALSE(CVNEqualizerPresets::equalizerLoadPredefinedPresets(*config));
    // Compares the lists pointer by pointer, so both a recreated preset and a changed order would
    // fail.
    EXPECT_EQ(CVNEqualizerPresets::equalizerPresets(*config), first);
    for (const auto& p : first)
        EXPECT_FALSE(p->image().isEmpty()) << p->name().toStdString();

    // Loaded into a setting, each still matches once its live filters have clamped and written back.
    eq->setEqualizerData(data);
    for (const auto& p : first) {
        eq->equalizerLoadPresetNamed(p->name());
        // Loading sets the match flag to true at once. The turn lets the live filters write their
        // clamped values back, and the explicit check then compares again, so a bundled value
        // outside the filters' range would show up here.
        eqtest::nextTurns();
        eq->equalizerPresetCheckMatch();
        EXPECT_TRUE(data->presetMatchesAsBool()) << p->name().toStdString();
    }
}

TEST_F(Presets, SettingsExportCarriesTheSongsFiltersAndTheUserPresets) {
    ASSERT_NE(CVNEqualizerPresetLists::shared(), nullptr) << "linking the equalizer installs the preset lists";
    auto song = CVNMediaItemLocalData::createInContext(context);
    config->addObject("mediaItems", song);
    auto music = std::dynamic_pointer_cast<CVNEqualizerData>(song->playbackEQ());
    auto line = std::dynamic_pointer_cast<CVNEqualizerData>(song->lineEQ());
    ASSERT_TRUE(music && line);
    // Different frequencies for the two settings, 250 and 4000, so an export or import that
    // swapped them would be noticed.
    for (auto [eqData, hz] : {std::pair{music, 250.0}, std::pair{line, 4000.0}}) {
        auto f = CVNEqualizerFilterData::createInContext(context);
        f->setFrequencyAsDouble(hz);
        f->setGainAsDouble(-5);
        eqData->insertObjectInEqualizerFiltersAtIndex(f, 0);
    }
    merge(QVariantList{presetEntry("Predefined", 100)}, false);
    merge(QVariantList{presetEntry("Mine", 640, true)}, true);

    QVariantMap exported;
    config->addConfigExportToDictionary(exported);
    // Passing through JSON leaves only what the written format can carry, so the import below
    // works from the same kind of values as one read from a file.
    exported = jsonRoundTrip(exported);
    const QVariantMap track = exported.value("trackData").toList().value(0).toMap();
    // The playback filters lie directly in the track's dictionary, while those of the line setting
    // are nested one level deeper under "lineEQ".
    EXPECT_EQ(track.value("equalizerFilters").toList().value(0).toMap().value("frequency").toDouble(), 250);
    EXPECT_EQ(track.value("lineEQ").toMap().value("equalizerFilters").toList().value(0).toMap().value("frequency"),
              4000.0);
    const QVariantList presets = exported.value("configData").toMap().value("equalizerPresets").toList();
    ASSERT_EQ(presets.size(), 1) << "only the user's presets travel";
    EXPECT_EQ(presets[0].toMap().value("name"), "Mine");
    EXPECT_FALSE(presets[0].toMap().contains("image"));

    // Read into another store.
    reopen();
    // From here on the test uses only objects created after the reopen, plus the exported
    // dictionaries; the fixture's config still refers to the earlier store.
    auto other = insert<CVNConfigData>("CVNConfigData");
    other->updateEqualizerPresetsFromDictionary(exported.value("configData"));
    const auto imported = CVNEqualizerPresets::equalizerFindPresetNamed(*other, "Mine");
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->equalizerFilters().value(0)->frequencyAsDouble(), 640);
    auto copy = CVNMediaItemLocalData::createInContext(context);
    copy->updateWithDictionary(track);
    EXPECT_EQ(
        std::dynamic_pointer_cast<CVNEqualizerData>(copy->lineEQ())->equalizerFilters().value(0)->frequencyAsDouble(),
        4000);
    EXPECT_EQ(std::dynamic_pointer_cast<CVNEqualizerData>(copy->playbackEQ())
                  ->equalizerFilters()
                  .value(0)
                  ->frequencyAsDouble(),
              250);
}

TEST_F(Presets, ImportedPresetsStayTheUsersThroughTheNextStartsMerge) {
    // Dictionaries from older files carry no flag, or a flag that would make the preset look predefined.
    QVariantMap withoutFlag = presetEntry("Mine", 400, true);
    withoutFlag.remove("modifiable");
    const QVariantMap flaggedPredefined = presetEntry("Theirs", 500, false);
    // With userDefined true, both a missing flag and an explicit false end up as modifiable. The
    // kind of load decides, not the entry.
    merge(QVariantList{withoutFlag, flaggedPredefined}, true);
    ASSERT_TRUE(find("Mine") && find("Theirs"));
    EXPECT_TRUE(find("Mine")->modifiable());
    EXPECT_TRUE(find("Theirs")->modifiable());

    // The next start: the resource names neither, so a predefined preset would be obsolete.
    merge(QVariantList{presetEntry("A", 100)}, false);
    EXPECT_EQ(names(), (QStringList{"A", "Mine", "Theirs"}));
    // Run twice because the first predefined merge takes a path of its own; by the second the
    // defaults key is set, and presets that are no longer named get dropped unless they are the
    // user's.
    merge(QVariantList{presetEntry("A", 100)}, false);
    EXPECT_EQ(names(), (QStringList{"A", "Mine", "Theirs"}));

    // A predefined entry without the flag stays predefined.
    QVariantMap predefined = presetEntry("B", 200);
    predefined.remove("modifiable");
    merge(QVariantList{presetEntry("A", 100), predefined}, false);
    ASSERT_TRUE(find("B"));
    EXPECT_FALSE(find("B")->modifiable());
}

TEST_F(Presets, ThumbnailsAreDrawnOnTheEqualizerBackgroundGradient) {
    const QList<QColor> palette = AppColors::equalizerBackgroundGradient();
    ASSERT_GE(palette.size(), 2);
    EXPECT_EQ(eq->equalizerPresetBackgroundGradientColors(), palette);

    // Without filters the curve runs through the middle: the left column away from it shows the gradient.
    QImage image;
    ASSERT_TRUE(image.loadFromData(eq->equalizerGraphPng(320, 240), "PNG"));
    // Allows a difference of 2 per channel, for rounding in the gradient's interpolation.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    EXPECT_TRUE(near(image.pixelColor(0, 0), palette.front())) << image.pixelColor(0, 0).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(0, 239), palette.back())) << image.pixelColor(0, 239).name().toStdString();
    // The brightest stop lies inside, not at either end.
    const QColor brightest = palette[2].lightness() > palette[3].lightness() ? palette[2] : palette[3];
    int lightest = 0;
    // Samples every fourth row of the left column and leaves out rows 100 to 140, 20 either side
    // of the middle at 120, where the flat curve would be measured instead of the background.
    for (int y = 0; y < 240; y += 4)
        if (y < 100 || y > 140)
            lightest = std::max(lightest, image.pixelColor(0, y).lightness());
    EXPECT_NEAR(lightest, brightest.lightness(), 4);
}

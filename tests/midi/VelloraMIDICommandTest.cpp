// The command table: the 49 commands in order, the controller labels, stored controllers and their keys,
// conflicts, and the command that cannot be customized.

#include "MidiTestSupport.h"

#include "artwork/CVNArtworkInstall.h"

using namespace vtest::midi;

// Index 0 to 127 is a controller number and shown as such; from 128 on the index is 128 plus a
// note number. Index 188 is note 60: 60 / 12 = 5 octaves, and counting starts at -2, so C3. Index
// 255 is note 127, ten octaves and seven semitones up: G8.
TEST(VelloraMIDICommandLabels, NumbersThenNoteNamesWithSharps) {
    const QStringList labels = VelloraMIDICommand::midiCommandLabels();
    ASSERT_EQ(labels.size(), 256);
    const std::pair<int, const char*> cases[] = {{0, "0"},           {7, "7"},     {127, "127"}, {128, "C-2"},
                                                 {129, "C\u266F-2"}, {140, "C-1"}, {152, "C0"},  {188, "C3"},
                                                 {189, "C\u266F3"},  {255, "G8"}};
    for (auto [index, text] : cases)
        EXPECT_EQ(labels.at(index), QString::fromUtf8(text)) << index;
}

// The environment is declared before the service, so the temporary defaults and the fake bus are
// in place when the service is built, and they outlast it on the way down.
struct MidiCommandTable : ::testing::Test {
    MidiEnvironment env;
    VelloraMidiController::Ptr service = env.makeRunning();
};

TEST_F(MidiCommandTable, FortyNineCommandsInListOrder) {
    const auto& commands = service->midiCommands();
    ASSERT_EQ(commands.size(), 49);
    // The default controller doubles as a command's identity in these tests, because
    // commandWithDefault looks commands up by it. Row 16 is 111, the first mark; row 24 is 119,
    // the ninth; row 48 is 7, the volume.
    const uint16_t defaults[] = {3,   14,  24,  23,  63,  9,   104, 105, 20, 21,  85,  28, 29, 89, 90, 88, 111,
                                 112, 113, 114, 115, 116, 117, 118, 119, 15, 22,  25,  26, 30, 31, 87, 52, 53,
                                 54,  55,  56,  57,  58,  59,  60,  61,  62, 102, 103, 86, 80, 81, 7};
    for (int k = 0; k < 49; ++k)
        EXPECT_EQ(commands.at(k)->defaultController(), defaults[k]) << k;
    EXPECT_EQ(commands.at(0)->title(), QStringLiteral("Play or Pause"));
    EXPECT_EQ(commands.at(0)->commandDescription(),
              QStringLiteral("Toggles between play and pause.\nValue is ignored."));
    EXPECT_EQ(commands.at(16)->title(), QStringLiteral("Select Mark 1"));
    EXPECT_EQ(commands.at(24)->title(), QStringLiteral("Select Mark 9"));
    // The comparison is exact, and the texts of rows 10 and 16 differ by the final full stop, so
    // one shared string would fail one of these two checks.
    EXPECT_EQ(commands.at(10)->commandDescription(), QStringLiteral("Value is ignored."));
    EXPECT_EQ(commands.at(16)->commandDescription(), QStringLiteral("Value is ignored"));
    EXPECT_FALSE(commands.at(48)->allowsCustomization());
    EXPECT_EQ(commands.at(48)->title(), QStringLiteral("Volume"));
    for (int k = 0; k < 48; ++k)
        EXPECT_TRUE(commands.at(k)->allowsCustomization()) << k;
    EXPECT_FALSE(commands.at(0)->controllerTypeImage().isNull()); // a drawn label type
}

TEST_F(MidiCommandTable, ConflictsAreMarkedStoredAndClearedByReset) {
    auto play = commandWithDefault(*service, 3);
    auto skip = commandWithDefault(*service, 9);
    // The key ends in the command's default controller, not the current one, so it stays the same
    // while the user assigns other controllers.
    const QString key = QStringLiteral("com.corvanetech.vellora.midi.channel.command.9");
    EXPECT_EQ(skip->userDefaultsKey(), key);
    // Play or Pause is not touched here, yet it is marked too: a conflict belongs to everyone who
    // holds the number, and the service's set names that number once.
    skip->setController(3);
    EXPECT_TRUE(play->inConflict());
    EXPECT_TRUE(skip->inConflict());
    EXPECT_EQ(play->titleDisplayColor(), VelloraMIDICommand::conflictColor());
    EXPECT_EQ(skip->titleDisplayColor(), QColor::fromRgbF(1.0f, 0.2f, 0.2f, 1.0f));
    EXPECT_EQ(service->conflictedMidiControllers(), QSet<uint16_t>{3});
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(key), 3);
    EXPECT_FALSE(skip->isDefaultValue());

    // Resetting one command frees the other as well. The key reads 9 afterwards, so the stored 3
    // does not come back at the next start.
    service->resetMidiCommandToDefault(skip);
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(key), 9);
    EXPECT_FALSE(play->inConflict());
    EXPECT_FALSE(skip->inConflict());
    EXPECT_NE(play->titleDisplayColor(), VelloraMIDICommand::conflictColor());
    EXPECT_TRUE(service->conflictedMidiControllers().isEmpty());
}

TEST_F(MidiCommandTable, SharedControllerIsHandledAndMarked) {
    auto skip = commandWithDefault(*service, 9);
    // 188 is 128 + 60, so the command now answers to note 60 and counts as a note-on command.
    skip->setController(188);
    EXPECT_EQ(skip->label(), QStringLiteral("C3"));
    EXPECT_TRUE(skip->isNoteOn());
    // "Skip" stands before "Go To Previous Mark" in the list.
    auto previous = commandWithDefault(*service, 20);
    previous->setController(188);
    EXPECT_TRUE(skip->inConflict() && previous->inConflict());
    // The result tells whether a command holds the controller. Sharing 188 does not block it: the
    // event is still handled.
    EXPECT_TRUE(service->handleMidiEventWithControlValue(188, 100));
    EXPECT_FALSE(service->handleMidiEventWithControlValue(77, 1)); // nobody holds 77
}

TEST_F(MidiCommandTable, StoredControllersLoadAndVolumeIgnoresItsKey) {
    auto& defaults = platform::UserDefaults::standard();
    // The fixture's service is already running with its own controllers, so the values are stored
    // first and a second service is made to read them. 190 is 128 + 62, note D3.
    defaults.setInteger(190, QStringLiteral("com.corvanetech.vellora.midi.channel.command.14"));
    defaults.setInteger(5, QStringLiteral("com.corvanetech.vellora.midi.channel.command.7"));
    defaults.setObject(QStringLiteral("junk"), QStringLiteral("com.corvanetech.vellora.midi.channel.command.24"));
    auto fresh = env.makeRunning();
    EXPECT_EQ(commandWithDefault(*fresh, 14)->controller(), 190);
    EXPECT_EQ(commandWithDefault(*fresh, 14)->label(), QStringLiteral("D3"));
    auto volume = commandWithDefault(*fresh, 7);
    EXPECT_EQ(volume->controller(), 7);
    // Volume is fixed at 7 from both sides: the stored 5 was not taken over, and this call neither
    // changes the controller nor writes over the 5.
    volume->setController(20);
    EXPECT_EQ(volume->controller(), 7);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("com.corvanetech.vellora.midi.channel.command.7")), 5);
    EXPECT_EQ(commandWithDefault(*fresh, 24)->controller(), 24); // unreadable value: the default
}

TEST_F(MidiCommandTable, ResetAllRestoresEveryDefault) {
    // Volume is in this loop too but keeps 7, so 48 commands end up on 40 and the conflict set
    // still holds one number.
    for (const auto& c : service->midiCommands())
        c->setController(40);
    EXPECT_EQ(service->conflictedMidiControllers(), QSet<uint16_t>{40});
    service->resetChannelCommandsToDefaults();
    // The 49 defaults are all different, so restoring them must also leave no conflict behind.
    for (const auto& c : service->midiCommands()) {
        EXPECT_EQ(c->controller(), c->defaultController());
        EXPECT_FALSE(c->inConflict());
    }
}

// Every command shows an icon in the table; the ones without a button of their own (going to marks, the store,
// the song's start, the trainer, tempo, pitch, paging the lyrics) have drawings of their own, each different.
TEST_F(MidiCommandTable, EveryCommandHasADrawnIcon) {
    installArtworkIconDrawings(); // as the application does at start
    // Counts pixels more than half opaque. An image can be non-null and still be blank, so the
    // null check alone would not show that something was drawn.
    const auto inked = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        return n;
    };
    for (const auto& command : service->midiCommands()) {
        const QImage image = command->controllerTypeImage();
        ASSERT_FALSE(image.isNull()) << command->title().toStdString();
        EXPECT_GT(inked(image), 20) << command->title().toStdString();
    }
    QList<QImage> own;
    // Eleven commands picked by default controller. The loops below compare each pair once, 55 in
    // all, so two commands sharing a drawing are reported by their places in this list.
    for (uint16_t controller : {22, 23, 24, 25, 54, 85, 86, 87, 88, 102, 103})
        own.append(commandWithDefault(*service, controller)->controllerTypeImage());
    for (int a = 0; a < own.size(); ++a)
        for (int b = a + 1; b < own.size(); ++b)
            EXPECT_NE(own.at(a), own.at(b)) << a << " and " << b;
}

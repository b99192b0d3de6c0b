// The windows and sheets the menu commands open are made by class name once the application has registered them.
#include "app/AppShellPanes.h"
#include "app/AppValueSheets.h"
#include "app/AppWindowControllers.h"
#include "app/VelloraAboutWindowController.h"
#include "ui/marks/MacValueEntrySheets.h"

#include <gtest/gtest.h>

TEST(AppValueSheets, EachSheetIsMadeByItsClassNameForTheSideItEdits) {
    // The factory is asked through static calls and knows only registered names, so this has to
    // run before canMake and make.
    registerValueSheets();
    for (const char* name :
         {"SetGainWindowController", "SetPanWindowController", "SetTempoWindowController", "SetPitchWindowController"})
        EXPECT_TRUE(AppWindowControllerFactory::canMake(QString::fromLatin1(name))) << name;

    // make hands back a general pointer. The cast gives null if the name made nothing or another
    // class, and the assertion below stops the test before gain is used.
    const auto gain = std::dynamic_pointer_cast<SetGainWindowController>(AppWindowControllerFactory::make(
        QStringLiteral("SetGainWindowController"),
        {{QStringLiteral("gainKeyPath"), QStringLiteral("inputGainPlaybackParams.lineGainDb")}}));
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->gainKeyPath(), QStringLiteral("inputGainPlaybackParams.lineGainDb"));
    // The argument map holds the key path under the name of the sheet's own property, so it is
    // gainKeyPath above and panKeyPath here. The sheet has to give the same string back unchanged.
    const auto pan = std::dynamic_pointer_cast<SetPanWindowController>(AppWindowControllerFactory::make(
        QStringLiteral("SetPanWindowController"),
        {{QStringLiteral("panKeyPath"), QStringLiteral("mediaPanPlaybackParams.filePan")}}));
    ASSERT_TRUE(pan);
    EXPECT_EQ(pan->panKeyPath(), QStringLiteral("mediaPanPlaybackParams.filePan"));
    // A new sheet for every command.
    EXPECT_NE(AppWindowControllerFactory::make(QStringLiteral("SetTempoWindowController")),
              AppWindowControllerFactory::make(QStringLiteral("SetTempoWindowController")));
    EXPECT_TRUE(std::dynamic_pointer_cast<SetPitchWindowController>(
        AppWindowControllerFactory::make(QStringLiteral("SetPitchWindowController"))));
}

TEST(AppValueSheets, TheAboutWindowIsMadeOnceTheShellsPanesAreRegistered) {
    // The about window comes from a different registration than the value sheets. Asking canMake
    // first tells a missing registration apart from a name that makes the wrong class.
    registerAppShellPanes();
    ASSERT_TRUE(AppWindowControllerFactory::canMake(QStringLiteral("VelloraAboutWindowController")));
    EXPECT_TRUE(std::dynamic_pointer_cast<VelloraAboutWindowController>(
        AppWindowControllerFactory::make(QStringLiteral("VelloraAboutWindowController"))));
}

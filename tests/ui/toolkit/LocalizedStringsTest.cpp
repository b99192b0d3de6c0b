#include "ui/toolkit/VelloraLocalizedStrings.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace VelloraLocalizedStrings;

TEST(LocalizedStringsTest, FormatsTakeTheirArgumentAndFallBackToTheEnglishKey) {
    const struct {
        QString actual, expected;
    } rows[] = {
        {editMarkLocalizedString("Intro"), "Edit Mark 'Intro'"},
        {editLoopMarkLocalizedString("Bridge"), "Edit Loop Mark 'Bridge'"},
        {gotoSomewhereLocalizedString("the store"), "Goto the store"},
        {exportMarksAndSongSettingsForTrackTitleString("Song %@ 100%"), "Export marks and song settings for: Song %@ 100%"},
        {togglePlayOrPauseDescription(), "Toggles between play and pause."},
        {increaseGainString(), "Increase Gain"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected);
}

TEST(LocalizedStringsTest, ContextHelpShowsOnceAndLeavesNoHelpOnTheView) {
    QWidget window;
    auto* button = new QWidget(&window);
    button->setGeometry(10, 10, 40, 20);
    button->setToolTip("Show the library");
    window.show();
    CVNHelpManager::cvnShowToolTipAsContextHelpForView(button);
    EXPECT_EQ(CVNHelpManager::lastContextHelpText(), QStringLiteral("↖ Show the library"));
    // Beside the view, 7 points up from its lower edge.
    EXPECT_EQ(CVNHelpManager::lastContextHelpLocation().y(), button->mapToGlobal(QPoint(0, 0)).y() + 20 - 7);
    EXPECT_FALSE(CVNHelpManager::viewHasContextHelp(button));
}

/*
 * Checks the texts shown to the user: formatted labels, the question asked before marks are
 * deleted, and the help bubble made from a view's tooltip. The expected strings are the English
 * ones, used when no translation is found.
 */
#include "ui/toolkit/VelloraLocalizedStrings.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace VelloraLocalizedStrings;

// The song title contains a placeholder and a percent sign of its own. Both must come out
// unchanged, so an inserted argument may not be read as a format again.
TEST(LocalizedStringsTest, FormatsTakeTheirArgumentAndFallBackToTheEnglishKey) {
    const struct {
        QString actual, expected;
    } rows[] = {
        {editMarkLocalizedString("Intro"), "Edit Mark 'Intro'"},
        {editLoopMarkLocalizedString("Bridge"), "Edit Loop Mark 'Bridge'"},
        {gotoSomewhereLocalizedString("the store"), "Goto the store"},
        {exportMarksAndSongSettingsForTrackTitleString("Song %@ 100%"),
         "Export marks and song settings for: Song %@ 100%"},
        {togglePlayOrPauseDescription(), "Toggles between play and pause."},
        {increaseGainString(), "Increase Gain"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected);
}

// The confirmation before deleting marks asks its question and names the marks it is about.
TEST(LocalizedStringsTest, TheDeleteConfirmationNamesTheMarks) {
    // Nine labels are one more than the message lists. Both %1 markers take the same number, as in
    // "3 - Bar 3".
    QStringList nine;
    for (int i = 1; i <= 9; ++i)
        nine.append(QStringLiteral("%1 - Bar %1").arg(i));
    const struct {
        QStringList labels;
        QString expected;
    } rows[] = {
        {{}, "Do you wish to delete this mark?"},
        {{"2 - Verse"}, "Do you wish to delete this mark?\n\n'2 - Verse'"},
        {{"1 - Intro", "A - 50%"}, "Do you wish to delete these marks?\n\n'1 - Intro'\n'A - 50%'"},
        {nine, "Do you wish to delete these marks?\n\n'1 - Bar 1'\n'2 - Bar 2'\n'3 - Bar 3'\n'4 - Bar 4'\n"
               "'5 - Bar 5'\n'6 - Bar 6'\n'7 - Bar 7'\n'8 - Bar 8'\nand 1 more"},
    };
    // The wording turns plural from two labels on. After eight names the rest are only counted,
    // here 9 - 8 = 1, and an empty list leaves just the question.
    for (const auto& row : rows)
        EXPECT_EQ(deleteMarksConfirmationMessage(row.labels), row.expected) << row.labels.join(',').toStdString();
}

TEST(LocalizedStringsTest, ContextHelpShowsOnceAndLeavesNoHelpOnTheView) {
    QWidget window;
    auto* button = new QWidget(&window);
    button->setGeometry(10, 10, 40, 20);
    button->setToolTip("Show the library");
    window.show();
    // The bubble takes its text from the tooltip and puts an arrow in front. The view itself must
    // be left with no help attached.
    CVNHelpManager::cvnShowToolTipAsContextHelpForView(button);
    EXPECT_EQ(CVNHelpManager::lastContextHelpText(), QStringLiteral("↖ Show the library"));
    // Beside the view, 7 points up from its lower edge.
    EXPECT_EQ(CVNHelpManager::lastContextHelpLocation().y(), button->mapToGlobal(QPoint(0, 0)).y() + 20 - 7);
    EXPECT_FALSE(CVNHelpManager::viewHasContextHelp(button));
}

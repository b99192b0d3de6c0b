#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

// Command names shared by the menus, the MIDI command table and the lesson menus, from the "Localizable" table.
namespace VelloraLocalizedStrings {
QString editMarkLocalizedString(const QString& markLabel);
QString editLoopMarkLocalizedString(const QString& loopMarkLabel);
// The message of the confirmation before marks are deleted: the question, then the marks it is about by their long
// labels, one a line (a long list ends in a count of the rest).
QString deleteMarksConfirmationMessage(const QStringList& markLabels);
QString togglePlayOrPauseDescription();
QString fineIncreaseTempoString();
QString fineDecreaseTempoString();
QString increaseTempoString();
QString decreaseTempoString();
QString fineIncreasePitchString();
QString fineDecreasePitchString();
QString increaseGainString();
QString decreaseGainString();
QString toggleLoopModeLocalizedString();
QString toggleMusicEQBypassLocalizedString();
QString activateOrBypassMusicEQLocalizedString();
QString valueIsIgnoredLocalizedString();
QString lyricsPageUpLocalizedString();
QString lyricsPageDownLocalizedString();
QString lessonsLocalizedString();
QString purchaseLocalizedString();
QString gotoSomewhereLocalizedString(const QString& placeName);
QString downloadMarksLocalizedString();
QString downloadMarksDescriptionLocalizedString();
QString exportMarksAndSongSettingsForTrackTitleString(const QString& songTitle);
} // namespace VelloraLocalizedStrings

// A short text shown once as a context-help bubble beside a view, without the user asking for help.
namespace CVNHelpManager {
// The view's tooltip, prefixed with an arrow that points at the view.
void cvnShowToolTipAsContextHelpForView(QWidget* view);
void cvnShowStringAsContextHelpForView(const QString& string, QWidget* view);
// The text and screen location of the last bubble (tests).
QString lastContextHelpText();
QPoint lastContextHelpLocation();
// Whether the view still carries context help (it never does after the one showing).
bool viewHasContextHelp(const QWidget* view);
} // namespace CVNHelpManager

/*
 * Looks up user-visible strings in one localization table and shows one-time tooltip bubbles
 * beside widgets. A string function passes its key through a small lookup helper, and those with
 * an argument then fill the "%@" placeholder in the result. Both bubble functions work out text
 * and position, then hand over to one shared routine that records them, shows the tip and drops
 * its registration again. The last text, the last location and the registrations are process-wide
 * state without a lock, so calls have to stay on the GUI thread.
 */
#include "ui/toolkit/VelloraLocalizedStrings.h"

#include "platform/foundation/LocalizedString.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPointer>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace VelloraLocalizedStrings {
namespace {
const QString kTable = QStringLiteral("Localizable");
// The English wording is both the key and the third argument, so rewording a string in this file
// also changes the key looked up in the table.
QString text(const QString& key) { return platform::localizedString(key, kTable, key); }
// Fills the localized format's "%@" with the argument; the argument itself is never read as a format.
QString format(const QString& key, const QString& argument) {
    QString result = text(key);
    // Only the first "%@" is replaced: "Edit Mark '%@'" with Verse matches at index 11 and gives
    // "Edit Mark 'Verse'". A translation without the placeholder is returned as it is and the
    // argument is dropped.
    const qsizetype at = result.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        result.replace(at, 2, argument);
    return result;
}
} // namespace

QString editMarkLocalizedString(const QString& markLabel) { return format(QStringLiteral("Edit Mark '%@'"), markLabel); }
QString editLoopMarkLocalizedString(const QString& label) { return format(QStringLiteral("Edit Loop Mark '%@'"), label); }
QString deleteMarksConfirmationMessage(const QStringList& markLabels) {
    constexpr qsizetype kNamed = 8;
    QStringList named;
    // The list's first() requires a count no larger than its size, so the minimum is needed for
    // lists shorter than eight.
    for (const QString& label : markLabels.first(std::min(markLabels.size(), kNamed)))
        named.append(QStringLiteral("'%1'").arg(label));
    // Ten labels give eight names and "and 2 more"; exactly eight give no count line. This key
    // uses "%1" because QString::arg fills it, so translations must keep that placeholder.
    if (markLabels.size() > kNamed)
        named.append(text(QStringLiteral("and %1 more")).arg(markLabels.size() - kNamed));
    // The full count picks the wording, not the shortened list; an empty list gets the singular
    // question.
    const QString question = markLabels.size() > 1 ? text(QStringLiteral("Do you wish to delete these marks?"))
                                                   : text(QStringLiteral("Do you wish to delete this mark?"));
    // With no labels the question stands alone, without the trailing blank line.
    return named.isEmpty() ? question : question + QStringLiteral("\n\n") + named.join(QLatin1Char('\n'));
}
QString togglePlayOrPauseDescription() {
    // The key here is a description, not display text, so the English sentence is passed
    // separately.
    return platform::localizedString(QStringLiteral("Toggle play or pause description"), kTable,
                                     QStringLiteral("Toggles between play and pause."));
}
QString fineIncreaseTempoString() { return text(QStringLiteral("Fine Increase Tempo")); }
QString fineDecreaseTempoString() { return text(QStringLiteral("Fine Decrease Tempo")); }
QString increaseTempoString() { return text(QStringLiteral("Increase Tempo")); }
QString decreaseTempoString() { return text(QStringLiteral("Decrease Tempo")); }
QString fineIncreasePitchString() { return text(QStringLiteral("Fine Increase Pitch")); }
QString fineDecreasePitchString() { return text(QStringLiteral("Fine Decrease Pitch")); }
QString increaseGainString() { return text(QStringLiteral("Increase Gain")); }
QString decreaseGainString() { return text(QStringLiteral("Decrease Gain")); }
QString toggleLoopModeLocalizedString() { return text(QStringLiteral("Toggle Loop Mode")); }
QString toggleMusicEQBypassLocalizedString() { return text(QStringLiteral("Toggle Music EQ Bypass")); }
QString activateOrBypassMusicEQLocalizedString() { return text(QStringLiteral("Activate or bypass the music equalizer.")); }
QString valueIsIgnoredLocalizedString() { return text(QStringLiteral("Value is ignored")); }
QString lyricsPageUpLocalizedString() { return text(QStringLiteral("Lyrics Page Up")); }
QString lyricsPageDownLocalizedString() { return text(QStringLiteral("Lyrics Page Down")); }
QString lessonsLocalizedString() { return text(QStringLiteral("Lessons")); }
QString purchaseLocalizedString() { return text(QStringLiteral("Purchase")); }
QString gotoSomewhereLocalizedString(const QString& placeName) { return format(QStringLiteral("Goto %@"), placeName); }
QString downloadMarksLocalizedString() { return text(QStringLiteral("Download Marks")); }
QString downloadMarksDescriptionLocalizedString() { return text(QStringLiteral("Select to download marks for the lesson")); }
QString exportMarksAndSongSettingsForTrackTitleString(const QString& songTitle) {
    return format(QStringLiteral("Export marks and song settings for: %@"), songTitle);
}
} // namespace VelloraLocalizedStrings

namespace CVNHelpManager {
namespace {
QString& lastText() {
    static QString t;
    return t;
}
QPoint& lastLocation() {
    static QPoint p;
    return p;
}
// The widget pointers serve as keys only and are not dereferenced through the map.
QHash<const QWidget*, QString>& registered() {
    static QHash<const QWidget*, QString> map;
    return map;
}
QRect screenRectOf(QWidget* view) {
    if (!view || !view->window())
        return {};
    return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
}
void showOnce(QWidget* view, const QString& text, const QPoint& hint) {
    // Registered for this one showing only, so the help key does not bring it back.
    registered().insert(view, text);
    // Recorded before the tooltip call, so the last text and location tell what was requested,
    // whether or not a tip became visible.
    lastText() = text;
    lastLocation() = hint;
    QToolTip::showText(hint, text, view);
    registered().remove(view);
}
} // namespace

void cvnShowToolTipAsContextHelpForView(QWidget* view) {
    if (!view)
        return;
    const QRect screen = screenRectOf(view);
    const QString text = QStringLiteral("↖ %1").arg(view->toolTip());
    const double w = QFontMetricsF(view->font()).horizontalAdvance(text);
    // Screen coordinates here grow downwards: the bubble sits 7 points above the view's lower edge.
    const int x = screen.x() + int(std::floor(float(screen.width() - 5 + w / 2)));
    // A view at (100, 200) sized 80 x 24 with text 60 wide gives x = 100 + floor(80 - 5 + 30) =
    // 205 and y = 200 + 24 - 7 = 217.
    const int y = screen.y() + screen.height() - 7;
    showOnce(view, text, QPoint(x, y));
}

void cvnShowStringAsContextHelpForView(const QString& string, QWidget* view) {
    if (!view)
        return;
    const QRect screen = screenRectOf(view);
    // The hint is the view's lower left corner, with no arrow and no offset for the text width.
    showOnce(view, string, QPoint(screen.x(), screen.y() + screen.height()));
}

QString lastContextHelpText() { return lastText(); }
QPoint lastContextHelpLocation() { return lastLocation(); }
bool viewHasContextHelp(const QWidget* view) { return registered().contains(view); }
} // namespace CVNHelpManager

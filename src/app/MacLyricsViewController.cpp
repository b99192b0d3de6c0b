/*
 * Shows the current song's lyrics in a text view, writes edits back to the song and scrolls with
 * playback. loadView builds the view, applies the stored style, and installs blocks that react to
 * position and song changes. Text set by the program and text typed by the user raise the same
 * signal, so m_showingSong marks the first kind and keeps it from being saved as an edit. The
 * lyrics from the song's file are cached in m_fileLyrics and fetched again only after
 * m_fileLyricsNeedsUpdate is set; textDidChange compares against them.
 */
#include "app/MacLyricsViewController.h"

#include "app/MacLyricsPreferencesViewController.h"

#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "store/CVNMediaController.h"
#include "store/CVNMediaLibraryBridge.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNDrawing.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNPerformBlock.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString& kLyricMinFontSize = LyricsDefaultsKeys::minFontSize;
const QString& kLyricMaxFontSize = LyricsDefaultsKeys::maxFontSize;
const QString& kLyricFontSize = LyricsDefaultsKeys::fontSize;
const QString& kLyricUseMonoSpaceFont = LyricsDefaultsKeys::useMonoSpaceFont;
const QString& kLyricsTextAlignment = LyricsDefaultsKeys::textAlignment;
const QString& kLyricTextColor = LyricsDefaultsKeys::textColor;
const QString& kLyricBackgroundColor = LyricsDefaultsKeys::backgroundColor;
const QString& kAutoScrollLyrics = LyricsDefaultsKeys::autoScroll;

QString tr(const char* text) {
    return QCoreApplication::translate("MacLyricsViewController", text);
}

// Reads the lyrics inside a block run on the song and waits for it, so the text is ready on
// return. A null song gives an empty string.
QString lyricsOf(const std::shared_ptr<CVNMediaItemLocalData>& song) {
    QString text;
    if (song)
        cvnPerformBlockAndWait(song, [&] { text = song->valueForKey(QStringLiteral("lyrics")).toString(); });
    return text;
}
} // namespace

MacLyricsViewController::MacLyricsViewController() {
    setTitle(QStringLiteral("MacLyricsViewController"));
    registerDefaults();
    // The store and its bridge are looked up on each call rather than here, so the source can be
    // set up before a media controller is available. Without a bridge the file lyrics count as
    // empty. setFileLyricsSource replaces this function.
    m_fileLyricsSource = [this](const SongPtr& song) -> QString {
        auto store = cvnMediaController();
        auto bridge = store ? std::dynamic_pointer_cast<CVNMediaLibraryBridge>(store->options().musicLibrary) : nullptr;
        return bridge ? bridge->lyricsFromFileForMild(song) : QString();
    };
}

// The starting size of 32 lies within the limits of 10 and 100 that setLyricFontSize enforces, and
// alignment 1 is centred.
void MacLyricsViewController::registerDefaults() {
    platform::UserDefaults::standard().registerDefaults(QVariantMap{
        {kLyricMinFontSize, 10},
        {kLyricMaxFontSize, 100},
        {kLyricFontSize, 32},
        {kLyricUseMonoSpaceFont, false},
        {kLyricsTextAlignment, 1},
        {kLyricTextColor, ColorSupport::archivedColor(Qt::black)},
        {kLyricBackgroundColor, ColorSupport::archivedColor(Qt::white)},
        {kAutoScrollLyrics, true},
    });
}

// Null when there is no current item or when it is not a CVNMediaItemLocalData, so callers must
// check.
MacLyricsViewController::SongPtr MacLyricsViewController::currentSong() {
    return std::dynamic_pointer_cast<CVNMediaItemLocalData>(mild());
}

QWidget* MacLyricsViewController::makeView() {
    auto* view = new CVNMacUIView;
    view->setObjectName(QStringLiteral("MacLyricsViewController"));
    view->setAccessibleName(tr("Lyrics"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_lyricsTextView = new QTextEdit(view);
    m_lyricsTextView->setObjectName(QStringLiteral("lyricsTextView"));
    m_lyricsTextView->setAccessibleName(tr("Lyrics"));
    // Pasted text loses its formatting, in keeping with the lyrics being stored as a plain string.
    m_lyricsTextView->setAcceptRichText(false);
    m_lyricsTextView->setPlaceholderText(tr("No lyrics yet"));
    m_settingsButton = new QToolButton(view);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setAccessibleName(tr("Lyrics Settings"));
    m_settingsButton->setText(QStringLiteral("Aa"));
    m_settingsButton->setToolTip(tr("Lyrics Settings"));
    m_settingsButton->setAutoRaise(true);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 0);
    bar->addStretch(1);
    bar->addWidget(m_settingsButton);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_lyricsTextView, 1);
    QObject::connect(m_settingsButton, &QToolButton::clicked, view, [this] { settingsButtonClicked(); });
    QObject::connect(m_lyricsTextView, &QTextEdit::textChanged, view, [this] {
        if (!m_showingSong)
            textDidChange();
    });
    return view;
}

void MacLyricsViewController::loadView() {
    // Must run first: applyDefaults and showSongLyrics need the text view that makeView creates.
    MacAudioBaseViewController::loadView();
    m_fileLyricsNeedsUpdate = true;
    applyDefaults();
    setMediaItemCurrentPositionChangeBlock(cvnBlock<Pane, double>(
        [](Pane pane, double position) { static_cast<MacLyricsViewController&>(pane).scrollLyricsToTime(position); }));
    setMediaItemLocalDataChangedBlock(cvnBlock<Pane, platform::ObjectPtr>([](Pane pane, platform::ObjectPtr song) {
        auto& lyrics = static_cast<MacLyricsViewController&>(pane);
        // The cached file lyrics belong to the previous state of the song. Without this, the next
        // edit would be compared with outdated text and could be marked wrongly.
        lyrics.m_fileLyricsNeedsUpdate = true;
        lyrics.showSongLyrics(song);
    }));
    showSongLyrics(mild());
}

void MacLyricsViewController::applyDefaults() {
    auto& defaults = platform::UserDefaults::standard();
    // Read before the view check below, so the scroll setting is taken over even while no text
    // view exists.
    m_autoScrollLyrics = defaults.boolForKey(kAutoScrollLyrics);
    // The size goes before the typeface, because setLyricUseMonoSpaceFont carries over the size
    // the view has at that moment.
    setLyricFontSize(defaults.doubleForKey(kLyricFontSize));
    setLyricUseMonoSpaceFont(defaults.boolForKey(kLyricUseMonoSpaceFont));
    setLyricsTextAlignment(quint64(defaults.integerForKey(kLyricsTextAlignment)));
    if (!m_lyricsTextView)
        return;
    QPalette palette = m_lyricsTextView->palette();
    // A colour that cannot be read comes back invalid and leaves the palette's present colour in
    // place.
    if (const QColor text = ColorSupport::cvnColorForKey(kLyricTextColor); text.isValid())
        palette.setColor(QPalette::Text, text);
    if (const QColor background = ColorSupport::cvnColorForKey(kLyricBackgroundColor); background.isValid())
        palette.setColor(QPalette::Base, background);
    m_lyricsTextView->setPalette(palette);
}

void MacLyricsViewController::showSongLyrics(const platform::ObjectPtr& record) {
    if (!m_lyricsTextView)
        return;
    // setPlainText emits textChanged. Without this flag, showing a song would run textDidChange
    // and write the text back as if it had been typed.
    m_showingSong = true;
    m_lyricsTextView->setPlainText(lyricsOf(std::dynamic_pointer_cast<CVNMediaItemLocalData>(record)));
    // Alignment is a property of the paragraphs, and setPlainText has just replaced them, so it
    // has to be applied again.
    setLyricsTextAlignment(m_lyricsTextAlignment);
    m_lyricsTextView->setReadOnly(!record);
    m_showingSong = false;
}

// Sizes of zero or less are ignored. Others are cut to the stored limits: with 10 and 100, a size
// of 150 becomes 100 and 5 becomes 10. Swapped limits are put in order first, as std::clamp
// requires.
void MacLyricsViewController::setLyricFontSize(double size) {
    auto& defaults = platform::UserDefaults::standard();
    const double low = defaults.doubleForKey(kLyricMinFontSize);
    const double high = defaults.doubleForKey(kLyricMaxFontSize);
    if (!m_lyricsTextView || size <= 0)
        return;
    QFont font = m_lyricsTextView->font();
    font.setPointSizeF(std::clamp(size, std::min(low, high), std::max(low, high)));
    m_lyricsTextView->setFont(font);
}

void MacLyricsViewController::setLyricUseMonoSpaceFont(bool on) {
    m_lyricUseMonoSpaceFont = on;
    if (!m_lyricsTextView)
        return;
    // Both fonts below may come with a size of their own, so the current one is kept and set again
    // afterwards.
    const double size = m_lyricsTextView->font().pointSizeF();
    QFont font = on ? CVNFonts::fixedPitchFont(size) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(size);
    m_lyricsTextView->setFont(font);
}

// Accepts 0, 1 and 2 for left, centre and right. A larger value is remembered but leaves the view
// unchanged, which also keeps the table lookup in range.
void MacLyricsViewController::setLyricsTextAlignment(quint64 alignment) {
    m_lyricsTextAlignment = alignment;
    if (!m_lyricsTextView || alignment > 2)
        return;
    static const Qt::Alignment kAlignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    // showSongLyrics calls this with the flag already set, so the earlier value is restored at the
    // end instead of plain false.
    const bool wasShowing = m_showingSong;
    m_showingSong = true; // aligning is no edit
    // setAlignment affects only the paragraphs under the cursor or selection, so the whole text is
    // selected for a moment. This copy brings back the user's cursor and selection.
    const QTextCursor before = m_lyricsTextView->textCursor();
    m_lyricsTextView->selectAll();
    m_lyricsTextView->setAlignment(kAlignments[alignment]);
    m_lyricsTextView->setTextCursor(before);
    m_lyricsTextView->setAlignment(kAlignments[alignment]);
    m_showingSong = wasShowing;
}

// Places the scroll bar at the same fraction as playback: 60 seconds into a 240 second song gives
// 0.25, so a bar with a maximum of 800 moves to 200. A zero duration is skipped to avoid dividing
// by it, and Qt keeps the bar within its range if the time runs past the end.
void MacLyricsViewController::scrollLyricsToTime(double time) {
    if (!m_autoScrollLyrics || !m_lyricsTextView)
        return;
    auto song = currentSong();
    if (!song)
        return;
    double duration = 0;
    cvnPerformBlockAndWait(song, [&] { duration = song->playbackDurationAsInterval(); });
    if (duration == 0)
        return;
    const float fraction = float(time / duration);
    QScrollBar* bar = m_lyricsTextView->verticalScrollBar();
    bar->setValue(int(fraction * float(bar->maximum())));
}

void MacLyricsViewController::scrollLyricsOnePageUp(bool up) {
    if (!m_lyricsTextView)
        return;
    QScrollBar* bar = m_lyricsTextView->verticalScrollBar();
    bar->triggerAction(up ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
}

// Fetches the file lyrics at most once for each time the flag is set, so typing does not fetch
// them on each keystroke. With no song the cache becomes empty.
void MacLyricsViewController::updateFileLyrics() {
    if (!m_fileLyricsNeedsUpdate)
        return;
    auto song = currentSong();
    m_fileLyrics = song && m_fileLyricsSource ? m_fileLyricsSource(song) : QString();
    m_fileLyricsNeedsUpdate = false;
}

void MacLyricsViewController::textDidChange() {
    auto song = currentSong();
    if (!song || !m_lyricsTextView)
        return;
    updateFileLyrics();
    const QString text = m_lyricsTextView->toPlainText();
    // The mark follows the content, not the act of typing. If the file has "la la", typing "la
    // la!" sets it, and deleting the "!" again clears it.
    const bool edited = m_fileLyrics != text;
    cvnPerformBlockAndWait(song, [&] {
        song->setValueForKey(text, QStringLiteral("lyrics"));
        // Written only on a real change, so ordinary typing does not set the same value again and
        // again.
        if (song->lyricsUserEditedAsBool() != edited)
            song->setLyricsUserEditedAsBool(edited);
    });
}

void MacLyricsViewController::reloadLyricsFromSongButtonPressed() {
    // The answer may come after the pane is gone, so the handler holds it weakly and then does
    // nothing.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    PRPAlertView::showWithTitle(
        tr("Reload Lyrics?"),
        tr("Do you wish to discard any changes made to the lyrics and reload them from the song file?"), tr("Cancel"),
        {}, tr("Reload"), [weak](PRPAlertView&) {
            auto self = std::static_pointer_cast<MacLyricsViewController>(weak.lock());
            if (!self)
                return;
            auto song = self->currentSong();
            auto store = self->cvnMediaController();
            auto bridge =
                store ? std::dynamic_pointer_cast<CVNMediaLibraryBridge>(store->options().musicLibrary) : nullptr;
            if (!song || !bridge)
                return;
            // The order matters: the song takes the file's lyrics first, then the cache is marked
            // outdated, and then the view is filled from the song.
            bridge->reloadLyricsFromFileForMild(song);
            self->m_fileLyricsNeedsUpdate = true;
            self->showSongLyrics(song);
            CVNLog(QStringLiteral("Reloaded the lyrics from the song file"));
        });
}

// Created on first use and then kept. The popover gets a weak pointer to this pane, so the two do
// not keep each other alive. shared_from_this needs the pane to be owned by a shared_ptr already,
// so this cannot be called from the constructor.
std::shared_ptr<MacLyricsPreferencesViewController> MacLyricsViewController::lyricsPreferencesPopover() {
    if (!m_lyricsPreferencesPopover)
        m_lyricsPreferencesPopover = std::make_shared<MacLyricsPreferencesViewController>(
            std::static_pointer_cast<MacLyricsViewController>(shared_from_this()));
    return m_lyricsPreferencesPopover;
}

void MacLyricsViewController::settingsButtonClicked() {
    lyricsPreferencesPopover()->showRelativeTo(m_settingsButton);
}

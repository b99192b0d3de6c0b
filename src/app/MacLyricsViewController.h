#pragma once

#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QPointer>
#include <QString>
#include <functional>

#include <QTextEdit>
#include <QToolButton>

// The user defaults of the lyrics display.
struct LyricsDefaultsKeys {
    static inline const QString minFontSize = QStringLiteral("lyricMinFontSize");
    static inline const QString maxFontSize = QStringLiteral("lyricMaxFontSize");
    static inline const QString fontSize = QStringLiteral("lyricFontSize");
    static inline const QString useMonoSpaceFont = QStringLiteral("lyricUseMonoSpaceFont");
    static inline const QString textAlignment = QStringLiteral("lyricsTextAlignment");
    static inline const QString textColor = QStringLiteral("lyricTextColor");
    static inline const QString backgroundColor = QStringLiteral("lyricBackgroundColor");
    static inline const QString autoScroll = QStringLiteral("autoScrollLyrics");
};

// Mode 2 of the mode container: the current song's lyrics in an editable text view that scrolls with playback,
// styled from user defaults. An edit is saved to the song and marks its lyrics as edited by the user while they
// differ from the lyrics its file or library item carries. Main thread.
class MacLyricsViewController : public MacAudioBaseViewController {
public:
    using SongPtr = std::shared_ptr<CVNMediaItemLocalData>;
    // Where the lyrics of a song's file or library item come from (the music-library bridge by default).
    using FileLyricsSource = std::function<QString(const SongPtr& song)>;

    MacLyricsViewController();

    // Registers the pane's user defaults (once per process is enough; harmless again).
    static void registerDefaults();

    void scrollLyricsToTime(double time);
    void scrollLyricsOnePageUp(bool up);
    bool autoScrollLyrics() const { return m_autoScrollLyrics; }
    void setAutoScrollLyrics(bool on) { m_autoScrollLyrics = on; }
    bool lyricUseMonoSpaceFont() const { return m_lyricUseMonoSpaceFont; }
    void setLyricUseMonoSpaceFont(bool on);
    quint64 lyricsTextAlignment() const { return m_lyricsTextAlignment; }
    void setLyricsTextAlignment(quint64 alignment);
    void setLyricFontSize(double size);
    void updateFileLyrics();
    QString fileLyrics() const { return m_fileLyrics; }
    bool fileLyricsNeedsUpdate() const { return m_fileLyricsNeedsUpdate; }
    void textDidChange();
    // Asks before discarding edits and reloading the lyrics from the song's file.
    void reloadLyricsFromSongButtonPressed();
    void settingsButtonClicked();
    // Takes the display settings from the user defaults again (the settings popover calls it after each change).
    void applyDefaults();
    std::shared_ptr<class MacLyricsPreferencesViewController> lyricsPreferencesPopover();

    void setFileLyricsSource(FileLyricsSource source) { m_fileLyricsSource = std::move(source); }
    QTextEdit* lyricsTextView() const { return m_lyricsTextView; }

    QWidget* makeView() override;
    void loadView() override;

private:
    SongPtr currentSong();
    void showSongLyrics(const platform::ObjectPtr& record);

    QPointer<QTextEdit> m_lyricsTextView;
    QPointer<QToolButton> m_settingsButton;
    bool m_autoScrollLyrics = true;
    bool m_lyricUseMonoSpaceFont = false;
    quint64 m_lyricsTextAlignment = 1;
    QString m_fileLyrics;
    bool m_fileLyricsNeedsUpdate = true;
    bool m_showingSong = false; // the text is being set from the song, not typed
    FileLyricsSource m_fileLyricsSource;
    std::shared_ptr<MacLyricsPreferencesViewController> m_lyricsPreferencesPopover;
};

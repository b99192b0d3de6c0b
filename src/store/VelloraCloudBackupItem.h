#pragma once

#include <QString>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <memory>

// One backed-up song as the backup service reads it from a backup, with the bookkeeping of a playlist restore:
// how many lists of the current pass took it, and its weight in the progress count.
class VelloraCloudBackupItem {
public:
    QVariant persistentID() const { return m_persistentID; }
    void setPersistentID(const QVariant& id) { m_persistentID = id; }
    QString artist() const { return m_artist; }
    void setArtist(const QString& text) { m_artist = text; }
    QString title() const { return m_title; }
    void setTitle(const QString& text) { m_title = text; }
    QString albumTitle() const { return m_albumTitle; }
    void setAlbumTitle(const QString& text) { m_albumTitle = text; }
    QVariant playbackDuration() const { return m_playbackDuration; }
    void setPlaybackDuration(const QVariant& seconds) { m_playbackDuration = seconds; }
    QString cachedAudioDataURL() const { return m_cachedAudioDataURL; }
    void setCachedAudioDataURL(const QString& url) { m_cachedAudioDataURL = url; }
    // The song's backed-up settings.
    QVariantMap itemDictionary() const { return m_itemDictionary; }
    void setItemDictionary(const QVariantMap& dictionary) { m_itemDictionary = dictionary; }
    // How the song is to be restored; it decides the song's weight in the progress count.
    int restorationType() const { return m_restorationType; }
    void setRestorationType(int type) { m_restorationType = type; }

    uint8_t restorationPlaylistCount() const { return m_restorationPlaylistCount; }
    void setRestorationPlaylistCount(uint8_t count) { m_restorationPlaylistCount = count; }
    bool restorationValueIsSet() const { return m_restorationValueIsSet; }
    void setRestorationValueIsSet(bool on) { m_restorationValueIsSet = on; }
    // 1 once a list of this pass took the song; before that the weight worked out the first time it was asked
    // for (10 for restoration type 1, 2 for any other), kept until the flag is cleared.
    uint64_t restorationValue();

private:
    QVariant m_persistentID;
    QString m_artist;
    QString m_title;
    QString m_albumTitle;
    QVariant m_playbackDuration;
    QString m_cachedAudioDataURL;
    QVariantMap m_itemDictionary;
    std::atomic<int> m_restorationType{0}; // set by status passes, read by restores
    uint8_t m_restorationPlaylistCount = 0;
    bool m_restorationValueIsSet = false;
    uint64_t m_restorationValue = 0;
};

using VelloraCloudBackupItemPtr = std::shared_ptr<VelloraCloudBackupItem>;

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

class AudioPlaybackController;
class CVNKVOManager;
class MprisPlayerAdaptor;
namespace platform {
class Object;
}

// The desktop's media keys and now-playing panels: the player's MPRIS2 interfaces ("org.mpris.MediaPlayer2" and its
// ".Player") on the session bus as "org.mpris.MediaPlayer2.vellora". Play, pause, seek and the song's details go to
// and come from the playback controller; the rate is the song's tempo factor. Everything runs on the main thread.
class MprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.vellora";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    struct Hooks {
        std::function<void()> raise; // brings the main window to the front
        std::function<void()> quit;
    };
    MprisService(std::shared_ptr<AudioPlaybackController> controller, Hooks hooks, QObject* parent = nullptr);
    ~MprisService() override;

    // Exports the interfaces and takes the name; false where there is no bus or the name belongs to another
    // process (a second Vellora hands its files over instead).
    bool registerOn(QDBusConnection connection);

    // ----- what the interfaces report
    QString playbackStatus() const; // "Playing", "Paused" or "Stopped"
    QVariantMap metadata() const;
    qint64 positionMicroseconds() const;
    double rate() const;
    double minimumRate() const;
    double maximumRate() const;
    bool hasSong() const;
    bool canGoNext() const;
    bool canGoPrevious() const;

    // ----- what they ask
    void raise();
    void quit();
    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    void seek(qint64 offsetMicroseconds);
    void setPosition(const QString& trackId, qint64 positionMicroseconds);
    void setRate(double rate);

private:
    void announce(const QString& interface, const QStringList& properties);
    QString trackId() const;
    // The file of the current song's picture (empty when it has none or it cannot be written).
    QString artFile() const;

    std::shared_ptr<AudioPlaybackController> m_controller;
    Hooks m_hooks;
    std::shared_ptr<platform::Object> m_observer;
    std::unique_ptr<CVNKVOManager> m_kvo;
    MprisPlayerAdaptor* m_player = nullptr;
    QDBusConnection m_connection;
    bool m_registered = false;
    // The current song's picture as a file, written once per song.
    mutable QString m_artTrack, m_artPath;
};

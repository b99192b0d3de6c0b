/*
 * Puts the D-Bus face of MprisService into two adaptor objects, one for the application and one
 * for the player. Incoming calls and property reads go through Qt's meta-object system to a getter
 * or slot here, which either answers with a fixed value or forwards to the service. Changes travel
 * the other way: the service reads the player properties by name to announce them, and emits
 * Seeked after a jump.
 */
#pragma once

#include "app/MprisService.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

// The two MPRIS2 interfaces as Qt D-Bus exports them: each property and method hands over to the service.

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    // The service is the parent: it is the object exported on the bus, Qt finds adaptors among its
    // children, and it deletes them, so the bare pointer stays valid.
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(service) {}
    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Vellora"); }
    QString desktopEntry() const { return QStringLiteral("com.corvanetech.Vellora"); }
    // Both lists are empty, in keeping with OpenUri below, which opens nothing.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    // Raise and Quit end in the hooks given to the service, and do nothing if a hook is empty.
    void Raise() { m_service->raise(); }
    void Quit() { m_service->quit(); }

private:
    MprisService* m_service;
};

// The property names are also used inside the program: MprisService::announce looks them up as
// strings and leaves out a name it can't find. Renaming one here means changing the lists in the
// service's constructor as well.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ hasSong)
    Q_PROPERTY(bool CanPause READ hasSong)
    Q_PROPERTY(bool CanSeek READ hasSong)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(service) {}
    QString playbackStatus() const { return m_service->playbackStatus(); }
    double rate() const { return m_service->rate(); }
    void setRate(double rate) { m_service->setRate(rate); }
    double minimumRate() const { return m_service->minimumRate(); }
    double maximumRate() const { return m_service->maximumRate(); }
    QVariantMap metadata() const { return m_service->metadata(); }
    // The song's own gain is the musician's setting; the desktop's volume stays with the desktop.
    double volume() const { return 1.0; }
    // A write is accepted and dropped, so Volume still reads 1.0 afterwards.
    void setVolume(double) {}
    // In microseconds, computed at each read. The service doesn't include it in its change
    // announcements.
    qlonglong position() const { return m_service->positionMicroseconds(); }
    bool canGoNext() const { return m_service->canGoNext(); }
    bool canGoPrevious() const { return m_service->canGoPrevious(); }
    // Backs CanPlay, CanPause and CanSeek alike, so the three change together.
    bool hasSong() const { return m_service->hasSong(); }
    bool canControl() const { return true; }

public slots:
    void Next() { m_service->next(); }
    void Previous() { m_service->previous(); }
    void Pause() { m_service->pause(); }
    void PlayPause() { m_service->playPause(); }
    void Stop() { m_service->stop(); }
    void Play() { m_service->play(); }
    // An offset from the current position, in microseconds; it may be negative.
    void Seek(qlonglong offset) { m_service->seek(offset); }
    // The object path is unwrapped to a plain string, which the service compares with its own
    // track id.
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
        m_service->setPosition(trackId.path(), position);
    }
    void OpenUri(const QString&) {}

signals:
    // Emitted by the service, not here, after seek and setPosition. Clients need it because a jump
    // in position isn't otherwise announced.
    void Seeked(qlonglong position);

private:
    MprisService* m_service;
};

/*
 * Translates between the playback controller and the MPRIS interfaces. The constructor creates the
 * adaptors and observes four controller keys; registerOn then puts the object on a bus, and until
 * that succeeds announcements are dropped. A change in the controller arrives on the main queue
 * and goes out as a PropertiesChanged signal, while requests are checked against the current song
 * before they reach the controller. Units are converted on the way: microseconds to seconds, and
 * rate factors to tempo percentages.
 */
#include "app/MprisService.h"

#include "app/MprisAdaptors.h"
#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaItemArtwork.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/DispatchQueue.h"
#include "playback/AudioPlaybackController.h"
#include "utilities/CVNKVOManager.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

// Has to equal the interface name declared in MprisPlayerAdaptor, since clients match the signal
// by it.
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// A tempo change of 25 percent is rate 1.25, and -50 percent is 0.5. setRate does the reverse.
double rateOfTempoChange(double percent) {
    return 1.0 + percent / 100.0;
}

} // namespace

MprisService::MprisService(std::shared_ptr<AudioPlaybackController> controller, Hooks hooks, QObject* parent)
    : QObject(parent), m_controller(std::move(controller)), m_hooks(std::move(hooks)),
      m_observer(std::make_shared<platform::Object>()), m_kvo(std::make_unique<CVNKVOManager>()),
      m_connection(QStringLiteral("")) {
    // Not stored, because as a child it is deleted with the service. The player adaptor is kept
    // for its properties and its Seeked signal.
    new MprisRootAdaptor(this);
    m_player = new MprisPlayerAdaptor(this);
    // Without a controller the interfaces can still be exported; they report no song and a rate of
    // 1.0.
    if (!m_controller)
        return;
    // The desktop's panels learn of changes from PropertiesChanged; the position they read when they need it.
    const auto main = platform::DispatchQueue::main();
    auto announceOn = [this, main](const QString& key, const QStringList& properties) {
        // The block runs later from the main queue, possibly after the service is gone, so it
        // checks a QPointer instead of trusting this.
        QPointer<MprisService> self(this);
        m_kvo->addKvoWithObject(m_controller, m_observer, key, 0, CVNKeyValueObserverBlockMethodMainAsync, main,
                                [self, properties](const platform::ObjectPtr&, const QString&,
                                                   const platform::ObjectPtr&, const platform::KeyValueChange&) {
                                    if (self)
                                        self->announce(kPlayerInterface, properties);
                                });
    };
    announceOn(QStringLiteral("isPlaying"), {QStringLiteral("PlaybackStatus")});
    // A new song alters more than its details: the status can change to or from Stopped, and what
    // can be played or skipped to may differ.
    announceOn(QStringLiteral("currentItemLocalData"),
               {QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus"), QStringLiteral("CanPlay"),
                QStringLiteral("CanPause"), QStringLiteral("CanSeek"), QStringLiteral("CanGoNext"),
                QStringLiteral("CanGoPrevious")});
    announceOn(QStringLiteral("tempoChange"), {QStringLiteral("Rate")});
    announceOn(QStringLiteral("tempoRange"), {QStringLiteral("MinimumRate"), QStringLiteral("MaximumRate")});
}

MprisService::~MprisService() {
    // Observation stops before the bus names are given up, so no new announcement starts during
    // teardown.
    m_kvo->removeAllKvos();
    if (m_registered) {
        m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
        m_connection.unregisterService(QString::fromLatin1(kServiceName));
    }
}

bool MprisService::registerOn(QDBusConnection connection) {
    if (!connection.isConnected())
        return false;
    // The object is exported before the name is claimed, so a client that sees the name appear
    // finds the object already there. If the name is refused, the export is undone and the service
    // stays unregistered.
    if (!connection.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors))
        return false;
    if (!connection.registerService(QString::fromLatin1(kServiceName))) {
        connection.unregisterObject(QString::fromLatin1(kObjectPath));
        return false;
    }
    m_connection = connection;
    m_registered = true;
    return true;
}

// ----- what the interfaces report

bool MprisService::hasSong() const {
    return m_controller && m_controller->currentItemLocalData();
}

QString MprisService::playbackStatus() const {
    // Stopped means that there is no current song. A song that is loaded but not playing reads as
    // Paused.
    if (!hasSong())
        return QStringLiteral("Stopped");
    return m_controller->isPlaying() ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QString MprisService::trackId() const {
    const auto song = hasSong() ? m_controller->currentItemLocalData() : nullptr;
    if (!song)
        return kNoTrack;
    // An object path may hold only letters, digits and underscores in its elements.
    QString id = song->persistentID().toString();
    // A persistent ID of -4821 gives a last element of t_4821. The leading t keeps that element
    // from being empty.
    id.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
    return QStringLiteral("/com/corvanetech/Vellora/track/t") + id;
}

QVariantMap MprisService::metadata() const {
    const auto song = hasSong() ? m_controller->currentItemLocalData() : nullptr;
    // Even without a song the map holds a track id, the NoTrack path.
    if (!song)
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId()))}};
    // The controller's duration is preferred; the song's own stored value stands in while that is
    // zero or less. A length of 215.5 seconds is sent as 215500000, and an unknown one is left
    // out.
    const double seconds =
        m_controller->mediaItemDuration() > 0 ? m_controller->mediaItemDuration() : song->playbackDurationAsInterval();
    if (seconds > 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(std::llround(seconds * 1e6)));
    if (const QString title = song->title().toString(); !title.isEmpty())
        map.insert(QStringLiteral("xesam:title"), title);
    // The interface defines artists as a list of strings, so the single name is wrapped in one.
    if (const QString artist = song->artist().toString(); !artist.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{artist});
    if (const QString album = song->albumTitle().toString(); !album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), album);
    if (const QString art = artFile(); !art.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(art).toString());
    return map;
}

// Called from metadata only once a song is known, since the controller is used here unchecked.
// Const to callers, it still updates the mutable cache and the file on disk.
QString MprisService::artFile() const {
    const QString track = trackId();
    if (track == m_artTrack)
        return m_artPath;
    // Remembered before the picture is tried, so a song whose picture is missing or can't be
    // written isn't tried again on each metadata read until another song has been asked for.
    m_artTrack = track;
    // One file at a time, named after its song: a panel that keeps pictures by their address shows the new one.
    if (!m_artPath.isEmpty())
        QFile::remove(m_artPath);
    m_artPath.clear();
    const auto artwork = std::dynamic_pointer_cast<CVNIMediaItemArtwork>(
        m_controller->currentItemNowPlayingInfo().value(CVNIMediaItemPropertyArtwork).value<platform::ObjectPtr>());
    if (!artwork || artwork->artworkImage().isNull())
        return {};
    // The desktop reads the picture from a file: one in the cache, for the current song only.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    // Takes the last element of the track path: t_4821 gives now-playing-t_4821.png.
    const QString path =
        QDir(folder).filePath(QStringLiteral("now-playing-%1.png").arg(track.section(QLatin1Char('/'), -1)));
    // QSaveFile puts the file in place only on commit, so a reader never meets a half-written
    // picture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !artwork->artworkImage().save(&file, "PNG") || !file.commit())
        return {};
    m_artPath = path;
    return m_artPath;
}

qint64 MprisService::positionMicroseconds() const {
    return hasSong() ? qint64(std::llround(m_controller->mediaItemCurrentPosition() * 1e6)) : 0;
}

double MprisService::rate() const {
    return m_controller ? rateOfTempoChange(m_controller->tempoChange()) : 1.0;
}

double MprisService::minimumRate() const {
    return m_controller ? rateOfTempoChange(m_controller->tempoRange().min) : 1.0;
}

double MprisService::maximumRate() const {
    return m_controller ? rateOfTempoChange(m_controller->tempoRange().max) : 1.0;
}

bool MprisService::canGoNext() const {
    return m_controller && m_controller->nextItemExists();
}

bool MprisService::canGoPrevious() const {
    return m_controller && m_controller->previousItemExists();
}

// ----- what they ask

void MprisService::raise() {
    if (m_hooks.raise)
        m_hooks.raise();
}

void MprisService::quit() {
    if (m_hooks.quit)
        m_hooks.quit();
}

void MprisService::play() {
    // A play request during playback is ignored rather than passed on; pause mirrors this.
    if (hasSong() && !m_controller->isPlaying())
        m_controller->play();
}

void MprisService::pause() {
    if (hasSong() && m_controller->isPlaying())
        m_controller->pause();
}

void MprisService::playPause() {
    if (hasSong())
        m_controller->isPlaying() ? m_controller->pause() : m_controller->play();
}

void MprisService::stop() {
    if (hasSong())
        m_controller->stop();
}

void MprisService::next() {
    // Tested again here because a client may call without looking at CanGoNext first.
    if (canGoNext())
        m_controller->nextItem();
}

void MprisService::previous() {
    if (canGoPrevious())
        m_controller->previousItem();
}

void MprisService::seek(qint64 offsetMicroseconds) {
    if (!hasSong())
        return;
    const double duration = m_controller->mediaItemDuration();
    const double target = m_controller->mediaItemCurrentPosition() + double(offsetMicroseconds) / 1e6;
    // Past the end is the next song, as the interface has it; this player has no such notion and stops at the end.
    m_controller->setMediaItemCurrentPositionAndStopScrubbing(std::clamp(target, 0.0, std::max(duration, 0.0)));
    // The position is read back from the controller, so clients hear where playback ended up and
    // not what they asked for.
    emit m_player->Seeked(positionMicroseconds());
}

void MprisService::setPosition(const QString& trackIdPath, qint64 positionMicroseconds) {
    // A stale request (for a song no longer current) or a position outside the song is ignored, as the interface
    // asks.
    if (!hasSong() || trackIdPath != trackId() || positionMicroseconds < 0)
        return;
    const double seconds = double(positionMicroseconds) / 1e6;
    // Exactly the duration is still accepted. Unlike seek, a position beyond it is dropped, not
    // clamped.
    if (seconds > m_controller->mediaItemDuration())
        return;
    m_controller->setMediaItemCurrentPositionAndStopScrubbing(seconds);
    // The parameter hides the method of the same name, so this-> is needed to report the actual
    // position.
    emit m_player->Seeked(this->positionMicroseconds());
}

void MprisService::setRate(double rate) {
    // Rejects NaN, infinities, zero and negative rates before any arithmetic.
    if (!m_controller || !std::isfinite(rate) || rate <= 0)
        return;
    const CVNRange range = m_controller->tempoRange();
    // Rate 1.25 becomes 25 percent. With a range of -50 to 50, rate 2.0 asks for 100 and is held
    // at 50. Clients learn the result through the tempoChange observer, not from here.
    m_controller->setTempoChange(float(std::clamp((rate - 1.0) * 100.0, range.min, range.max)));
}

void MprisService::announce(const QString& interface, const QStringList& properties) {
    // Until registerOn has succeeded the object isn't on a bus, so there is nobody to tell.
    if (!m_registered)
        return;
    QVariantMap changed;
    // Values are read from the adaptor now, not taken from the change that led here, so changes in
    // quick succession send the latest state.
    for (const QString& name : properties)
        if (const QVariant value = m_player->property(name.toLatin1().constData()); value.isValid())
            changed.insert(name, value);
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The three arguments are the interface, the new values and the names of properties
    // invalidated without a value. The last is empty because the values themselves are sent.
    signal << interface << changed << QStringList();
    m_connection.send(signal);
}

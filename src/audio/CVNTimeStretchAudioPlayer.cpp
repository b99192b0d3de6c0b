/*
 * Runs playback of one song: opening it, transport, fades, live parameters, seeks and the render
 * callback that hands finished audio to the output. Controls change state under m_lock and queue
 * segments, so a seek or parameter change travels in order with the audio. The callback takes
 * blocks from m_musicBuffer under the same mutex and applies the segments whose position it has
 * reached. A status change wakes the waiting threads and is published for observers rather than
 * announced on the spot. Methods ending in AndUnlock are entered with m_lock held and release it
 * on every path. The URLs have a mutex of their own, m_songMutex.
 */
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/audio/ThreadPriority.h"

#include "audio/CVNAudioDevice.h"
#include "audio/CVNAudioEffectState.h"
#include "audio/CVNEAFRead.h"
#include "audio/CVNReadAheadReader.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioUnits.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sandbox/BookmarkGrants.h"
#include "utilities/CVNDevice.h"
#include "utilities/CVNFileManager.h"
#include "utilities/CVNKVOManager.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

const QString CVNAudioPlayerStatusChangeNotification = QStringLiteral("CVNAudioPlayerStatusChangeNotification");
const QString CVNAudioPlayerCurrentTimeChangeNotification =
    QStringLiteral("CVNAudioPlayerCurrentTimeChangeNotification");

namespace {

// Clamps in double and narrows afterwards, so a bound such as 12.9 becomes the nearest float
// rather than exactly 12.9.
float clampToRange(double v, const CVNRange& r) {
    return float(std::clamp(v, r.min, r.max));
}

// Turns a tempo change in percent into the factor by which the song's duration is multiplied: 0
// gives 1, +25 gives 1 / 1.25 = 0.8, and -50, where the range allows it, gives 2. The range's
// minimum has to stay above -100, where the divisor reaches zero.
float timeFactorFor(double percent, const CVNRange& r) {
    return 1.0f / (float(std::clamp(percent, r.min, r.max)) * 0.01f + 1.0f);
}

// NaN equals nothing here, itself included, so a NaN passed to a setter counts as a change and is
// not dropped as a repeat.
bool sameFloat(float a, float b) {
    return a == b && !std::isnan(a) && !std::isnan(b);
}

// An output value set at once (not in step with the audio) is announced like the notifications thread's; a
// forced re-apply comes from the processing thread and only stores.
void setOutputValue(platform::Object& player, std::atomic<float>& field, float v, const QString& key, bool announce) {
    // The value is stored on this path too, even when it is unchanged: only the announcement is
    // left out.
    if (!announce || sameFloat(field.load(), v)) {
        field = v;
        return;
    }
    player.willChangeValueForKey(key);
    field = v;
    player.didChangeValueForKey(key);
}

} // namespace

// Has no action of its own to offer at any frame, which leaves the end of the song as the one
// event this engine handles, in inputExecuteActionsAtFrame.
int64_t CVNNullAudioPlayerEngine::inputActionFrame() {
    return kNoAction;
}

// Queues the end-of-file segment once the given frame has reached the song's length. A length of 0
// means it is not known yet; without that test frame 0 would already count as the end. The
// insertion takes the player's m_lock, so a caller must have released it, as
// doSeekToFrameAndUnlock does. When the player is already gone, nothing happens.
int64_t CVNNullAudioPlayerEngine::inputExecuteActionsAtFrame(int64_t frame, int, bool) {
    // The player asks with no action ahead only when reading has reached the end of the song.
    if (auto player = m_player.lock())
        if (player->fileLengthInFrames() > 0 && frame >= player->fileLengthInFrames())
            player->engineInsertEndOfFile();
    return kNoAction;
}

const platform::ClassInfo& CVNTimeStretchAudioPlayer::staticClassInfo() {
    using P = CVNTimeStretchAudioPlayer;
    // Built on first use and kept for the rest of the run; the language makes the initialization
    // of a local static safe when several threads arrive together.
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<P> b(QStringLiteral("CVNTimeStretchAudioPlayer"), Object::staticClassInfo());
        b.readonly(QStringLiteral("status"), &P::status)
            .readonly(QStringLiteral("isPlaying"), &P::isPlaying)
            .readonly(QStringLiteral("playingMode"), &P::playingMode)
            .computed(QStringLiteral("playbackProcessFileFrame"),
                      [](const P& p) { return QVariant::fromValue<qlonglong>(p.playbackProcessFileFrame()); })
            .readonly(QStringLiteral("fadeStatus"), &P::fadeStatus)
            .property(QStringLiteral("audioQuality"), &P::audioQuality, &P::setAudioQuality)
            .computed(
                QStringLiteral("tempoChange"), [](const P& p) { return QVariant(p.tempoChange()); },
                [](P& p, const QVariant& v) { p.setTempoChange(v.toFloat()); })
            .computed(
                QStringLiteral("pitchSemiTones"), [](const P& p) { return QVariant(p.pitchSemiTones()); },
                [](P& p, const QVariant& v) { p.setPitchSemiTones(v.toFloat()); })
            .computed(
                QStringLiteral("mixerAudioFileInputGain"),
                [](const P& p) { return QVariant(p.mixerAudioFileInputGain()); },
                [](P& p, const QVariant& v) { p.setMixerAudioFileInputGain(v.toFloat()); })
            .computed(
                QStringLiteral("mixerAudioFileInputPan"),
                [](const P& p) { return QVariant(p.mixerAudioFileInputPan()); },
                [](P& p, const QVariant& v) { p.setMixerAudioFileInputPan(v.toFloat()); })
            .property(QStringLiteral("audioFilePanMode"), &P::audioFilePanMode, &P::setAudioFilePanMode)
            .computed(
                QStringLiteral("userScrubAction"),
                [](const P& p) { return QVariant::fromValue<qulonglong>(p.userScrubAction()); },
                [](P& p, const QVariant& v) { p.setUserScrubAction(v.toULongLong()); })
            .readonly(QStringLiteral("userIsScrubbing"), &P::userIsScrubbing)
            .computed(
                QStringLiteral("fileLengthInFrames"),
                [](const P& p) { return QVariant::fromValue<qlonglong>(p.fileLengthInFrames()); },
                [](P& p, const QVariant& v) { p.setFileLengthInFrames(v.toLongLong()); })
            .property(QStringLiteral("duration"), &P::duration, &P::setDuration)
            .computed(QStringLiteral("outputPlayheadAction"),
                      [](const P& p) { return QVariant::fromValue<qulonglong>(p.outputPlayheadAction()); })
            .readonly(QStringLiteral("outputTempoChange"), &P::outputTempoChange)
            .readonly(QStringLiteral("outputTempoFactor"), &P::outputTempoFactor)
            .readonly(QStringLiteral("outputPitchSemiTones"), &P::outputPitchSemiTones)
            .readonly(QStringLiteral("outputFileGain"), &P::outputFileGain)
            .readonly(QStringLiteral("outputFilePan"), &P::outputFilePan)
            .readonly(QStringLiteral("playbackDelayTime"), &P::playbackDelayTime)
            .readonly(QStringLiteral("playbackDelayTimeRemaining"), &P::playbackDelayTimeRemaining)
            .readonly(QStringLiteral("playbackDelayIsLoopDelay"), &P::playbackDelayIsLoopDelay);
        // Setters such as setAudioQuality and setTempoChange announce these keys themselves with a
        // will/did pair, and only when the value really changes.
        for (const char* key : {"mode",
                                "silenceMode",
                                "fadeStatus",
                                "currentFrame",
                                "currentTime",
                                "status",
                                "outputDeviceLatencyFrames",
                                "audioQuality",
                                "pitchSemiTones",
                                "tempoChange",
                                "mixerAudioFileInputGain",
                                "mixerAudioFileInputPan",
                                "audioFilePanMode",
                                "audioFileMono",
                                "exportStatus",
                                "exportPercentageDone",
                                "userIsScrubbing",
                                "userScrubAction",
                                "outputPlayheadAction",
                                "deviceBufferFrames",
                                "fileLengthInFrames",
                                "duration",
                                "playbackDelayTime",
                                "playbackDelayTimeRemaining",
                                "playbackDelayIsLoopDelay"})
            b.manual(QString::fromLatin1(key));
        return b.build();
    }();
    return info;
}

// ---- Creation and destruction

CVNTimeStretchAudioPlayer::CVNTimeStretchAudioPlayer(Private)
    : m_fileEffectState(nullptr, cvnAudioEffectStateFree), m_lineEffectState(nullptr, cvnAudioEffectStateFree),
      m_publications(createPublications(), destroyPublications) {}

// Makes a player without a song. The empty URL equals the player's initial one, so
// replaceCurrentItemWithURL returns at once and no thread is started.
CVNTimeStretchAudioPlayer::Ptr CVNTimeStretchAudioPlayer::init() {
    return initWithURL({});
}

// The setup runs after make_shared because weakSelf needs an owning shared pointer, which does not
// exist inside a constructor. Null is returned when a buffer cannot be allocated; a song that
// fails to open still gives a player, whose status tells of the failure.
CVNTimeStretchAudioPlayer::Ptr CVNTimeStretchAudioPlayer::initWithURL(const QUrl& url) {
    auto player = std::make_shared<CVNTimeStretchAudioPlayer>(Private{});
    if (!player->setup(url))
        return nullptr;
    return player;
}

// Classes up to 3 get a little over one octave each way, higher ones a little over two. The extra
// 0.9 semitone leaves room for fine tuning at a full octave: 12.5 is still within the smaller
// range.
CVNRange CVNTimeStretchAudioPlayer::pitchRangeHQForDeviceClass(uint64_t deviceClass) {
    return deviceClass <= 3 ? CVNRange{-12.9, 12.9} : CVNRange{-24.9, 24.9};
}

bool CVNTimeStretchAudioPlayer::setup(const QUrl& url) {
    m_kvoManager = CVNKVOManager::kvoManager();
    m_pitchRangeHQ = pitchRangeHQForDeviceClass(CVNDevice::sharedDevice().deviceClass());

    // Stored directly as the other quality, so that the call below sees a change and installs the
    // Pro ranges. This comes before tempo and pitch, because the tempo factor is computed with the
    // range in force.
    m_audioQuality = CVNAudioPlayerQualityHQ;
    setAudioQuality(CVNAudioPlayerQualityPro);
    // A value unlike 0, here and for the pitch below: otherwise the setters would take 0 for a
    // repeat and return before filling in the factors.
    m_tempoChange = -1;
    setTempoChange(0);
    m_pitchSemiTones = -1;
    setPitchSemiTones(0);

    cvnFillLinearPCMFormat(&m_circularAudioBufferFormat, 4, 2,
                           platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked |
                               platform::kAudioFormatFlagIsNonInterleaved,
                           kFramesPerSecond);
    // One channel per buffer: a frame of a buffer is one sample.
    m_circularAudioBufferFormat.mBytesPerFrame = m_circularAudioBufferFormat.mBytesPerPacket = 4;
    // The scratch buffer and the effect states are sized for kWorkFrames frames of two channels,
    // so one block handed to them must not be longer than that.
    if (!m_audioFloatClipBuffer.allocate(2, kWorkFrames))
        return false;
    m_fileEffectState.reset(cvnAudioEffectStateCreate(kWorkFrames, 2, float(kFramesPerSecond)));
    m_lineEffectState.reset(cvnAudioEffectStateCreate(kWorkFrames, 2, float(kFramesPerSecond)));
    if (!m_musicBuffer.init(kCircularBufferBytes))
        return false;
    m_musicBuffer.clear();
    if (!m_lineInputBuffer.init(kCircularBufferBytes))
        return false;
    m_lineInputBuffer.clear();
    m_mode = 0;
    openPlaybackAudioUnit();
    // The result is not looked at: a player is usable without a song, and another one can be
    // opened later.
    replaceCurrentItemWithURL(url);
    return true;
}

// The order matters. The audio unit goes first because the render callback holds a plain pointer
// to this object. Both threads are asked to stop before either is joined, and the song is closed
// only after the joins, when neither thread can be reading from it any more.
CVNTimeStretchAudioPlayer::~CVNTimeStretchAudioPlayer() {
    if (m_kvoManager)
        m_kvoManager->removeAllKvos();
    closePlaybackAudioUnit();
    audioNotificationThreadStop();
    processAudioThreadStop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_notificationThread.joinable())
        m_notificationThread.join();
    m_delegate.reset();
    closeAudioFileRef();
    if (!m_securityPath.isEmpty())
        platform::BookmarkGrants::shared().stopAccessingSecurityScopedResource(m_securityPath);
    // The rings, the scratch buffer, the effect states, the mutex and both conditions go with their members.
}

std::weak_ptr<CVNTimeStretchAudioPlayer> CVNTimeStretchAudioPlayer::weakSelf() {
    // Expired, not a throw, while the player is being destroyed and its threads still publish.
    return std::static_pointer_cast<CVNTimeStretchAudioPlayer>(weak_from_this().lock());
}

// ---- Song

QUrl CVNTimeStretchAudioPlayer::playerURL() const {
    // Returns a copy made under m_songMutex, so the caller's URL stays intact when
    // replaceCurrentItemWithURL assigns a new one. The other two getters do the same. The mutex is
    // separate from m_lock, so asking for a URL does not hold up the audio.
    std::lock_guard guard(m_songMutex);
    return m_playerURL;
}

QUrl CVNTimeStretchAudioPlayer::securityURL() const {
    std::lock_guard guard(m_songMutex);
    return m_securityURL;
}

QUrl CVNTimeStretchAudioPlayer::metaDataCacheURL() const {
    std::lock_guard guard(m_songMutex);
    return m_metaDataCacheURL;
}

// Closes the current song, opens the new one and makes sure both threads run. Returns 0 on success
// or when the URL is the current one, 96 for an empty URL, 2 when the path is not a readable file,
// 22 when the decoder cannot open it and 12 when the processing thread does not start. The second
// argument is ignored.
int CVNTimeStretchAudioPlayer::replaceCurrentItemWithURL(const QUrl& url, const QUrl&) {
    if (url == playerURL())
        return 0;
    const QUrl cacheURL =
        url.isEmpty() ? QUrl() : CVNFileManager::sharedCVNFileManager().cachedDataURLFor(url, QStringLiteral("meta"));
    {
        std::lock_guard guard(m_songMutex);
        // Set before the new length is looked up, since setupFileLengthInFrames and
        // doSetFileLengthInFrames read and write whatever file this URL names.
        m_metaDataCacheURL = cacheURL;
    }
    // Loading is not a playing status, so doRenderSong answers silence from here on, while the
    // reader is being taken away and replaced.
    setStatus(CVNAudioPlayerStatusLoading);
    closeAudioFileRef();
    {
        std::lock_guard guard(m_songMutex);
        m_playerURL = url;
    }
    if (url.isEmpty()) {
        setStatus(CVNAudioPlayerStatusNone);
        return 96;
    }
    // The access held for the previous song ends only now, after closeAudioFileRef has closed its
    // file.
    if (!m_securityPath.isEmpty()) {
        platform::BookmarkGrants::shared().stopAccessingSecurityScopedResource(m_securityPath);
        m_securityPath.clear();
        std::lock_guard guard(m_songMutex);
        m_securityURL.clear();
    }
    const QString path = url.toLocalFile();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty for a file that does not exist, so a bookmark is looked up only
    // for one that exists but cannot be read.
    if (!resolved.isEmpty() && !QFileInfo(resolved).isReadable()) {
        const QUrl bookmark =
            CVNFileManager::sharedCVNFileManager().bookmarkURLFromFileURL(QUrl::fromLocalFile(resolved));
        if (!bookmark.isEmpty() &&
            platform::BookmarkGrants::shared().startAccessingSecurityScopedResource(bookmark.toLocalFile())) {
            m_securityPath = bookmark.toLocalFile();
            std::lock_guard guard(m_songMutex);
            m_securityURL = bookmark;
        }
    }
    // A failed open forgets the URL, so that opening the same song again really tries again.
    auto fail = [this](int code) {
        setStatus(CVNAudioPlayerStatusOpenFailed);
        std::lock_guard guard(m_songMutex);
        m_playerURL.clear();
        return code;
    };
    // Tested after the bookmark was opened, because that access may be what makes the file
    // readable. A folder is refused as well.
    if (path.isEmpty() || !QFileInfo(path).isReadable() || !QFileInfo(path).isFile())
        return fail(2);
    auto file = std::make_unique<CVNEAFRead>();
    if (file->openFileForRead(url, kFramesPerSecond, 2, true) != 0) {
        file->closeFile();
        return fail(22);
    }
    // Decoding ahead starts inside this constructor, so frames may already be waiting when the
    // processing thread first reads.
    auto reader = std::make_shared<CVNReadAheadReader>(std::move(file));
    {
        // The reader and the position change under one hold of m_lock, so nobody holding it can
        // pair the new reader with a position in the old song.
        m_lock.lock();
        std::shared_ptr<CVNReadAheadReader> previous = m_fileReader.exchange(reader);
        m_playbackProcessFileFrame = 0;
        m_lock.unlock();
        // Normally null, since closeAudioFileRef has already taken the old reader out. Closing
        // happens outside the mutex because closeFile joins the decoding thread, which may be in
        // the middle of a read.
        if (previous) {
            previous->closeFile();
            m_fileReader.waitForBorrowers();
        }
    }
    setupFileLengthInFrames();
    // The cache is named after the file alone, so it may be another file's (one of the same name elsewhere, or
    // this one before it was replaced), which would cut the song short: it is believed only while it agrees
    // with the reader's own count within what a decoder's estimate may miss.
    const int64_t counted = reader->fileNumFrames();
    // Two seconds or one percent of the song, whichever is more: a 100 s song may differ by 2 s, a
    // 300 s song by 3 s.
    const int64_t slack = std::max<int64_t>(int64_t(2 * kFramesPerSecond), counted / 100);
    // A cached 0 stands for an unknown length and is replaced by the reader's count. Storing the
    // count also rewrites the cache file, so the next opening finds the corrected number.
    if (fileLengthInFrames() == 0 || (counted > 0 && std::llabs(fileLengthInFrames() - counted) > slack))
        setFileLengthInFrames(counted);
    if (!processAudioThreadStart()) {
        CVNLogWarning(QStringLiteral("Could not start the audio processing thread."));
        return 12;
    }
    // With the first song, like the processing thread: before it there is nothing to follow (and a player that
    // is only made starts no thread). Once running it survives songs; starting it again does nothing.
    audioNotificationThreadStart();
    return 0;
}

void CVNTimeStretchAudioPlayer::closeAudioFileRef() {
    // The exchange is made under m_lock, but the closing below is not: it joins the decoding
    // thread, and the render callback needs this mutex meanwhile.
    m_lock.lock();
    std::shared_ptr<CVNReadAheadReader> reader = m_fileReader.exchange(nullptr);
    m_lock.unlock();
    // Closed first, so that a read the processing thread has under way returns at once; freed here once it has.
    if (reader) {
        reader->closeFile();
        m_fileReader.waitForBorrowers();
    }
    // -1 is a frame no song has, so the first position set for the next song, 0 included, counts
    // as a change in setCurrentFrame.
    m_currentFrame = -1;
    m_currentTime = 0;
    m_duration = 0;
}

// The frame count leads and the duration is derived from it; setDuration goes the other way.
void CVNTimeStretchAudioPlayer::setFileLengthInFrames(int64_t frames) {
    if (frames != fileLengthInFrames())
        doSetFileLengthInFrames(frames, double(frames) / kFramesPerSecond);
}

void CVNTimeStretchAudioPlayer::setDuration(double seconds) {
    const double d = duration();
    // The seconds are kept as given while the frames are rounded, so the duration may differ from
    // frames / kFramesPerSecond by up to half a frame.
    if (seconds != d || std::isnan(seconds) || std::isnan(d))
        doSetFileLengthInFrames(int64_t(std::llround(kFramesPerSecond * seconds)), seconds);
}

void CVNTimeStretchAudioPlayer::doSetFileLengthInFrames(int64_t frames, double seconds) {
    // Both values are stored between the two pairs of announcements, so an observer of either key
    // finds length and duration already agreeing with each other.
    willChangeValueForKey(QStringLiteral("fileLengthInFrames"));
    willChangeValueForKey(QStringLiteral("duration"));
    m_fileLengthInFrames = frames;
    m_duration = seconds;
    const QUrl cache = metaDataCacheURL();
    if (cache.isLocalFile()) {
        // QSaveFile writes to a temporary file and renames it on commit, so an interrupted write
        // leaves the old cache whole. The content is the frame count as decimal text, the form
        // setupFileLengthInFrames parses. A failed write is ignored: the cache only saves work.
        QSaveFile file(cache.toLocalFile());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::number(qulonglong(frames)));
            file.commit();
        }
    }
    didChangeValueForKey(QStringLiteral("duration"));
    didChangeValueForKey(QStringLiteral("fileLengthInFrames"));
}

void CVNTimeStretchAudioPlayer::setupFileLengthInFrames() {
    qlonglong frames = 0;
    const QUrl cache = metaDataCacheURL();
    if (cache.isLocalFile()) {
        QFile file(cache.toLocalFile());
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            // Text that is not a number, or a negative number, falls back to 0, the same as having
            // no cache; the caller then uses the reader's count.
            frames = QString::fromLatin1(file.read(64)).trimmed().toLongLong(&ok);
            if (!ok || frames < 0)
                frames = 0;
        }
    }
    // Makes the next call see a change whatever it is given. Without it, a song as long as the
    // previous one would get neither its duration back, which closeAudioFileRef has zeroed, nor an
    // announcement.
    m_fileLengthInFrames = -1;
    setFileLengthInFrames(frames);
}

// ---- Status

bool CVNTimeStretchAudioPlayer::isReadyToPlay() const {
    // Relies on the numeric order of the status constants: each one from Ready to Stopped counts
    // as ready, so a new status has to be placed inside or outside that span on purpose.
    const int s = status();
    return s >= CVNAudioPlayerStatusReady && s <= CVNAudioPlayerStatusStopped;
}

void CVNTimeStretchAudioPlayer::recomputeDerived(int s) {
    const bool playing = s == CVNAudioPlayerStatusPlaying || s == CVNAudioPlayerStatusPlayingToStop ||
                         s == CVNAudioPlayerStatusPlayingToEnd;
    m_isPlaying = playing;
    // 0 while not playing, 1 while playing, 2 while playing with an export status other than 0.
    m_playingMode = playing ? (m_exportStatus.load() != 0 ? 2 : 1) : 0;
}

// Called with m_lock held. It stores the status, refreshes the values derived from it, wakes
// whoever waits for a change and publishes the news. Returns the status from before; a repeat of
// the current one wakes and publishes nothing.
int CVNTimeStretchAudioPlayer::doSetStatus(int s) {
    const int previous = m_status.load();
    if (s == previous)
        return previous;
    // Both old values must be read before recomputeDerived overwrites them, as they decide below
    // what is announced.
    const bool wasPlaying = m_isPlaying.load();
    const int previousMode = m_playingMode.load();
    m_status = s;
    recomputeDerived(s);
    // Only a real change of the derived values is announced (4 to 6 leaves "isPlaying" YES).
    const bool playingChanged = m_isPlaying.load() != wasPlaying;
    const bool modeChanged = m_playingMode.load() != previousMode;
    // The processing and the notifications threads both have conditions that depend on the status,
    // so both are woken.
    m_audioProcessCond.broadcast();
    m_audioNotificationsCond.broadcast();
    m_audioNotificationsWake.post();
    // Announced on the main queue; from a real-time thread through its ring.
    Publication e;
    e.kind = Publication::Status;
    // The new status travels inside the publication, so a later change cannot alter what this one
    // reports. The flag says that isPlaying changed, param that playingMode did.
    e.number = s;
    e.flag = playingChanged;
    e.param = modeChanged ? 1 : 0;
    publish(std::move(e));
    return previous;
}

// Test and change belong under one hold of m_lock, which the caller takes; otherwise a pause
// arriving between them would be overwritten.
bool CVNTimeStretchAudioPlayer::doSetStatusIfCurrentStatusIs(int s, int current) {
    if (m_status.load() != current)
        return false;
    doSetStatus(s);
    return true;
}

void CVNTimeStretchAudioPlayer::setStatus(int s) {
    m_lock.lock();
    doSetStatus(s);
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::setStatusIfCurrentStatusIs(int s, int current) {
    m_lock.lock();
    doSetStatusIfCurrentStatusIs(s, current);
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::logProcessingErrors() {
    if (platform::takeRealTimeRefusalToLog())
        CVNLog(QStringLiteral("The system refused the audio threads a real-time priority; playback goes on at the "
                              "normal priority, where other programs can interrupt it."));
    // The count is read once and remembered as logged, so a problem met while the line is being
    // written appears in the next report. With 5 counted and 3 logged, it reports 2.
    const uint64_t n = m_errorCount.load();
    if (n == m_errorsLogged)
        return;
    CVNLogWarning(QStringLiteral("The processing thread met %1 problem(s) since the last report.").arg(n - m_errorsLogged));
    m_errorsLogged = n;
}

// ---- Transport

void CVNTimeStretchAudioPlayer::play() {
    // Seeks to the current frame, starts the graph, then sets the status and sets the processing
    // thread going. The seek comes first so that the thread begins from the playhead with the
    // engine already told of the position. Without a playable song the call does nothing.
    if (!isReadyToPlay())
        return;
    m_lock.lock();
    // A playhead of -1, as closeAudioFileRef leaves it, starts at 0. The mutex is released inside,
    // which is why it is taken again further down.
    doSeekToFrameAndUnlock(std::max<int64_t>(0, currentFrame()), true, true, false);
    if (startsGraphOnPlay())
        startAuGraph();
    m_previousStartTime = currentTime();
    m_lock.lock();
    // Marks a new start: a graph stop published for an earlier stop carries the old number, and
    // stopGraphForHeardStop then leaves the graph running.
    ++m_playSerial;
    doSetStatus(CVNAudioPlayerStatusPlaying);
    doProcessAudioThreadProcess();
    m_lock.unlock();
}

// Shared by pause, holding, atEnd and stop, which differ only in the status they leave. The graph
// lock is taken before m_lock, the same order as in stopGraphForHeardStop; the reverse order in
// either place could deadlock.
void CVNTimeStretchAudioPlayer::pauseStopToStatus(int s) {
    // Graph changes wait, so that a play() cannot restart the graph between the stop and the status.
    std::lock_guard graph(m_graphChangesLock);
    // In line-input mode the graph keeps running so that the input stays audible.
    const int m = m_mode.load();
    if ((m == 0 && !silenceMode()) || m == 3)
        stopAuGraph();
    m_lock.lock();
    doSetStatus(s);
    doProcessAudioThreadSleep();
    // A running fade ends with the playback. The two branches differ in who releases the mutex:
    // doSetFadeStatusAndUnlock does so itself.
    if (m_fadeStatus.load() != 0)
        doSetFadeStatusAndUnlock(0);
    else
        m_lock.unlock();
}

// Ends playback when a stop in the audio has been heard, on a thread that must not wait for graph
// changes. Entered with m_lock held. If playback has already ended by other means, that status is
// kept.
void CVNTimeStretchAudioPlayer::doStopHeardToStatusAndUnlock(int s) {
    if (!isPlaying()) {
        m_lock.unlock();
        return;
    }
    doSetStatus(s);
    // Neither the graph-changes lock nor a graph stop on this thread: the main thread takes them, after the status.
    const int m = m_mode.load();
    if ((m == 0 && !silenceMode()) || m == 3) {
        // Carries the current play serial, so the main thread can tell whether a play() came
        // between this stop and its own turn.
        Publication e;
        e.kind = Publication::GraphStop;
        e.number = int64_t(m_playSerial);
        publish(std::move(e));
    }
    // The mutex stays held from the status to the sleep request, so that a play() coming in meanwhile always asks
    // after it (the wait for the answer, one HQ block at most, gives way to such a later request).
    const bool fadeEnded = m_fadeStatus.exchange(0) != 0;
    doProcessAudioThreadSleep();
    if (fadeEnded) {
        Publication e;
        e.kind = Publication::FadeStatus;
        publish(std::move(e));
    }
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::stopGraphForHeardStop(uint64_t playSerial) {
    std::lock_guard graph(m_graphChangesLock);
    m_lock.lock();
    // The graph stops only if nothing has started since: a stop published with serial 7 is ignored
    // once play() has made it 8. The graph lock stays held through the stop, so this cannot
    // overlap the one in pauseStopToStatus.
    const bool stillStopped = !isPlaying() && m_playSerial == playSerial;
    m_lock.unlock();
    const int m = m_mode.load();
    if (stillStopped && ((m == 0 && !silenceMode()) || m == 3))
        stopAuGraph();
}

void CVNTimeStretchAudioPlayer::pause() {
    pauseStopToStatus(CVNAudioPlayerStatusPaused);
}
void CVNTimeStretchAudioPlayer::holding() {
    pauseStopToStatus(CVNAudioPlayerStatusHolding);
}
void CVNTimeStretchAudioPlayer::atEnd() {
    pauseStopToStatus(CVNAudioPlayerStatusAtEnd);
}
void CVNTimeStretchAudioPlayer::stop() {
    pauseStopToStatus(CVNAudioPlayerStatusStopped);
}

// ---- Fades

void CVNTimeStretchAudioPlayer::fadeIn(double seconds) {
    // Starts a stopped song from silence, or turns a fade-out under way around. In any other
    // state, such as playing at full volume, it changes nothing. The length is kept in frames, so
    // the fade advances with the audio and not with the clock.
    const int64_t frames = int64_t(std::llround(seconds * kFramesPerSecond));
    m_lock.lock();
    const int s = m_status.load();
    const bool stopped = s == 3 || s == 5 || s == 7 || s == 9 || s == 10;
    // A fade status of 1 is a fade-out and 2 a fade-in, as set by the two methods here; 0 means
    // none.
    const bool playingFadingOut = (s == 4 || s == 6 || s == 8) && m_fadeStatus.load() == 1;
    if (!stopped && !playingFadingOut) {
        m_lock.unlock();
        return;
    }
    // Only a start without a fade begins at 0. In the other cases the volume reached so far is
    // kept.
    if (stopped && m_fadeStatus.load() == 0)
        m_fadeVolume = 0;
    m_fadeFrames = frames;
    m_fadeFramesRemaining = frames;
    m_fadeRendered = false;
    // The ramp starts from the volume now in force: a fade-out that has come down to 0.4 rises
    // again from 0.4 without a jump.
    m_fadeVolumeStart = m_fadeVolume.load();
    doSetFadeStatusAndUnlock(2);
    // After the unlock, since play() takes m_lock itself, and after the fade was set up, so that
    // the first frames heard are already faded.
    if (stopped)
        play();
}

void CVNTimeStretchAudioPlayer::fadeOut(double seconds) {
    const int64_t frames = int64_t(std::llround(seconds * kFramesPerSecond));
    m_lock.lock();
    const int s = m_status.load();
    // A song that is not playing has nothing to fade, so the volume is left for the next start.
    if (s != 4 && s != 6 && s != 8) {
        m_lock.unlock();
        return;
    }
    m_fadeFrames = frames;
    m_fadeFramesRemaining = frames;
    m_fadeRendered = false;
    // Without a fade under way the volume counts as full; during a fade-in the ramp goes down from
    // where it has got to.
    if (m_fadeStatus.load() == 0)
        m_fadeVolume = 1.0f;
    m_fadeVolumeStart = m_fadeVolume.load();
    doSetFadeStatusAndUnlock(1);
}

void CVNTimeStretchAudioPlayer::setFadeStatus(int f) {
    m_lock.lock();
    doSetFadeStatusAndUnlock(f);
}

// The value is stored under the mutex, but announced after it is released, because an observer may
// call back into methods that take it. The main thread applies the publication at once, any other
// thread queues it.
void CVNTimeStretchAudioPlayer::doSetFadeStatusAndUnlock(int f) {
    if (f == m_fadeStatus.load()) {
        m_lock.unlock();
        return;
    }
    m_fadeStatus = f;
    m_lock.unlock();
    Publication e;
    e.kind = Publication::FadeStatus;
    if (platform::isMainThread())
        applyPublication(e);
    else
        publish(std::move(e));
}

// ---- Quality and ranges

CVNRange CVNTimeStretchAudioPlayer::tempoChangeRange() const {
    return {m_tempoRangeMin.load(), m_tempoRangeMax.load()};
}
CVNRange CVNTimeStretchAudioPlayer::pitchSemiTonesRange() const {
    return {m_pitchRangeMin.load(), m_pitchRangeMax.load()};
}
void CVNTimeStretchAudioPlayer::setTempoChangeRange(CVNRange r) {
    m_tempoRangeMin = r.min;
    m_tempoRangeMax = r.max;
}
void CVNTimeStretchAudioPlayer::setPitchSemiTonesRange(CVNRange r) {
    m_pitchRangeMin = r.min;
    m_pitchRangeMax = r.max;
}

// Installs the ranges that belong to the quality, then fits the tempo into them. A quality other
// than HQ or Pro keeps the ranges in force.
void CVNTimeStretchAudioPlayer::setAudioQuality(int q) {
    if (q == audioQuality())
        return;
    willChangeValueForKey(QStringLiteral("audioQuality"));
    m_lock.lock();
    m_audioQuality = q;
    m_lock.unlock();
    if (q == CVNAudioPlayerQualityHQ) {
        setPitchSemiTonesRange(m_pitchRangeHQ);
        setTempoChangeRange(m_tempoRangeHQ);
    } else if (q == CVNAudioPlayerQualityPro) {
        setPitchSemiTonesRange(m_pitchRangePro);
        setTempoChangeRange(m_tempoRangePro);
    }
    // Needs the new ranges, so it comes after them. A tempo already inside the range is a repeat
    // and ends in the setter without any effect.
    setTempoChange(clampToRange(tempoChange(), tempoChangeRange()), false, false);
    didChangeValueForKey(QStringLiteral("audioQuality"));
}

// ---- Parameters

void CVNTimeStretchAudioPlayer::doSetTempoChange(float t, bool) {
    // Both factors are kept up to date, each clamped to its own range, so either quality finds a
    // usable one after a switch.
    m_kitTimeFactorHQ = timeFactorFor(t, m_tempoRangeHQ);
    m_kitTimeFactorPro = timeFactorFor(t, m_tempoRangePro);
}

void CVNTimeStretchAudioPlayer::doSetPitchSemiTones(float s) {
    // Twelve semitones double the frequency: +12 gives 2, -12 gives 0.5. A request of 24 in a
    // range ending at 12.9 is cut to 12.9 and gives about 2.11.
    m_kitPitchFactorHQ = std::pow(2.0f, clampToRange(s, m_pitchRangeHQ) / 12.0f);
    m_kitPitchFactorPro = std::pow(2.0f, clampToRange(s, m_pitchRangePro) / 12.0f);
}

// Queues a parameter change behind the audio and segments already under way. The caller holds
// m_lock, which guards the segment nodes and the queues. outputProcessed says that the output
// value has already been set, so it need not be announced when the change is heard.
void CVNTimeStretchAudioPlayer::pushParamSegment(int type, int param, double value, bool outputProcessed) {
    auto node = CVNGetPlaybackSegmentNode(m_pipeline);
    CVNAudioSegment* seg = node->segment();
    if (type == CVNAudioSegmentTypeProParam)
        seg->setupParamAtProcessing(param, value);
    else
        seg->setupParamAtPlayback(param, value);
    seg->setOutputProcessed(outputProcessed);
    doPushNode(node);
}

// Asynchronous when the engine's flags mark the tempo as one of the changing parameters: the
// output value then follows what is heard instead of jumping ahead.
void CVNTimeStretchAudioPlayer::setTempoChange(float t) {
    setTempoChange(t, false, (morphcueChangedParamFlags() & CVNPlaybackParamFlagTempo) != 0);
}
void CVNTimeStretchAudioPlayer::setTempoChangeAsync(float t) {
    setTempoChange(t, false, true);
}

// Stores the wanted tempo and brings it to the audio. While stopped, the factors are set directly;
// while playing, a segment carries the change. With async the output values wait for that segment,
// otherwise they are set now. With force the caller must already hold m_lock while playing, as it
// is not taken here.
void CVNTimeStretchAudioPlayer::setTempoChange(float t, bool force, bool async) {
    const bool same = sameFloat(t, tempoChange());
    if (same && !force)
        return;
    // A forced re-apply of the same value (the processing thread's resets) announces nothing.
    const bool announce = !same;
    if (announce)
        willChangeValueForKey(QStringLiteral("tempoChange"));
    m_tempoChange = t;
    m_tempoFactor = timeFactorFor(t, tempoChangeRange());
    const bool playing = isPlaying();
    if (!playing || !async) {
        setOutputValue(*this, m_outputTempoChange, t, QStringLiteral("outputTempoChange"), !force);
        setOutputValue(*this, m_outputTempoFactor, m_tempoFactor.load(), QStringLiteral("outputTempoFactor"), !force);
    }
    // With nothing playing, no segment would be processed to deliver the value, so it is applied
    // here.
    if (!playing) {
        doSetTempoChange(t, false);
        m_finalOutputTempoFactor = m_tempoFactor.load();
    } else {
        if (!force)
            m_lock.lock();
        pushParamSegment(CVNAudioSegmentTypeProParam, CVNPlaybackParamTypeTempo, t, !async);
        if (!force)
            m_lock.unlock();
    }
    if (announce)
        didChangeValueForKey(QStringLiteral("tempoChange"));
}

void CVNTimeStretchAudioPlayer::setPitchSemiTones(float s) {
    setPitchSemiTones(s, false, (morphcueChangedParamFlags() & CVNPlaybackParamFlagPitch) != 0);
}
void CVNTimeStretchAudioPlayer::setPitchSemiTonesAsync(float s) {
    setPitchSemiTones(s, false, true);
}

// Works like setTempoChange. The pitch is stored as requested and clamped only when
// doSetPitchSemiTones computes the factors, so pitchSemiTones may lie outside the range.
void CVNTimeStretchAudioPlayer::setPitchSemiTones(float s, bool force, bool async) {
    const bool same = sameFloat(s, pitchSemiTones());
    if (same && !force)
        return;
    // A forced re-apply of the same value (the processing thread's resets) announces nothing.
    const bool announce = !same;
    if (announce)
        willChangeValueForKey(QStringLiteral("pitchSemiTones"));
    m_pitchSemiTones = s;
    const bool playing = isPlaying();
    if (!playing || !async)
        setOutputValue(*this, m_outputPitchSemiTones, s, QStringLiteral("outputPitchSemiTones"), !force);
    if (!playing) {
        // Sets the factors of both qualities at once, as no queued audio has to keep the old
        // pitch.
        doSetPitchSemiTones(s);
    } else {
        if (!force)
            m_lock.lock();
        pushParamSegment(CVNAudioSegmentTypeProParam, CVNPlaybackParamTypePitch, s, !async);
        if (!force)
            m_lock.unlock();
    }
    if (announce)
        didChangeValueForKey(QStringLiteral("pitchSemiTones"));
}

void CVNTimeStretchAudioPlayer::setMixerAudioFileInputGain(float g) {
    setMixerAudioFileInputGain(g, false, (morphcueChangedParamFlags() & CVNPlaybackParamFlagFileGain) != 0);
}
void CVNTimeStretchAudioPlayer::setMixerAudioFileInputGainAsync(float g) {
    setMixerAudioFileInputGain(g, false, true);
}

// Unlike tempo and pitch, the gain is applied by the render callback, which reads m_callbackGain.
// An async change while playing reaches it through a segment; in the other cases, a forced
// re-apply included, it is written directly and heard from the next render call.
void CVNTimeStretchAudioPlayer::setMixerAudioFileInputGain(float g, bool force, bool async) {
    const bool same = sameFloat(g, mixerAudioFileInputGain());
    if (same && !force)
        return;
    // A forced re-apply of the same value (the processing thread's resets) announces nothing.
    const bool announce = !same;
    if (announce)
        willChangeValueForKey(QStringLiteral("mixerAudioFileInputGain"));
    m_mixerAudioFileInputGain = g;
    if (!force && isPlaying() && async) {
        // Both segments go in under one hold of the mutex, so no other segment can slip between
        // them. The AUParam one is what doRenderSong acts on when its position is reached.
        m_lock.lock();
        pushParamSegment(CVNAudioSegmentTypeProParam, CVNPlaybackParamTypeFileGain, g, false);
        pushParamSegment(CVNAudioSegmentTypeAUParam, CVNPlaybackParamTypeFileGain, g, false);
        m_lock.unlock();
    } else {
        m_callbackGain = g;
        setOutputValue(*this, m_outputFileGain, g, QStringLiteral("outputFileGain"), !force);
    }
    if (announce)
        didChangeValueForKey(QStringLiteral("mixerAudioFileInputGain"));
}

void CVNTimeStretchAudioPlayer::setMixerAudioFileInputPan(float p) {
    setMixerAudioFileInputPan(p, false, (morphcueChangedParamFlags() & CVNPlaybackParamFlagFilePan) != 0);
}
void CVNTimeStretchAudioPlayer::setMixerAudioFileInputPanAsync(float p) {
    setMixerAudioFileInputPan(p, false, true);
}

// The same scheme as the gain: doRenderSong passes m_callbackPan to the pan effect, and an async
// change reaches that field through the AUParam segment.
void CVNTimeStretchAudioPlayer::setMixerAudioFileInputPan(float p, bool force, bool async) {
    const bool same = sameFloat(p, mixerAudioFileInputPan());
    if (same && !force)
        return;
    // A forced re-apply of the same value (the processing thread's resets) announces nothing.
    const bool announce = !same;
    if (announce)
        willChangeValueForKey(QStringLiteral("mixerAudioFileInputPan"));
    m_mixerAudioFileInputPan = p;
    if (!force && isPlaying() && async) {
        m_lock.lock();
        pushParamSegment(CVNAudioSegmentTypeProParam, CVNPlaybackParamTypeFilePan, p, false);
        pushParamSegment(CVNAudioSegmentTypeAUParam, CVNPlaybackParamTypeFilePan, p, false);
        m_lock.unlock();
    } else {
        m_callbackPan = p;
        setOutputValue(*this, m_outputFilePan, p, QStringLiteral("outputFilePan"), !force);
    }
    if (announce)
        didChangeValueForKey(QStringLiteral("mixerAudioFileInputPan"));
}

void CVNTimeStretchAudioPlayer::setAudioFilePanMode(int mode) {
    if (mode == audioFilePanMode())
        return;
    willChangeValueForKey(QStringLiteral("audioFilePanMode"));
    // Needs no segment: the render callback loads the mode on each call, so a change is heard from
    // the next block on.
    m_audioFilePanMode = mode;
    didChangeValueForKey(QStringLiteral("audioFilePanMode"));
}

// Sends the current values through the setters again. They count as repeats, so only the force
// flag gets them past the early return, and nothing is announced. While playing, the caller must
// hold m_lock, because forced setters queue segments without taking it.
void CVNTimeStretchAudioPlayer::synchronizeOutputPlaybackParams() {
    setTempoChange(tempoChange(), true, false);
    setPitchSemiTones(pitchSemiTones(), true, false);
    setMixerAudioFileInputGain(mixerAudioFileInputGain(), true, false);
    setMixerAudioFileInputPan(mixerAudioFileInputPan(), true, false);
}

// ---- Playhead and seeking

void CVNTimeStretchAudioPlayer::setCurrentFrame(int64_t f, bool notify, bool fromPlayer) {
    // The end itself is a valid position, one past the last frame. With a length of 0 or below,
    // every request becomes 0.
    f = std::clamp<int64_t>(f, 0, std::max<int64_t>(0, fileLengthInFrames()));
    if (f != currentFrame()) {
        m_currentFrame = f;
        m_currentTime = double(f) / kFramesPerSecond;
    }
    // Compared with the frame last announced, not the one last stored. If a silent call moved the
    // playhead from 1000 to 1200, a later call with notify at 1200 still posts.
    if (notify && currentFrame() != m_notifiedFrame.load()) {
        m_notifiedFrame = currentFrame();
        postCurrentFrameNotificationFromPlayer(fromPlayer);
    }
}

void CVNTimeStretchAudioPlayer::postCurrentFrameNotificationFromPlayer(bool fromPlayer) {
    const int64_t frame = currentFrame();
    const double time = currentTime();
    Publication e;
    e.kind = Publication::CurrentFrame;
    // Frame and time are copied into the publication, so they still belong together when it is
    // delivered, even if the playhead has moved on.
    e.number = frame;
    e.a = time;
    e.flag = fromPlayer;
    publish(std::move(e));
}

void CVNTimeStretchAudioPlayer::setCurrentFrame(int64_t f) {
    doSetCurrentFrame(f);
}

void CVNTimeStretchAudioPlayer::setCurrentTime(double t) {
    // Written as a negation so that NaN also becomes 0, like negative times.
    if (!(t > 0))
        t = 0;
    doSetCurrentFrame(int64_t(std::llround(t * kFramesPerSecond)));
}

void CVNTimeStretchAudioPlayer::setCurrentTimeAndStopScrubbing(double t) {
    // Scrubbing ends without a seek of its own, as the next line seeks to the requested time;
    // otherwise there would be two seeks, the first to the last scrub position.
    setUserScrubAction(1, false);
    setCurrentTime(t);
}

void CVNTimeStretchAudioPlayer::doSetCurrentFrame(int64_t f) {
    // Entry point for position changes from outside. Outside scrubbing it seeks at once. Each
    // branch gives the mutex back, mostly inside doSeekToFrameAndUnlock.
    m_lock.lock();
    ++m_positionSerial;
    // Stopped, nothing heard follows the segment last heard: the notifications thread leaves the playhead here.
    if (!isPlaying())
        m_outputSegmentFileFrame = -1;
    if (userIsScrubbing()) {
        m_userDesiredScrubFrame = f;
        // Scrub action 3 is the one whose seeks are not forced.
        const bool force = userScrubAction() != 3;
        // While playing, only the first move of a scrub seeks from here. Later ones leave their
        // target in m_scrubbDesiredFrame and move the visible playhead, so a quick drag does not
        // cause a seek for each step.
        if (!m_firstTimeChangeAfterScrubbing && isPlaying()) {
            m_scrubbDesiredFrame = f;
            m_lock.unlock();
            setCurrentFrame(f, true, false);
            return;
        }
        if (isPlaying()) {
            m_firstTimeChangeAfterScrubbing = false;
            doSeekToFrameAndUnlock(f, true, force, true);
        } else {
            doSeekToFrameAndUnlock(f, true, force, false);
        }
        return;
    }
    if (isPlaying()) {
        m_firstTimeChangeAfterScrubbing = false;
        doSeekToFrameAndUnlock(f, true, true, true);
    } else {
        doSeekToFrameAndUnlock(f, true, true, false);
    }
}

void CVNTimeStretchAudioPlayer::doAddSeekSegmentToFrame(int64_t to, int64_t from, bool force) {
    auto node = CVNGetPlaybackSegmentNode(m_pipeline);
    node->segment()->setupSeekToPosition(to, from, force);
    doPushNode(node);
}

// Called with m_lock held. With u the visible playhead moves now and the engine runs its actions
// at the target; with ps the processing thread is told to seek at once. Returns the engine's
// answer, or kNoAction without an engine.
int64_t CVNTimeStretchAudioPlayer::doSeekToFrameAndUnlock(int64_t f, bool u, bool force, bool ps) {
    const int64_t old = m_playbackProcessFileFrame;
    f = std::max<int64_t>(0, std::min(f, fileLengthInFrames()));
    m_playbackProcessSeekForced = force;
    if (isPlaying()) {
        if (u)
            setCurrentFrame(f, true, false);
        // No segment is needed when reading is already at the target. The origin is the target
        // itself if the playhead has moved: a user seek from 5000 to 1000 records 1000 to 1000, an
        // engine seek without u records 1000 from 5000.
        if (old != f)
            doAddSeekSegmentToFrame(f, u ? f : old, force);
    } else {
        // While stopped, the playhead moves even without u, because no audio will arrive to carry
        // it there.
        setCurrentFrame(f, true, false);
    }
    const int s = m_status.load();
    // A seek cancels a stop or end that is still on its way: the status returns to Playing, and
    // the new serial makes a graph stop published earlier void.
    if (s == CVNAudioPlayerStatusPlayingToStop || s == CVNAudioPlayerStatusPlayingToEnd) {
        ++m_playSerial;
        doSetStatus(CVNAudioPlayerStatusPlaying);
    }
    m_playbackProcessFileFrame = f;
    // Marked while the mutex is still held, so the processing thread cannot go on from the old
    // position before processAudioThreadSeek below.
    if (ps)
        doProcessAudioThreadSeekPending();
    // The copy keeps the engine alive if setEngine replaces it meanwhile. It is called without the
    // mutex, since its actions may come back through methods such as engineInsertStop, which take
    // it.
    std::shared_ptr<CVNAudioPlayerEngine> engine = m_engine;
    m_lock.unlock();
    int64_t result = engine ? engine->inputSeekedToFrame(f) : CVNAudioPlayerEngine::kNoAction;
    if (ps)
        processAudioThreadSeek();
    if (u && engine)
        result = engine->inputExecuteActionsAtFrame(f, playingMode(), true);
    return result;
}

// Starts, changes or ends scrubbing; action 1 is the state without it. With seek, ending it also
// goes to the last position asked for, if there is one.
void CVNTimeStretchAudioPlayer::setUserScrubAction(uint64_t a, bool seek) {
    if (a == userScrubAction())
        return;
    willChangeValueForKey(QStringLiteral("userScrubAction"));
    willChangeValueForKey(QStringLiteral("userIsScrubbing"));
    m_lock.lock();
    // 0 and 4 to 7 are treated as 1, so passing 5 ends a scrub. If that leaves the state as it
    // was, only the announcements below are completed.
    const uint64_t c = (a == 0 || (a >= 4 && a <= 7)) ? 1 : a;
    const uint64_t previous = userScrubAction();
    if (c == previous) {
        m_lock.unlock();
    } else {
        m_userScrubAction = c;
        if (c == 1) {
            // Read before it is cleared to -1, which means that no scrub position is wanted.
            const int64_t d = m_userDesiredScrubFrame.load();
            m_userIsScrubbing = false;
            m_userDesiredScrubFrame = -1;
            // Action 3 had put its own playhead action in place; it now becomes 4 while playing or
            // 0 otherwise.
            if (previous == 3)
                setPlayheadAction(isPlaying() ? 4 : 0);
            // The seek is forced only when the scrub that ends was action 2. The mutex is released
            // inside it, hence the separate unlock in the other branch.
            if (seek && d >= 0)
                doSeekToFrameAndUnlock(d, true, previous == 2, true);
            else
                m_lock.unlock();
        } else {
            m_userIsScrubbing = true;
            // Lets the next position change seek at once, so the scrub is heard from its first
            // move. Until then the wanted frame is the present one.
            m_firstTimeChangeAfterScrubbing = true;
            m_userDesiredScrubFrame = currentFrame();
            setPlayheadAction(c);
            m_lock.unlock();
        }
    }
    didChangeValueForKey(QStringLiteral("userIsScrubbing"));
    didChangeValueForKey(QStringLiteral("userScrubAction"));
}

void CVNTimeStretchAudioPlayer::setPlayheadAction(uint64_t a) {
    setPlayheadAction(a, currentFrame());
}

void CVNTimeStretchAudioPlayer::setPlayheadAction(uint64_t a, int64_t f) {
    // A repeated action is filtered by its frame. Action 4 at frame 100 and then at 200 only
    // updates the frame, while 0, 6 or 7 at a new frame is published again. The same action at the
    // same frame does nothing.
    if (a == m_playheadAction.load()) {
        if (f == m_playheadActionFrame.load() || a > 7)
            return;
        if (a >= 1 && a <= 5) {
            m_playheadActionFrame = f;
            return;
        }
    }
    m_playheadAction = a;
    m_playheadActionFrame = f;
    Publication e;
    e.kind = Publication::PlayheadAction;
    e.number = int64_t(a);
    publish(std::move(e));
}

// ---- Scheduling engine

std::shared_ptr<CVNAudioPlayerEngine> CVNTimeStretchAudioPlayer::engine() const {
    // The cast is needed because locking changes the mutex while the method is const. The caller
    // gets a shared pointer of its own, which stays valid after a later setEngine.
    auto* self = const_cast<CVNTimeStretchAudioPlayer*>(this);
    self->m_lock.lock();
    auto e = m_engine;
    self->m_lock.unlock();
    return e;
}

void CVNTimeStretchAudioPlayer::setEngine(std::shared_ptr<CVNAudioPlayerEngine> engine) {
    m_lock.lock();
    // Swapped, not assigned, so the old engine is released with the parameter after the unlock;
    // its destructor does not run under the mutex.
    std::swap(m_engine, engine);
    m_lock.unlock();
}

// A jump decided by the engine, such as a loop. The playhead is not moved in advance and the
// processing thread is not told to restart, so while playing the audio queued before the jump is
// still heard.
void CVNTimeStretchAudioPlayer::engineSeekToFrame(int64_t f) {
    setUserScrubAction(1, false);
    m_lock.lock();
    doSeekToFrameAndUnlock(f, false, true, false);
}

// Common path of the engineInsert methods: takes a pooled node, lets setup fill it and queues it
// under one hold of m_lock. During scrubbing nothing is inserted. The callback is a plain function
// pointer, so its lambdas cannot capture and get their data through value and action.
void CVNTimeStretchAudioPlayer::insertSegment(void (*setup)(CVNAudioSegment&, double, uint64_t), double value,
                                              uint64_t action) {
    m_lock.lock();
    if (!userIsScrubbing()) {
        auto node = CVNGetPlaybackSegmentNode(m_pipeline);
        setup(*node->segment(), value, action);
        doPushNode(node);
    }
    m_lock.unlock();
}

void CVNTimeStretchAudioPlayer::engineInsertDelay(double seconds, bool forLoop) {
    if (forLoop)
        insertSegment([](CVNAudioSegment& s, double v, uint64_t) { s.setupLoopDelay(v); }, seconds, 0);
    else
        insertSegment([](CVNAudioSegment& s, double v, uint64_t) { s.setupPlaybackDelay(v); }, seconds, 0);
}

void CVNTimeStretchAudioPlayer::engineInsertStop() {
    insertSegment([](CVNAudioSegment& s, double, uint64_t) { s.setupPause(); }, 0, 0);
}

void CVNTimeStretchAudioPlayer::engineInsertLoopOnceEnd() {
    insertSegment([](CVNAudioSegment& s, double, uint64_t) { s.setupLoopOnceEnd(); }, 0, 0);
}

void CVNTimeStretchAudioPlayer::engineInsertEndOfFile() {
    insertSegment([](CVNAudioSegment& s, double, uint64_t) { s.setupEndOfFile(); }, 0, 0);
}

void CVNTimeStretchAudioPlayer::engineInsertOutputAction(uint64_t action, bool withTempoChange) {
    insertSegment(
        [](CVNAudioSegment& s, double withTempo, uint64_t a) {
            s.setupOutputAction(a);
            if (withTempo != 0)
                s.setParam(CVNPlaybackParamTypeTempo);
        },
        withTempoChange ? 1 : 0, action);
}

void CVNTimeStretchAudioPlayer::engineInsertParameterChange(int param, float value) {
    insertSegment(
        [](CVNAudioSegment& s, double v, uint64_t p) {
            s.setupParamAtProcessing(int(p), v);
            s.setOutputProcessed(false); // the output value is announced when the change is heard
        },
        value, uint64_t(param));
}

void CVNTimeStretchAudioPlayer::engineAbortLoopOnceEnd() {
    m_lock.lock();
    // Applies only while a stop after a single loop is still on its way; once it has been heard,
    // the status is another one and playback stays ended. The new serial voids a graph stop
    // published earlier.
    if (!userIsScrubbing() && m_status.load() == CVNAudioPlayerStatusPlayingToStop) {
        ++m_playSerial;
        doSetStatus(CVNAudioPlayerStatusPlaying);
        doProcessAudioThreadProcess();
    }
    m_lock.unlock();
}

// ---- Equalizers

// Not under the lock: the slot waits for the render call under way, which may itself be waiting for the lock.
void CVNTimeStretchAudioPlayer::setEqualizerControllerForMediaEQ(std::shared_ptr<CVNAudioPlayerEqualizer> eq) {
    m_mediaEQ.set(std::move(eq));
}

void CVNTimeStretchAudioPlayer::setEqualizerControllerForInputEQ(std::shared_ptr<CVNAudioPlayerEqualizer> eq) {
    m_inputEQ.set(std::move(eq));
}

void CVNTimeStretchAudioPlayer::equalizerResetMediaEQ() {
    // Held for the length of the call, so replacing the equalizer meanwhile cannot free it. An
    // empty slot is skipped.
    if (const auto eq = m_mediaEQ.hold())
        eq->resetFilters();
}

// ---- Song bus

CVNRenderCallback CVNTimeStretchAudioPlayer::musicRenderCallback() {
    // Hands out a plain pointer to this player, so whoever keeps the callback must drop it before
    // the player is destroyed.
    return {&renderSong, this};
}

uint32_t CVNTimeStretchAudioPlayer::queuedFrames() const {
    return m_musicBuffer.queuedFrames(m_circularAudioBufferFormat);
}

platform::OSStatus CVNTimeStretchAudioPlayer::renderSong(void* refCon, uint32_t*, const platform::AudioTimeStamp*,
                                                         uint32_t, uint32_t frames, platform::AudioBufferList* io) {
    return static_cast<CVNTimeStretchAudioPlayer*>(refCon)->doRenderSong(frames, io);
}

// Fills one output block on the render thread. Under m_lock it copies queued frames and applies
// the parameter segments that are due; after the unlock it adds silence, pan, equalizer and fade,
// so the mutex is not held during signal processing. It answers 0 in every case, with silence
// where frames are missing.
platform::OSStatus CVNTimeStretchAudioPlayer::doRenderSong(uint32_t n, platform::AudioBufferList* io) {
    auto zero = [io, n] {
        for (uint32_t b = 0; b < io->mNumberBuffers; ++b)
            std::memset(io->mBuffers[b].mData, 0, std::min<size_t>(io->mBuffers[b].mDataByteSize, size_t(n) * 4));
    };
    // A new block size makes the known offset meaningless, so it goes back to -1, and the
    // processing thread is woken to take note of the size.
    if (int64_t(n) != m_callbackBufferSize.load()) {
        m_callbackBufferSize = n;
        m_callbackBufferOffset = -1;
        m_audioProcessCond.broadcast();
    }
    // Read once, so the whole call works with one status even if a control changes it halfway.
    const int s = m_status.load();
    if (s != CVNAudioPlayerStatusPlaying && s != CVNAudioPlayerStatusPlayingToStop &&
        s != CVNAudioPlayerStatusPlayingToEnd) {
        zero();
        return 0;
    }
    // While scrubbing, a scrub position is heard for one render call; frame 0 is never remembered, so the start
    // of the song sounds on every call.
    const bool scrubbing = userIsScrubbing();
    const int64_t scrubFrame = m_userDesiredScrubFrame.load();
    if (scrubbing && scrubFrame != -1 && scrubFrame == m_lastScrubFrameRendered.load()) {
        zero();
        return 0;
    }

    uint32_t taken = 0;
    platform::AudioTimeStamp ts;
    m_lock.lock();
    uint32_t produced = 0;
    const uint32_t left = m_musicBuffer.peekOne(&ts, &produced, m_circularAudioBufferFormat);
    bool take = true;
    uint32_t stopBlocks = 0;
    if ((ts.mSMPTETime.mFlags & kCVNBlockFlagLastBeforeStop) == 0) {
        // How far the producer's blocks are shifted against the calls: with 512 frames per call
        // and 200 left in a block of 512, the offset is 312.
        if (produced == n && left < n)
            m_callbackBufferOffset = int64_t(n - left);
        // Takes all or nothing: with 200 frames left in the block and 100 behind it, a call for
        // 512 plays silence and leaves the 300 queued, instead of breaking off in mid-block.
        // Blocks marked as the last before a stop skip this test, since nothing more may follow
        // them.
        if (left < n && m_musicBuffer.queuedFrames(m_circularAudioBufferFormat, n) < n)
            take = false;
    }
    if (take) {
        // List by list, so that a block marked as the last before a stop (it may hold no frames) ends the call.
        platform::AudioTimeStamp first;
        bool haveFirst = false;
        while (taken < n) {
            platform::AudioTimeStamp head;
            platform::AudioBufferList* list = m_musicBuffer.nextBufferList(&head);
            if (!list)
                break;
            // The channels lie in separate buffers, so the bytes of the first one divided by the
            // size of a sample give the frames.
            const uint32_t headLeft = list->mBuffers[0].mDataByteSize / m_circularAudioBufferFormat.mBytesPerFrame;
            const uint32_t want = std::min(headLeft, n - taken);
            for (uint32_t b = 0; b < io->mNumberBuffers && b < list->mNumberBuffers; ++b)
                std::memcpy(static_cast<float*>(io->mBuffers[b].mData) + taken,
                            static_cast<const float*>(list->mBuffers[b].mData), size_t(want) * 4);
            if (want == headLeft)
                m_musicBuffer.consumeNextBufferList();
            else
                m_musicBuffer.consumeNextBufferListPartial(want, m_circularAudioBufferFormat);
            // The call's position is that of the first frame copied; an empty block does not
            // count.
            if (!haveFirst && want > 0) {
                first = head;
                haveFirst = true;
            }
            taken += want;
            // Only when the marked block is used up has the stop been reached. Its end is the
            // head's position plus the frames it still had, for example 10000 + 200 = 10200.
            // Leaving the loop keeps whatever follows the stop out of this call.
            if (want == headLeft && (head.mSMPTETime.mFlags & kCVNBlockFlagLastBeforeStop)) {
                ++stopBlocks;
                m_renderedStopEndFrame = int64_t(head.mSampleTime) + headLeft;
                m_renderedStopCallFrames.store(taken, std::memory_order_relaxed);
                break;
            }
        }
        if (haveFirst)
            ts = first;
        // The processing thread is woken only if it waits for room and the queue has fallen to the
        // level it named. Counting up to wakeAt + 1 is enough to decide that.
        if (taken > 0 && m_waitingForRoom.load(std::memory_order_relaxed)) {
            const uint32_t wakeAt = m_roomWakeFrames.load(std::memory_order_relaxed);
            if (m_musicBuffer.queuedFrames(m_circularAudioBufferFormat, wakeAt + 1) <= wakeAt)
                m_audioProcessCond.broadcast();
        }
    }
    // A short block counts as an underrun only in plain playing; on the way to a stop or the end,
    // running out of frames is expected.
    if (taken < n && s == CVNAudioPlayerStatusPlaying) {
        m_circularBufferWasEmpty.fetch_add(1, std::memory_order_relaxed);
        m_underruns.fetch_add(1, std::memory_order_relaxed);
    }
    // During a gap the position moves on by the block's length, so segments still fall due: from
    // 48000, a silent call of 512 gives 48512. It stays -1 until the first frames have been taken.
    if (taken > 0)
        m_callbackMonoFrame = int64_t(ts.mSampleTime);
    else if (m_callbackMonoFrame.load() != -1)
        m_callbackMonoFrame += n;
    const int64_t monoFrame = m_callbackMonoFrame.load();
    // Still under the mutex: a reset or the recycling of applied segments hands these nodes back to the pool
    // under it, and the pool hands them out again.
    for (CVNQueueNode* node = cvnQueueHeadNode(m_pipeline.playbackCallbackSegments.get()); node;
         node = node->nextForWalk()) {
        auto* seg = static_cast<CVNAudioSegment*>(node->obj().get());
        // The walk ends at the first segment that lies ahead, which relies on the queue being in
        // order of output position. Changes take effect per call: one at 48100 is missed by the
        // call starting at 48000 and applied by the one at 48512.
        if (!seg || seg->outputPosition() > monoFrame)
            break;
        if (seg->processed())
            continue;
        if (seg->type() == CVNAudioSegmentTypeAUParam) {
            if (seg->param() == CVNPlaybackParamTypeFilePan)
                m_callbackPan = float(seg->value());
            else if (seg->param() == CVNPlaybackParamTypeFileGain)
                m_callbackGain = float(seg->value());
        }
        // Segments of other types are marked as well, though they change nothing here; the mark
        // keeps later calls from applying a segment twice.
        seg->setProcessed(true);
    }
    m_lock.unlock();

    for (uint32_t b = 0; b < io->mNumberBuffers; ++b)
        if (taken < n)
            std::memset(static_cast<float*>(io->mBuffers[b].mData) + taken, 0, size_t(n - taken) * 4);
    // The gain is recorded only when the mixer accepted it, so a refused change is tried again on
    // the next call.
    if (m_callbackGain.load() != m_mixerUnitCurrentFileInputGain.load() && cvnSetMixerInputVolume(0) == 0)
        m_mixerUnitCurrentFileInputGain = m_callbackGain.load();
    if (taken > 0) {
        // Only the frames taken are processed, not the silence behind them, so the fade does not
        // advance over a gap.
        cvnAudioEffectPan(m_fileEffectState.get(), io, taken, m_audioFilePanMode.load(), m_callbackPan.load());
        if (const auto eq = m_mediaEQ.hold())
            eq->processBuffers(io, taken);
        renderFade(io, taken, (ts.mSMPTETime.mFlags & kCVNBlockFlagDelayContinues) != 0);
    }
    if (scrubbing && scrubFrame != -1 && scrubFrame != 0 && scrubFrame != m_lastScrubFrameRendered.load())
        m_lastScrubFrameRendered = scrubFrame;
    // Pulled without the graph (tests, tools) this is the final output, but nobody hears it: only the graph's
    // final output routine marks its frames heard and wakes the notifications thread. Inside that routine the
    // flag stays set: cleared for the moment until the routine sets it again, it would let the processing thread
    // take back output segments (stops, output actions) that the notifications thread has not heard yet.
    if (!m_renderingFinalOutput.load(std::memory_order_relaxed)) {
        // The end of this block, one frame past the last one rendered.
        if (monoFrame != -1)
            m_finalOutputMonoFrame = monoFrame + n;
        m_finalOutputHeard.store(false, std::memory_order_relaxed);
    }
    // At most 1 per call, because the loop above ends at the first stop block.
    if (stopBlocks)
        m_renderedStopBlocks.fetch_add(stopBlocks, std::memory_order_relaxed);
    return 0;
}

// Tells a caller that can wait whether a render call would get all its frames. It also says yes
// when the song is not playing or the processing thread sleeps or does not exist: no frames would
// come then, and waiting for them would not end.
CVNRenderReadiness CVNTimeStretchAudioPlayer::musicRenderReadiness() {
    return {[](void* ref, uint32_t frames) {
                auto* self = static_cast<CVNTimeStretchAudioPlayer*>(ref);
                const int state = self->m_threadState.load();
                if (!self->isPlaying() || state == CVNProcessAudioThreadStateSleeping ||
                    state == CVNProcessAudioThreadStateNil)
                    return true;
                self->m_lock.lock();
                const bool ready =
                    self->m_musicBuffer.queuedFrames(self->m_circularAudioBufferFormat, frames) >= frames;
                self->m_lock.unlock();
                return ready;
            },
            this};
}

// Copies plain values under the mutex, because the segments themselves are recycled and may be
// filled with something else as soon as it is released.
std::vector<CVNTimeStretchAudioPlayer::SegmentInfo> CVNTimeStretchAudioPlayer::outputSegmentsSnapshot() {
    std::vector<SegmentInfo> out;
    m_lock.lock();
    for (const auto& obj : m_pipeline.playbackOutputSegments->array()) {
        auto* s = static_cast<CVNAudioSegment*>(obj.get());
        out.push_back(
            {s->type(), s->param(), s->value(), s->outputPosition(), s->processPosition(), s->filePosition()});
    }
    m_lock.unlock();
    return out;
}

void CVNTimeStretchAudioPlayer::waitForHooks() const {
    // Returns once no hook call is under way. It spins instead of sleeping, so hooks have to be
    // short.
    while (m_hooksRunning.load() != 0)
        std::this_thread::yield();
}

void CVNTimeStretchAudioPlayer::setSourceAccessHook(SourceAccessHook hook, void* context) {
    // The order keeps hook and context together: clearing the pointer stops new calls, the wait
    // lets running ones finish, and the context is in place before the new hook can be seen. The
    // two setters below follow the same steps.
    m_sourceHook = nullptr;
    waitForHooks();
    m_sourceHookContext = context;
    m_sourceHook = hook;
}

void CVNTimeStretchAudioPlayer::setSegmentStampHook(StampHook hook, void* context) {
    m_stampHook = nullptr;
    waitForHooks();
    m_stampHookContext = context;
    m_stampHook = hook;
}

void CVNTimeStretchAudioPlayer::setProcessingPassHook(PassHook hook, void* context) {
    m_passHook = nullptr;
    waitForHooks();
    m_passHookContext = context;
    m_passHook = hook;
}

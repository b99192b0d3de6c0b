// The player's export: copy the song file, convert it, or render it through the whole processing chain into a
// file. Each run works in a private folder of its own; the worker runs on a thread the player joins before it
// changes mode or cleans up, so no render outlives the graph it pulls. Threading: THREADING.md.

#include "audio/CVNAudioUtilities.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "utilities/CVNFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace platform;

const QString kCVNTimeStretchAudioPlayerExportStatusNotification =
    QStringLiteral("kCVNTimeStretchAudioPlayerExportStatusNotification");

namespace {

enum : int {
    kExportNone = 0,
    kExportPrepared = 1,
    kExportRendering = 2,
    kExportConverting = 3,
    kExportCopying = 4,
    kExportFailed = 5,
    kExportDone = 6,
    kExportCancelled = 7,
    kExportSent = 8,
};

constexpr int kExportMode = 3;
constexpr uint32_t kRenderFrames = 512;
constexpr uint32_t kConvertFrames = 8192;
constexpr int64_t kLengthSlackFrames = 64;

QString extensionForFormat(uint64_t format) {
    switch (format) {
    case 0:
        return QStringLiteral("m4a");
    case 1:
        return QStringLiteral("aiff");
    case 2:
        return QStringLiteral("wav");
    default:
        return {};
    }
}

// The export file as the format asks for it, taking 44100 Hz stereo float non-interleaved from the caller.
std::unique_ptr<ExtAudioFile> createExportFile(const QString& path, uint64_t format, uint32_t bitsPerSecond,
                                               const AudioStreamBasicDescription& client, bool bitRateMatters) {
    AudioStreamBasicDescription d;
    uint32_t type = kAudioFileM4AType;
    if (format == 0) {
        d.mFormatID = kAudioFormatMPEG4AAC;
        d.mChannelsPerFrame = 2;
        d.mSampleRate = 44100;
    } else if (format == 1) {
        type = kAudioFileAIFFType;
        cvnFillLinearPCMFormat(&d, 2, 2,
                               kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian,
                               44100);
    } else if (format == 2) {
        type = kAudioFileWAVEType;
        cvnFillLinearPCMFormat(&d, 2, 2, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 44100);
    } else {
        return nullptr;
    }
    OSStatus status = 0;
    auto file = ExtAudioFile::createWithURL(path, type, d, true, &status);
    if (!cvnCheckStatus(file ? status : -1, "ExtAudioFileCreateWithURL"))
        return nullptr;
    if (!cvnCheckStatus(file->setClientDataFormat(client), "Set client data format.")) {
        file->dispose();
        return nullptr;
    }
    if (format == 0 && !cvnCheckStatus(file->setEncodeBitRate(bitsPerSecond), "Set bit rate.") && bitRateMatters) {
        file->dispose();
        return nullptr;
    }
    return file;
}

AudioStreamBasicDescription floatClientFormat() {
    AudioStreamBasicDescription d;
    cvnFillLinearPCMFormat(&d, 4, 2,
                           kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
                           44100);
    d.mBytesPerFrame = d.mBytesPerPacket = 4;
    return d;
}

} // namespace

struct CVNTimeStretchAudioPlayer::ExportState {
    std::atomic<uint64_t> fileFormat{0};
    std::atomic<uint64_t> bitRate{0};
    std::atomic<double> startTime{0};
    std::atomic<double> endTime{0};
    std::atomic<bool> loop{false};
    std::atomic<bool> skipParts{false};
    std::atomic<bool> bypass{false};
    std::atomic<int> percentage{0};
    std::atomic<int64_t> preinitFrame{0};

    mutable std::mutex lock; // the URL, the folder and the hooks
    QUrl fileURL;
    std::unique_ptr<QTemporaryDir> folder;
    ExportEngineHooks hooks;

    std::mutex workerLock;
    std::thread worker;
    // Transitions out of a running status: a cancel and the worker's completion never both win.
    std::mutex transitionLock;

    ~ExportState() {
        if (!worker.joinable())
            return;
        // The worker may hold the last reference to the player.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    void joinWorker() {
        std::lock_guard guard(workerLock);
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            worker.join();
    }
    ExportEngineHooks engineHooks() const {
        std::lock_guard guard(lock);
        return hooks;
    }
};

CVNTimeStretchAudioPlayer::ExportState& CVNTimeStretchAudioPlayer::exportState() const {
    std::call_once(m_exportOnce, [this] { m_exportState = std::make_shared<ExportState>(); });
    return *m_exportState;
}

// ---- Properties

uint64_t CVNTimeStretchAudioPlayer::exportFileFormat() const { return exportState().fileFormat.load(); }
uint64_t CVNTimeStretchAudioPlayer::exportBitRate() const { return exportState().bitRate.load(); }
double CVNTimeStretchAudioPlayer::exportStartTime() const { return exportState().startTime.load(); }
double CVNTimeStretchAudioPlayer::exportEndTime() const { return exportState().endTime.load(); }
bool CVNTimeStretchAudioPlayer::exportLoop() const { return exportState().loop.load(); }
bool CVNTimeStretchAudioPlayer::exportFileSkipParts() const { return exportState().skipParts.load(); }
bool CVNTimeStretchAudioPlayer::exportBypassProcessing() const { return exportState().bypass.load(); }
int CVNTimeStretchAudioPlayer::exportPercentageDone() const { return exportState().percentage.load(); }
int64_t CVNTimeStretchAudioPlayer::exportPreinitFrame() const { return exportState().preinitFrame.load(); }

QUrl CVNTimeStretchAudioPlayer::exportFileURL() const {
    ExportState& e = exportState();
    std::lock_guard guard(e.lock);
    return e.fileURL;
}

namespace {
template <class T, class V>
void setAnnounced(platform::Object& object, std::atomic<T>& member, V value, const char* key) {
    if (member.load() == T(value))
        return;
    const QString k = QString::fromLatin1(key);
    object.willChangeValueForKey(k);
    member = T(value);
    object.didChangeValueForKey(k);
}
} // namespace

void CVNTimeStretchAudioPlayer::setExportFileFormat(uint64_t v) { setAnnounced(*this, exportState().fileFormat, v, "exportFileFormat"); }
void CVNTimeStretchAudioPlayer::setExportBitRate(uint64_t v) { setAnnounced(*this, exportState().bitRate, v, "exportBitRate"); }
void CVNTimeStretchAudioPlayer::setExportStartTime(double v) { setAnnounced(*this, exportState().startTime, v, "exportStartTime"); }
void CVNTimeStretchAudioPlayer::setExportEndTime(double v) { setAnnounced(*this, exportState().endTime, v, "exportEndTime"); }
void CVNTimeStretchAudioPlayer::setExportLoop(bool v) { setAnnounced(*this, exportState().loop, v, "exportLoop"); }
void CVNTimeStretchAudioPlayer::setExportFileSkipParts(bool v) { setAnnounced(*this, exportState().skipParts, v, "exportFileSkipParts"); }
void CVNTimeStretchAudioPlayer::setExportBypassProcessing(bool v) { setAnnounced(*this, exportState().bypass, v, "exportBypassProcessing"); }

void CVNTimeStretchAudioPlayer::setExportEngineHooks(ExportEngineHooks hooks) {
    ExportState& e = exportState();
    std::lock_guard guard(e.lock);
    e.hooks = std::move(hooks);
}

QVariant CVNTimeStretchAudioPlayer::valueForUndefinedKey(const QString& key) const {
    if (key == QLatin1String("exportFileFormat"))
        return QVariant::fromValue<qulonglong>(exportFileFormat());
    if (key == QLatin1String("exportBitRate"))
        return QVariant::fromValue<qulonglong>(exportBitRate());
    if (key == QLatin1String("exportStartTime"))
        return exportStartTime();
    if (key == QLatin1String("exportEndTime"))
        return exportEndTime();
    if (key == QLatin1String("exportLoop"))
        return exportLoop();
    if (key == QLatin1String("exportFileSkipParts"))
        return exportFileSkipParts();
    if (key == QLatin1String("exportBypassProcessing"))
        return exportBypassProcessing();
    if (key == QLatin1String("exportFileURL"))
        return exportFileURL();
    if (key == QLatin1String("exportStatus"))
        return exportStatus();
    if (key == QLatin1String("exportPercentageDone"))
        return exportPercentageDone();
    if (key == QLatin1String("exportPreinitFrame"))
        return QVariant::fromValue<qlonglong>(exportPreinitFrame());
    if (key == QLatin1String("exportProcesses"))
        return QVariant::fromValue<uint>(exportProcesses());
    return Object::valueForUndefinedKey(key);
}

bool CVNTimeStretchAudioPlayer::setValueForUndefinedKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("exportFileFormat"))
        setExportFileFormat(value.toULongLong());
    else if (key == QLatin1String("exportBitRate"))
        setExportBitRate(value.toULongLong());
    else if (key == QLatin1String("exportStartTime"))
        setExportStartTime(value.toDouble());
    else if (key == QLatin1String("exportEndTime"))
        setExportEndTime(value.toDouble());
    else if (key == QLatin1String("exportLoop"))
        setExportLoop(value.toBool());
    else if (key == QLatin1String("exportFileSkipParts"))
        setExportFileSkipParts(value.toBool());
    else if (key == QLatin1String("exportBypassProcessing"))
        setExportBypassProcessing(value.toBool());
    else
        return Object::setValueForUndefinedKey(value, key);
    return true;
}

uint32_t CVNTimeStretchAudioPlayer::exportBitsPerSecond(uint64_t choice) {
    switch (choice) {
    case 1:
        return 192000;
    case 2:
        return 256000;
    case 3:
        return 320000;
    default:
        return 128000;
    }
}

bool CVNTimeStretchAudioPlayer::fileNeedsConversionForExportWithSrcExtension(const QString& extension) {
    return extension.isEmpty() || extension.compare(QLatin1String("caf"), Qt::CaseInsensitive) == 0;
}

uint32_t CVNTimeStretchAudioPlayer::exportProcesses() const {
    const QString source = QFileInfo(playerURL().toLocalFile()).suffix();
    uint32_t p = 0;
    if (fileNeedsConversionForExportWithSrcExtension(source) ||
        source.compare(extensionForFormat(exportFileFormat()), Qt::CaseInsensitive) != 0)
        p |= 0x1;
    if (exportBypassProcessing())
        return p;
    const uint64_t claimed = morphcueChangedParamFlags();
    if (tempoChange() != 0 && !(claimed & 1))
        p |= 0x2;
    if (pitchSemiTones() != 0 && !(claimed & 2))
        p |= 0x4;
    if (claimed & 0xF)
        p |= 0x8;
    if (exportLoop())
        p |= 0x10;
    if (const ExportEngineHooks hooks = exportState().engineHooks(); hooks.musicEqualizerActive && hooks.musicEqualizerActive())
        p |= 0x20;
    if (mixerAudioFileInputGain() != 1.0f && !(claimed & 8))
        p |= 0x40;
    if (mixerAudioFileInputPan() != 0.0f && !(claimed & 4))
        p |= 0x80;
    if (exportFileSkipParts())
        p |= 0x100;
    return p;
}

// ---- Status

namespace {
// The values as they were when changed, so observers see every step in order.
std::function<void()> exportAnnouncement(std::weak_ptr<CVNTimeStretchAudioPlayer> weak, int status, int percent,
                                         bool statusChanged) {
    return [weak = std::move(weak), status, percent, statusChanged] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (statusChanged) {
            self->willChangeValueForKey(QStringLiteral("exportStatus"));
            self->didChangeValueForKey(QStringLiteral("exportStatus"));
        }
        self->willChangeValueForKey(QStringLiteral("exportPercentageDone"));
        self->didChangeValueForKey(QStringLiteral("exportPercentageDone"));
        NotificationCenter::defaultCenter().post(kCVNTimeStretchAudioPlayerExportStatusNotification, self,
                                                 {{QStringLiteral("status"), uint(status)},
                                                  {QStringLiteral("percentage"), percent}});
    };
}
} // namespace

int CVNTimeStretchAudioPlayer::exportPercentageDoneForStatusAndValue(int status, int value) {
    switch (status) {
    case kExportRendering:
    case kExportConverting:
    case kExportCopying:
        return std::clamp(value, 0, 99); // a running export never shows 100
    case kExportDone:
    case kExportSent:
        return 100;
    default:
        return 0;
    }
}

void CVNTimeStretchAudioPlayer::setExportStatus(int status) {
    ExportState& e = exportState();
    if (m_exportStatus.exchange(status) == status)
        return;
    const int percent = exportPercentageDoneForStatusAndValue(status, e.percentage.load());
    e.percentage = percent;
    m_lock.lock();
    m_audioProcessCond.broadcast(); // a waiting render loop checks again at once
    m_lock.unlock();
    // Observers hear it on the main queue, in the order the changes were made.
    onMain(exportAnnouncement(weakSelf(), status, percent, true));
}

void CVNTimeStretchAudioPlayer::setExportPercentageDone(int value) {
    ExportState& e = exportState();
    const int status = m_exportStatus.load();
    const int percent = exportPercentageDoneForStatusAndValue(status, value);
    if (e.percentage.exchange(percent) == percent)
        return;
    onMain(exportAnnouncement(weakSelf(), status, percent, false));
}

// ---- Operations

void CVNTimeStretchAudioPlayer::exportInit() {
    if (exportStatus() != kExportNone)
        return;
    ExportState& e = exportState();
    e.joinWorker();
    stop();
    // A folder of our own for each run: nobody else can place or swap a file under the name we write to.
    QString parent = CVNFileManager::sharedCVNFileManager().exportTemporaryDirectory();
    if (parent.isEmpty())
        parent = QDir::tempPath();
    auto folder = std::make_unique<QTemporaryDir>(QDir(parent).filePath(QStringLiteral("vellora-export-XXXXXX")));
    QUrl url;
    if (folder->isValid()) {
        const QString ext = extensionForFormat(exportFileFormat());
        url = QUrl::fromLocalFile(
            folder->filePath(ext.isEmpty() ? QStringLiteral("exportTmpFile") : QStringLiteral("exportTmpFile.") + ext));
    }
    {
        std::lock_guard guard(e.lock);
        e.folder = std::move(folder);
        e.fileURL = url;
    }
    willChangeValueForKey(QStringLiteral("exportFileURL"));
    didChangeValueForKey(QStringLiteral("exportFileURL"));
    e.preinitFrame = std::max<int64_t>(0, currentFrame());
    e.percentage = 0;
    setExportStatus(kExportPrepared);
    setMode(kExportMode);
}

void CVNTimeStretchAudioPlayer::exportStart() {
    if (exportStatus() != kExportPrepared)
        return;
    ExportState& e = exportState();
    e.joinWorker();
    if (exportFileURL().isEmpty() || playerURL().isEmpty()) {
        // Without a song there is nothing to read: the export fails now rather than wait for one.
        if (playerURL().isEmpty())
            CVNLog(QStringLiteral("Export failed: no song is open"));
        setExportStatus(kExportConverting);
        exportFailed();
        return;
    }
    const uint32_t p = exportProcesses();
    void (CVNTimeStretchAudioPlayer::*work)() = nullptr;
    if (p == 1) {
        setExportStatus(kExportConverting);
        work = &CVNTimeStretchAudioPlayer::exportConvert;
    } else if (p == 0) {
        setExportStatus(kExportCopying);
        work = &CVNTimeStretchAudioPlayer::exportCopyOriginalFile;
    } else {
        const double start = exportStartTime(), end = exportEndTime();
        setCurrentTime(start);
        const ExportEngineHooks hooks = e.engineHooks();
        if (hooks.setPlaybackRange)
            hooks.setPlaybackRange(start, end);
        if (hooks.updateNow)
            hooks.updateNow();
        {
            // From here a device change leaves the graph alone (it would rebuild it without starting it again,
            // and the worker may already pull it); the worker clears the mark when it ends.
            std::lock_guard graph(m_graphChangesLock);
            m_exportRendering = true;
        }
        setExportStatus(kExportRendering);
        play();
        if (!isAuGraphRunning()) {
            CVNLogWarning(QStringLiteral("Export: the graph did not start"));
            m_exportRendering = false;
            exportFailed();
            return;
        }
        work = &CVNTimeStretchAudioPlayer::doExport;
    }
    std::lock_guard guard(e.workerLock);
    e.worker = std::thread([self = std::static_pointer_cast<CVNTimeStretchAudioPlayer>(weakSelf().lock()), work] {
        if (self)
            (self.get()->*work)();
    });
}

void CVNTimeStretchAudioPlayer::exportCancel() {
    bool stopPlayer = false;
    {
        std::lock_guard guard(exportState().transitionLock);
        const int s = exportStatus();
        if (s == kExportConverting || s == kExportCopying || s == kExportRendering) {
            setExportStatus(kExportCancelled);
            stopPlayer = s == kExportRendering;
        }
    }
    if (stopPlayer)
        stop();
}

void CVNTimeStretchAudioPlayer::exportFileSent() {
    if (exportStatus() == kExportDone)
        setExportStatus(kExportSent);
}

void CVNTimeStretchAudioPlayer::exportCleanup() {
    if (exportStatus() == kExportNone)
        return;
    ExportState& e = exportState();
    exportCancel();
    e.joinWorker(); // no render may outlive the graph the mode change below takes down
    std::unique_ptr<QTemporaryDir> folder;
    {
        std::lock_guard guard(e.lock);
        if (!e.fileURL.isEmpty())
            QFile::remove(e.fileURL.toLocalFile());
        e.fileURL.clear();
        folder = std::move(e.folder);
    }
    folder.reset(); // removes whatever is left in it
    willChangeValueForKey(QStringLiteral("exportFileURL"));
    didChangeValueForKey(QStringLiteral("exportFileURL"));
    const ExportEngineHooks hooks = e.engineHooks();
    if (hooks.resetControls)
        hooks.resetControls();
    if (hooks.updateNow)
        hooks.updateNow();
    setExportStatus(kExportNone);
    setMode(previousMode());
    setCurrentFrame(e.preinitFrame.load());
}

namespace {
bool isRunningExport(int s) {
    return s == kExportRendering || s == kExportConverting || s == kExportCopying;
}
} // namespace

void CVNTimeStretchAudioPlayer::exportCompleted() {
    if (!isRunningExport(exportStatus()))
        return;
    if (exportStatus() == kExportRendering)
        stop();
    std::lock_guard guard(exportState().transitionLock);
    if (!isRunningExport(exportStatus()))
        return; // cancelled meanwhile: it stays cancelled
    exportState().percentage = 100;
    setExportStatus(kExportDone);
}

void CVNTimeStretchAudioPlayer::exportFailed() {
    if (!isRunningExport(exportStatus()))
        return;
    if (exportStatus() == kExportRendering)
        stop();
    std::lock_guard guard(exportState().transitionLock);
    if (!isRunningExport(exportStatus()))
        return;
    setExportStatus(kExportFailed);
}

// ---- Workers

namespace {
// Ends a worker's run. A file that did not become the result goes before anyone hears of the failure, or as soon
// as a cancel that came first is seen: a partial file never looks like an export.
void finishWork(CVNTimeStretchAudioPlayer& player, bool ok, const QString& path) {
    if (!ok) {
        QFile::remove(path);
        player.exportFailed();
        return;
    }
    player.exportCompleted();
    const int s = player.exportStatus();
    if (s != kExportDone && s != kExportSent)
        QFile::remove(path);
}
// The processing thread takes an early end of its source for the end of the song. A song file cut while it was
// read leaves it shorter than the length the player opened: then the rendering is incomplete.
bool songStillWhole(const QString& path, int64_t openedFrames) {
    OSStatus status = 0;
    auto file = ExtAudioFile::openURL(path, &status);
    int64_t frames = 0;
    if (!file || status != 0 || file->fileLengthFrames(&frames) != 0) {
        CVNLogWarning(QStringLiteral("Export source unreadable: %1").arg(path));
        return false;
    }
    const double rate = file->fileDataFormat().mSampleRate;
    if (rate > 0)
        frames = int64_t(double(frames) * 44100.0 / rate + 0.5);
    if (openedFrames > 0 && frames + kLengthSlackFrames < openedFrames) {
        CVNLogWarning(QStringLiteral("Export source cut short: %1 of %2 frames").arg(frames).arg(openedFrames));
        return false;
    }
    return true;
}
} // namespace

void CVNTimeStretchAudioPlayer::exportCopyOriginalFile() {
    ExportState& e = exportState();
    const QString source = playerURL().toLocalFile();
    QString ext = QFileInfo(source).suffix();
    if (ext.isEmpty())
        ext = QStringLiteral("m4a");
    QString target;
    {
        std::lock_guard guard(e.lock);
        e.fileURL = QUrl::fromLocalFile(CVNFileManager::changeFileExtension(e.fileURL.toLocalFile(), ext));
        target = e.fileURL.toLocalFile();
    }
    QFile::remove(target);
    QFile in(source);
    const bool copied = in.copy(target);
    if (!copied)
        CVNLogWarning(QStringLiteral("Export copy failed: %1").arg(in.errorString()));
    finishWork(*this, copied, target);
}

void CVNTimeStretchAudioPlayer::exportConvert() {
    const QString path = exportFileURL().toLocalFile();
    auto finish = [&](bool ok) { finishWork(*this, ok, path); };
    // A reader of our own: the processing thread's reader keeps its place for playback.
    OSStatus status = 0;
    std::unique_ptr<ExtAudioFile> reader = ExtAudioFile::openURLForSequentialReading(playerURL().toLocalFile(), &status);
    const AudioStreamBasicDescription client = floatClientFormat();
    if (!reader || status != 0 || !cvnCheckStatus(reader->setClientDataFormat(client), "Set reader client format."))
        return finish(false);
    std::unique_ptr<ExtAudioFile> file =
        createExportFile(path, exportFileFormat(), exportBitsPerSecond(exportBitRate()), client, true);
    if (!file)
        return finish(false);
    OwnedAudioBufferList buffers(2, kConvertFrames);
    const int64_t length = fileLengthInFrames();
    int64_t done = 0;
    bool ok = true;
    while (exportStatus() == kExportConverting) {
        buffers.resetSizes();
        uint32_t frames = kConvertFrames;
        status = reader->read(&frames, buffers.get());
        if (status == 0 && frames == 0) {
            status = reader->endOfStreamStatus();
            // Shorter than the song the player opened: the file was cut after it was opened.
            if (status == 0 && length > 0 && done + kLengthSlackFrames < length)
                status = kAudioFileInvalidFileError;
        }
        if (status != 0) {
            // A song that cannot be read to its end is no export: never hand on a truncated file as done.
            cvnCheckStatus(status, "Export read.");
            ok = false;
            break;
        }
        if (frames == 0)
            break;
        if (!cvnCheckStatus(file->write(frames, buffers.get()), "Export write.")) {
            ok = false;
            break;
        }
        done += frames;
        if (length > 0)
            setExportPercentageDone(int(done * 100 / length));
    }
    const OSStatus closed = file->dispose();
    finish(ok && cvnCheckStatus(closed, "Export close."));
}

CVNTimeStretchAudioPlayer::ExportRenderStart
CVNTimeStretchAudioPlayer::exportRenderStartStep(int playerStatus, bool songOpen, int64_t waitedMs) {
    if (!songOpen)
        return ExportRenderStart::Fail;
    switch (playerStatus) {
    case CVNAudioPlayerStatusPlaying:
    case CVNAudioPlayerStatusPlayingToStop:
    case CVNAudioPlayerStatusHolding:
    case CVNAudioPlayerStatusPlayingToEnd:
    case CVNAudioPlayerStatusAtEnd:
        return ExportRenderStart::Go;
    case CVNAudioPlayerStatusLoading:
    case CVNAudioPlayerStatusReady:
    case CVNAudioPlayerStatusPaused:
    case CVNAudioPlayerStatusStopped:
        // The player was told to play just before: one that has not started by now never will.
        return waitedMs < kExportStartWaitMs ? ExportRenderStart::Wait : ExportRenderStart::Fail;
    default: // no song, a song that did not open, or a status the player never sets
        return ExportRenderStart::Fail;
    }
}

void CVNTimeStretchAudioPlayer::doExport() {
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{m_exportRendering};
    // 1. Wait until the player plays; a player without a song, or one that does not start, fails the export
    // instead of leaving it at 0 % until the user cancels.
    const auto waitStart = std::chrono::steady_clock::now();
    const bool songOpen = !playerURL().isEmpty(); // before the lock: the song's own lock never nests in it
    m_lock.lock();
    while (exportStatus() == kExportRendering) {
        const int s = status();
        const int64_t waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waitStart).count();
        const ExportRenderStart step = exportRenderStartStep(s, songOpen, waited);
        if (step == ExportRenderStart::Go)
            break;
        if (step == ExportRenderStart::Fail) {
            m_lock.unlock();
            CVNLogWarning(songOpen ? QStringLiteral("Export failed: the player did not start playing (status %1)").arg(s)
                            : QStringLiteral("Export failed: the player has no song (status %1)").arg(s));
            exportFailed();
            return;
        }
        m_audioProcessCond.waitFor(m_lock, int(std::max<int64_t>(1, kExportStartWaitMs - waited)));
    }
    m_lock.unlock();
    if (exportStatus() != kExportRendering)
        return;

    const QString path = exportFileURL().toLocalFile();
    const AudioStreamBasicDescription client = m_circularAudioBufferFormat;
    std::unique_ptr<ExtAudioFile> file =
        createExportFile(path, exportFileFormat(), exportBitsPerSecond(exportBitRate()), client, false);
    if (!file)
        return finishWork(*this, false, path);
    OwnedAudioBufferList buffers(2, kRenderFrames);
    AudioTimeStamp ts;
    ts.mSampleTime = 0;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    const int64_t S = int64_t(std::llround(exportStartTime() * kFramesPerSecond));
    int64_t E = int64_t(std::llround(exportEndTime() * kFramesPerSecond));
    if (E <= S)
        E = std::max<int64_t>(S + 1, fileLengthInFrames());
    const CVNRenderCallback render = genericOutputRenderCallback();
    bool partial = false, ok = true;
    while (exportStatus() == kExportRendering && isPlaying()) {
        const uint32_t queued = queuedFrames();
        uint32_t n = kRenderFrames;
        bool write = true;
        if (queued < kRenderFrames) {
            m_lock.lock();
            const int s = status();
            const bool playing = isPlaying();
            m_lock.unlock();
            if (s == CVNAudioPlayerStatusPlaying || partial) {
                // Up to 7.5 ms for the processing thread, going on as soon as a slice is ready.
                for (int step = 0; step < 15 && queuedFrames() < kRenderFrames; ++step)
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                partial = false;
                continue;
            }
            partial = queued == 0;
            n = queued == 0 ? kRenderFrames : queued;
            write = queued > 0;
            if (!playing)
                continue;
        }
        buffers.resetSizes();
        if (exportStatus() != kExportRendering)
            break;
        uint32_t flags = 0;
        OSStatus rendered = 0;
        const uint64_t stopsBefore = m_renderedStopBlocks.load(std::memory_order_relaxed);
        {
            std::lock_guard guard(m_exportRenderLock);
            rendered = render.proc(render.refCon, &flags, &ts, 0, n, buffers.get());
        }
        // The song's end as the processing thread marked it, heard in this very call: the file ends with that
        // block, whenever the notifications thread hears it and the status follows.
        const bool endRendered = rendered == 0 && m_renderedStopBlocks.load(std::memory_order_relaxed) != stopsBefore;
        if (endRendered) {
            n = std::min(n, m_renderedStopCallFrames.load(std::memory_order_relaxed));
            write = n > 0;
        }
        if (rendered != 0) {
            // The end of playback stops the graph under us once its last block was heard: what is left in the
            // ring lies past the end. The stop holds the graph-changes lock until the status follows.
            int s = 0;
            bool playing = false;
            {
                std::lock_guard graph(m_graphChangesLock);
                s = status();
                playing = isPlaying();
            }
            ok = !playing || (s != CVNAudioPlayerStatusPlaying && s != CVNAudioPlayerStatusPlayingToStop &&
                              s != CVNAudioPlayerStatusPlayingToEnd);
            if (!ok)
                CVNLogWarning(cvnStatusFailureText(rendered) + QStringLiteral("Export render (playing %1, status %2, %3 frames)")
                                                          .arg(playing)
                                                          .arg(s)
                                                          .arg(n));
            break;
        }
        // The processing thread waits for room in bounded steps; it hears at once that there is some.
        m_lock.lock();
        m_audioProcessCond.broadcast();
        m_lock.unlock();
        if (write) {
            if (!cvnCheckStatus(file->write(n, buffers.get()), "Export write.")) {
                ok = false;
                break;
            }
            const int64_t C = currentFrame();
            if (C > S)
                setExportPercentageDone(int((C - S) * 100 / (E - S)));
        }
        ts.mSampleTime += n;
        if (endRendered)
            break;
    }
    const OSStatus closed = file->dispose();
    finishWork(*this,
               ok && cvnCheckStatus(closed, "Export close.") &&
                   songStillWhole(playerURL().toLocalFile(), fileLengthInFrames()),
               path);
}

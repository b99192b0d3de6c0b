/*
 * Turns one source URL into a local file at the destination: a byte copy for plain files, a remux
 * of the audio track for video. importAsset resets the state and settles read access,
 * doImportAsset picks the route, and the outcome is stored under m_lock before the completion
 * block runs. The work is done on the calling thread, while the atomic progress value lets other
 * threads poll it. extractQuicktimeMovie stands apart: it touches no importer state and reports
 * failure by throwing.
 */
#include "store/TSLibraryImport.h"

#include "platform/audio/FFmpegInput.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/audio/FFmpegFunctions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// Guards g_panel, which all importers share and which may be replaced while an import is running.
std::mutex g_panelLock;
TSLibraryImport::FolderAccessPanel g_panel;

constexpr qint64 kChunk = 102400;

platform::Error unknownError(const QString& reason = {}) {
    return reason.isEmpty() ? platform::Error(kTSLibraryImportErrorDomain, TSLibraryImportErrorUnknown)
                            : platform::Error(kTSLibraryImportErrorDomain, TSLibraryImportErrorUnknown, reason);
}

// A permissions error becomes POSIX code 13 (EACCES); any other state becomes 5 (EIO), even when
// the file was never opened and holds no error of its own.
platform::Error fileError(const QFileDevice& file, const QString& what) {
    return platform::Error(platform::Error::kPOSIXDomain, file.error() == QFileDevice::PermissionsError ? 13 : 5,
                           what + QStringLiteral(": ") + file.errorString());
}

// Reads count bytes, at most 8, most significant first: 00 00 01 10 gives 0x110, or 272. The
// quint8 cast stops a byte above 0x7F from being sign-extended into the higher bits.
quint64 bigEndian(const QByteArray& bytes, int from, int count) {
    quint64 v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 8) | quint8(bytes.at(from + i));
    return v;
}

// Copies `count` bytes (to the end when negative) in chunks; a chunk that cannot be read whole fails.
bool copyBytes(QFile& in, QIODevice& out, qint64 count, QString* why) {
    QByteArray chunk;
    while (count != 0) {
        // With 250000 bytes to go the reads are 102400, 102400 and 45200; a count of zero never
        // enters the loop.
        const qint64 want = count < 0 ? kChunk : std::min(count, kChunk);
        chunk = in.read(want);
        if (chunk.isEmpty() && count < 0 && in.atEnd())
            return true;
        // A chunk smaller than asked for is accepted only in read-to-the-end mode, and there only
        // as the non-empty last piece.
        if (chunk.size() != want && !(count < 0 && in.atEnd() && !chunk.isEmpty())) {
            *why = QStringLiteral("Short read");
            return false;
        }
        if (out.write(chunk) != chunk.size()) {
            *why = QStringLiteral("Short write");
            return false;
        }
        // A negative count stays as it is, so that mode ends only at the end of the file or on a
        // failure.
        if (count > 0)
            count -= chunk.size();
    }
    return true;
}

} // namespace

const platform::ClassInfo& TSLibraryImport::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("TSLibraryImport"), &platform::Object::staticClassInfo());
    return info;
}

// The constructor is private because executeBlock calls shared_from_this(), which needs every
// importer to be owned by a shared_ptr.
TSLibraryImport::Ptr TSLibraryImport::create() { return Ptr(new TSLibraryImport); }

TSLibraryImport::~TSLibraryImport() = default;

// A stored error outranks the status field; both are read under one lock, so a half-made update
// never shows.
qint64 TSLibraryImport::status() const {
    std::lock_guard guard(m_lock);
    return m_importError ? qint64(StatusFailed) : m_status;
}

std::optional<platform::Error> TSLibraryImport::importError() const {
    std::lock_guard guard(m_lock);
    return m_importError;
}

QUrl TSLibraryImport::outputURL() const {
    std::lock_guard guard(m_lock);
    return m_outputURL;
}

bool TSLibraryImport::validIpodLibraryURL(const QUrl& url) { return CVNFileManager::validIpodLibraryURL(url); }

QString TSLibraryImport::extensionForAssetURL(const QUrl& url) { return CVNFileManager::extensionForAssetURL(url); }

void TSLibraryImport::setFolderAccessPanel(FolderAccessPanel panel) {
    std::lock_guard guard(g_panelLock);
    g_panel = std::move(panel);
}

// For "/Music/iTunes/iTunes Music/Band/a.mp3" this gives "/Music/iTunes/iTunes Music/". The longer
// marker has to be tried first, since "/iTunes/" would match the same path one level higher and
// ask for more than is needed.
QUrl TSLibraryImport::folderToAskForSource(const QUrl& source) {
    const QString path = source.toLocalFile();
    for (const QString& marker : {QStringLiteral("/iTunes Music/"), QStringLiteral("/iTunes/")}) {
        const qsizetype at = path.indexOf(marker, 0, Qt::CaseInsensitive);
        if (at >= 0)
            return QUrl::fromLocalFile(path.left(at + marker.size()));
    }
    return QUrl::fromLocalFile(QFileInfo(path).path() + QLatin1Char('/'));
}

// Runs the import to its end before returning, except for blocks handed to a block queue. Each way
// out passes through doImportAsset or importFailedWithError, so the completion block also gets its
// call when the import is refused early.
void TSLibraryImport::importAsset(const QUrl& source, const QUrl& destination, Block completion, Block progress) {
    {
        // Clears the outcome of an earlier run, so an importer used again does not report the old
        // error while it works.
        std::lock_guard guard(m_lock);
        m_status = StatusUnknown;
        m_importError.reset();
        m_outputURL = destination;
    }
    m_progress = 0.0f;
    if (destination.isEmpty()) {
        importFailedWithError(unknownError(), completion);
        return;
    }
    if (source.isLocalFile() && !QFileInfo(source.toLocalFile()).isReadable()) {
        auto& files = CVNFileManager::sharedCVNFileManager();
        if (!files.bookmarkURLFromFileURL(source).isEmpty()) {
            // The grant stands for the whole folder; the copy itself tells whether it reaches the file.
            doImportAsset(source, destination, completion, progress);
            return;
        }
        const QUrl folder = folderToAskForSource(source);
        const QString name = QDir(folder.toLocalFile()).dirName();
        FolderAccessPanel panel;
        {
            // The panel is copied so that g_panelLock is not held while the user decides; a call
            // to setFolderAccessPanel meanwhile does not have to wait.
            std::lock_guard guard(g_panelLock);
            panel = g_panel;
        }
        QUrl chosen;
        if (panel) {
            auto main = platform::DispatchQueue::main();
            // Off the main queue the import blocks until the user has answered. On it the panel is
            // called directly, because waiting for the queue that is running this code would never
            // end.
            if (main->isCurrent())
                chosen = panel(folder, name);
            else
                main->sync([&] { chosen = panel(folder, name); });
        }
        if (chosen.isEmpty()) {
            QVariantMap info;
            info.insert(platform::Error::kLocalizedDescriptionKey, QStringLiteral("User denied access to media."));
            info.insert(QStringLiteral("NSErrorFailingURLStringKey"), name);
            importFailedWithError(platform::Error(kCVNURLErrorDomain, CVNURLErrorNoPermissionsToReadFile, info),
                                  completion);
            return;
        }
        files.createBookmarkFromFileURL(chosen);
    }
    doImportAsset(source, destination, completion, progress);
}

void TSLibraryImport::doImportAsset(const QUrl& source, const QUrl& destination, const Block& completion,
                                    const Block& progress) {
    if (source.isEmpty() || destination.isEmpty() || !validIpodLibraryURL(source)) {
        importFailedWithError(unknownError(), completion);
        return;
    }
    // This test must stay ahead of the removal below, which would otherwise delete the song itself
    // when source and destination are the same.
    if (source == destination) {
        importCompletedWithCompletionBlock(completion); // a linked song: nothing to copy
        return;
    }
    const QString output = destination.toLocalFile();
    // Clears the way for the export, whose final QFile::rename does not overwrite an existing
    // file. From here on a failed import does not bring the old file back.
    if (QFileInfo::exists(output) && !QFile::remove(output)) {
        importFailedWithError(platform::Error(platform::Error::kPOSIXDomain, 13,
                                              QStringLiteral("Could not remove %1").arg(output)),
                              completion);
        return;
    }
    platform::Error error;
    if (source.isLocalFile() && !CVNFileManager::isVideoAsset(source)) {
        if (copyFile(source.toLocalFile(), output, &error))
            importCompletedWithCompletionBlock(completion);
        else
            importFailedWithError(error, completion);
        return;
    }
    if (source.isLocalFile()) {
        if (exportAudioTrack(source.toLocalFile(), output, &error)) {
            // Packet times mark where a packet starts, so the loop in exportAudioTrack can stop
            // short of 1. The progress block runs just this once, after the export; until then
            // progress() has to be polled.
            m_progress = 1.0f;
            if (progress)
                executeBlock(progress);
            importCompletedWithCompletionBlock(completion);
        } else {
            importFailedWithError(error, completion);
        }
        return;
    }
    // Music-library items are files here; a URL of another kind has no exporter behind it.
    importFailedWithError(unknownError(QStringLiteral("Couldn't create AVAssetExportSession")), completion);
}

bool TSLibraryImport::copyFile(const QString& source, const QString& destination, platform::Error* error) {
    QFile in(source);
    // A directory fails isFile() and is never opened, so its error carries the general code 5.
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) {
        platform::setError(error, fileError(in, QStringLiteral("Could not open %1").arg(source)));
        return false;
    }
    const qint64 size = in.size();
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so an unfinished
    // copy never appears under the destination name.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        platform::setError(error, fileError(out, QStringLiteral("Could not write %1").arg(destination)));
        return false;
    }
    QString why;
    // The size read first is what must arrive: a file that shrinks or cannot be read to its end is a failed copy.
    if (!copyBytes(in, out, size, &why) || !in.read(1).isEmpty()) {
        // Reached by a short transfer or by growth: a byte still readable after the first size
        // bytes leaves why empty, and the message then says that the size changed.
        out.cancelWriting();
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 5,
                                                  QStringLiteral("%1 copying %2").arg(why.isEmpty() ? QStringLiteral("Size changed") : why, source)));
        return false;
    }
    if (!out.commit()) {
        platform::setError(error, fileError(out, QStringLiteral("Could not write %1").arg(destination)));
        return false;
    }
    return true;
}

bool TSLibraryImport::exportAudioTrack(const QString& source, const QString& destination, platform::Error* error) {
    platform::ffmpeg::av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* in = nullptr;
    if (platform::ffmpeg::openInput(&in, source) < 0) {
        platform::setError(error, platform::Error(kCVNAVFoundationErrorDomain, CVNAVErrorFileFormatNotRecognized,
                                                  QStringLiteral("Cannot open %1").arg(source)));
        return false;
    }
    // Takes over closing the input on every return below; in stays usable as a plain alias and
    // must not be closed by hand.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
        in, [](AVFormatContext* c) { platform::ffmpeg::avformat_close_input(&c); });
    if (platform::ffmpeg::avformat_find_stream_info(in, nullptr) < 0) {
        platform::setError(error, platform::Error(kCVNAVFoundationErrorDomain, CVNAVErrorFileFailedToParse,
                                                  QStringLiteral("Cannot read %1").arg(source)));
        return false;
    }
    // Passing -1 twice leaves the choice to FFmpeg, with no wanted stream and no related one; a
    // negative result means there is no audio.
    const int audio = platform::ffmpeg::av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodecID codec = audio >= 0 ? in->streams[audio]->codecpar->codec_id : AV_CODEC_ID_NONE;
    if (audio < 0 || (codec != AV_CODEC_ID_AAC && codec != AV_CODEC_ID_ALAC)) {
        // An M4A holds AAC or ALAC; other audio would have to be encoded anew.
        platform::setError(error, platform::Error(kCVNAVFoundationErrorDomain, CVNAVErrorOperationNotSupportedForAsset,
                                                  QStringLiteral("No AAC or ALAC audio track in %1").arg(source)));
        return false;
    }
    // Written under a temporary name, so a failed export leaves nothing at the destination.
    const QString partial = destination + QStringLiteral(".part");
    const QByteArray partialPath = partial.toUtf8();
    AVFormatContext* out = nullptr;
    // The format is named outright because the ".part" ending would not lead FFmpeg to it. No file
    // is created yet; avio_open does that.
    if (platform::ffmpeg::avformat_alloc_output_context2(&out, nullptr, "ipod", partialPath.constData()) < 0 || !out) {
        platform::setError(error, unknownError(QStringLiteral("No M4A muxer")));
        return false;
    }
    // avformat_free_context does not close the I/O handle, so the deleter does it first on the
    // paths that leave it open.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(out, [](AVFormatContext* c) {
        if (c->pb)
            platform::ffmpeg::avio_closep(&c->pb);
        platform::ffmpeg::avformat_free_context(c);
    });
    AVStream* stream = platform::ffmpeg::avformat_new_stream(out, nullptr);
    bool ok = stream && platform::ffmpeg::avcodec_parameters_copy(stream->codecpar, in->streams[audio]->codecpar) >= 0;
    if (ok) {
        // The tag belongs to the source container; zero lets the M4A muxer choose one that is
        // valid for its own format.
        stream->codecpar->codec_tag = 0;
        // Only a hint to the muxer: avformat_write_header may change it, which is why the packets
        // are rescaled to the value the stream holds after that call.
        stream->time_base = in->streams[audio]->time_base;
        ok = platform::ffmpeg::avio_open(&out->pb, partialPath.constData(), AVIO_FLAG_WRITE) >= 0 &&
             platform::ffmpeg::avformat_write_header(out, nullptr) >= 0;
    }
    const double duration = in->duration > 0 ? double(in->duration) / AV_TIME_BASE : 0.0;
    AVPacket* packet = platform::ffmpeg::av_packet_alloc();
    int read = 0;
    // ok is tested before the read, so a failed set-up or write ends the loop without taking
    // another packet.
    while (ok && (read = platform::ffmpeg::av_read_frame(in, packet)) >= 0) {
        if (packet->stream_index == audio) {
            const AVRational from = in->streams[audio]->time_base;
            // A pts of 441000 in a time base of 1/44100 is 10 seconds; in a 40 second file that is
            // 0.25. With an unknown duration or no timestamp the last value stands.
            if (duration > 0 && packet->pts != AV_NOPTS_VALUE)
                m_progress = float(std::clamp(packet->pts * av_q2d(from) / duration, 0.0, 1.0));
            platform::ffmpeg::av_packet_rescale_ts(packet, from, stream->time_base);
            // The output has a single stream, whatever index the audio had in the source, and the
            // byte position in the source means nothing in the new file, so -1 marks it unknown.
            packet->stream_index = 0;
            packet->pos = -1;
            ok = platform::ffmpeg::av_interleaved_write_frame(out, packet) >= 0;
        }
        platform::ffmpeg::av_packet_unref(packet);
    }
    platform::ffmpeg::av_packet_free(&packet);
    // A negative read ends the loop both at the end of the file and on an error; only the former
    // may go on to the trailer.
    if (ok && read != AVERROR_EOF)
        ok = false; // the source broke off
    ok = ok && platform::ffmpeg::av_write_trailer(out) >= 0;
    // The file has to be flushed and closed before the rename. avio_closep also nulls pb, which
    // keeps the deleter from closing it again.
    if (out->pb)
        platform::ffmpeg::avio_closep(&out->pb);
    if (!ok || !QFile::rename(partial, destination)) {
        QFile::remove(partial);
        platform::setError(error, platform::Error(kCVNAVFoundationErrorDomain, CVNAVErrorFileFailedToParse,
                                                  QStringLiteral("Could not export the audio of %1").arg(source)));
        return false;
    }
    return true;
}

// Walks the top-level atoms by their size fields without looking inside them. A first atom with
// the header 00 00 00 18 "ftyp" is 24 bytes long, so the next header is read at offset 24. The
// destination is opened only once "mdat" is found, so a movie without one leaves an existing file
// there untouched.
void TSLibraryImport::extractQuicktimeMovie(const QString& moviePath, const QString& destinationPath) {
    QFile movie(moviePath);
    if (!movie.open(QIODevice::ReadOnly))
        throw unknownError(QStringLiteral("Couldn't open source file"));
    const qint64 fileSize = movie.size();
    qint64 at = 0;
    for (;;) {
        if (!movie.seek(at))
            break;
        QByteArray header = movie.read(8);
        if (header.size() < 8)
            break;
        quint64 size = bigEndian(header, 0, 4);
        const QByteArray type = header.mid(4, 4);
        qint64 headerSize = 8;
        if (size == 1) {
            // A 64-bit size follows the type.
            const QByteArray large = movie.read(8);
            if (large.size() < 8)
                break;
            size = bigEndian(large, 0, 8);
            headerSize = 16;
            // The size includes its own 16 header bytes. A smaller one would make the payload
            // length negative, which copyBytes takes as a request to copy to the end.
            if (size < 16)
                throw unknownError(QStringLiteral("Invalid atom size"));
        } else if (size == 0) {
            // The atom runs to the end of the file.
            size = quint64(fileSize - at);
        } else if (size < 8) {
            throw unknownError(QStringLiteral("Invalid atom size"));
        }
        // Checked before size is turned into a signed number, so neither the payload length nor
        // the step to the next atom can overflow.
        if (size > quint64(fileSize - at))
            throw unknownError(QStringLiteral("Atom runs past the end of the file"));
        if (type == "mdat") {
            QFile destination(destinationPath);
            if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw unknownError(QStringLiteral("Couldn't open destination file"));
            QString why;
            // The header reads have left the movie at the first payload byte, 8 or 16 bytes into
            // the atom, so no seek is needed here.
            if (!copyBytes(movie, destination, qint64(size) - headerSize, &why)) {
                destination.close();
                destination.remove();
                throw unknownError(why);
            }
            return;
        }
        // size is at least 8 here, so the walk always moves forward and ends when fewer than 8
        // bytes are left for a header.
        at += qint64(size);
    }
    throw unknownError(QStringLiteral("Didn't find mdat chunk"));
}

void TSLibraryImport::importCompletedWithCompletionBlock(const Block& completion) {
    {
        std::lock_guard guard(m_lock);
        m_status = StatusCompleted;
        m_importError.reset();
    }
    // Run after the lock is released, because the block is likely to ask for status() or
    // importError(), which take the same non-recursive mutex.
    executeBlock(completion);
}

void TSLibraryImport::importFailedWithError(const platform::Error& error, const Block& completion) {
    {
        std::lock_guard guard(m_lock);
        m_status = StatusFailed;
        m_importError = error;
    }
    executeBlock(completion);
}

void TSLibraryImport::importCancelledWithCompletionBlock(const Block& completion) {
    {
        std::lock_guard guard(m_lock);
        m_status = StatusCancelled;
        m_importError.reset();
    }
    executeBlock(completion);
}

// The captured shared_ptr keeps the importer alive until a queued block has run. With no queue
// set, or one that has since been destroyed, the block runs at once on the calling thread.
void TSLibraryImport::executeBlock(const Block& block) {
    if (!block)
        return;
    auto me = self();
    if (auto queue = m_blockQueue.lock())
        queue->async([block, me] { block(me); });
    else
        block(me);
}

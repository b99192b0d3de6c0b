/*
 * Prepares the current track for export through the time-stretch player, and delivers the finished
 * file. Each setting is held here as an observable value and mirrored to the player; a change that
 * affects the result discards the player's earlier export, then recomputes the range and the texts
 * shown. The player reports progress by notification from its own threads, and those values are
 * passed to the main queue before they touch the model. Once an export is finished, the player's
 * file is tagged first and then copied to the chosen name, so the copy carries the tags. The
 * settings steps rely on the player and time formatter that init puts in place.
 */
#include "export/AudioExportController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "equalizer/CVNEqualizerData.h"
#include "equalizer/EqualizerController.h"
#include "export/AudioExportTexts.h"
#include "export/TLMetaData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNPlaybackParams.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/toolkit/CVNNotificationManager.h"
#include "ui/toolkit/PRPAlertView.h"
#include "utilities/CVNFileNameFormatter.h"
#include "utilities/CVNPerformBlock.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

using platform::localizedString;

namespace {

// These values are indexes into exportAudioViaTypeStrings, so both must keep the same order.
// kViaFile must stay the largest, because stringForExportAudioViaType uses it as the upper bound.
enum : int32_t { kViaEMail = 0, kViaOpenIn = 1, kViaCopy = 2, kViaVellora = 3, kViaFile = 4 };

const QString kLocalizable = QStringLiteral("Localizable");

// The product's pages, for the comment of an exported file.
QString productLinksText() {
    return QStringLiteral("Web: https://www.corvanetech.com/vellora\n"
                          "Facebook: https://www.facebook.com/corvanetech\n"
                          "Twitter: https://twitter.com/corvanetech");
}

QString trimmedOfBlanksAndTabs(const QString& text) {
    // Strips only spaces and tabs, so line breaks at the ends survive. For a space, a tab, "Loop"
    // and a space, start stops at 2 and end at 6, which leaves "Loop". If the text is all blanks,
    // start meets end in the first loop and the result is empty.
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

struct FormatRow {
    const char* text;
    const char* type;
    bool bitRate;
};
// Indexed by the format number, so the rows must follow the order of exportFileFormatStrings. A
// new row also needs the limits of 3 and 2 in the format setters raised.
constexpr FormatRow kFormats[] = {
    {"M4A/AAC", "com.apple.m4a-audio", true},
    {"AIFF", "public.aiff-audio", false},
    {"WAV", "wav", false},
};

} // namespace

// Copies into a temporary file that replaces the destination only at commit, so a failure on the
// way leaves an existing destination as it was. The caller must pass a valid error pointer: it is
// written without a check, and only when the result is false.
bool AudioExportController::replaceFileAtomically(const QString& source, const QString& destination, QString* error) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QSaveFile out(destination);
    // Without this, Qt could write straight into the destination when it cannot create the
    // temporary file, and a broken copy would then destroy the old file. With it, open fails
    // instead.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    QByteArray chunk;
    while (!in.atEnd()) {
        // Reading in pieces of 1 MiB (1 << 20 = 1048576 bytes) keeps memory use flat for long
        // audio files. A file of 2.5 MiB takes three passes, the last one with half a piece.
        chunk = in.read(1 << 20);
        // An empty piece alone is not a failure; it counts as one only when the file also reports
        // an error.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            *error = in.errorString();
            out.cancelWriting(); // the file beside the destination goes with `out`
            return false;
        }
        // Catches a short write as well as the -1 that Qt returns on an error.
        if (out.write(chunk) != chunk.size()) {
            *error = out.errorString();
            out.cancelWriting(); // the file beside the destination goes with `out`
            return false;
        }
    }
    // Only here does the destination change. The result must be checked, since flushing or
    // renaming can still fail after every write has succeeded.
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

const platform::ClassInfo& AudioExportController::staticClassInfo() {
    using B = platform::ClassInfoBuilder<AudioExportController>;
    // Built once, on the first call, and shared by all instances. The keys listed as manual are
    // those whose change is announced in this class by explicit willChange and didChange calls; a
    // key moved to setNotifying, or the reverse, needs this list looked at too.
    static const platform::ClassInfo info =
        B(QStringLiteral("AudioExportController"), platform::Object::staticClassInfo())
            .property(QStringLiteral("exportFileFormat"), &AudioExportController::exportFileFormat,
                      &AudioExportController::setExportFileFormat)
            .property(QStringLiteral("exportBitRate"), &AudioExportController::exportBitRate,
                      &AudioExportController::setExportBitRate)
            .property(QStringLiteral("exportLoop"), &AudioExportController::exportLoop,
                      &AudioExportController::setExportLoop)
            .property(QStringLiteral("exportOriginalFile"), &AudioExportController::exportOriginalFile,
                      &AudioExportController::setExportOriginalFile)
            .property(QStringLiteral("exportAudioViaType"), &AudioExportController::exportAudioViaType,
                      &AudioExportController::setExportAudioViaType)
            .readonly(QStringLiteral("exportStatus"), &AudioExportController::exportStatus)
            .readonly(QStringLiteral("percentDone"), &AudioExportController::percentDone)
            .readonly(QStringLiteral("percentDoneText"), &AudioExportController::percentDoneText)
            .property(QStringLiteral("fileNameToExport"), &AudioExportController::fileNameToExport,
                      &AudioExportController::setFileNameToExport)
            .readonly(QStringLiteral("exportSettingsString"), &AudioExportController::exportSettingsString)
            .readonly(QStringLiteral("exportLoopString"), &AudioExportController::exportLoopString)
            .readonly(QStringLiteral("exportWholeTrackString"), &AudioExportController::exportWholeTrackString)
            .readonly(QStringLiteral("exportHelpString"), &AudioExportController::exportHelpString)
            .readonly(QStringLiteral("exportProcesses"), &AudioExportController::exportProcesses)
            .readonly(QStringLiteral("exportFileFormatTypes"), &AudioExportController::exportFileFormatTypes)
            .readonly(QStringLiteral("exportFileFormatSupportsBitRate"),
                      &AudioExportController::exportFileFormatSupportsBitRate)
            .manual(QStringLiteral("exportBitRate"))
            .manual(QStringLiteral("exportFileFormat"))
            .manual(QStringLiteral("exportLoop"))
            .manual(QStringLiteral("exportAudioViaType"))
            .manual(QStringLiteral("exportOriginalFile"))
            .manual(QStringLiteral("exportStatus"))
            .build();
    return info;
}

AudioExportController::AudioExportController() = default;

// The observer has to be removed while the object still exists, because the manager's removal
// callback uses a plain this pointer. If init never ran there is neither a manager nor a
// controller, and both steps do nothing.
AudioExportController::~AudioExportController() {
    if (m_notificationManager)
        m_notificationManager->deregisterNotifications(this);
    cleanupExport();
}

// Construction takes two steps because init calls shared_from_this, which works only once a
// shared_ptr owns the object. A null controller selects the shared one.
AudioExportController::Ptr AudioExportController::make(std::shared_ptr<AudioPlaybackController> controller) {
    auto model = std::make_shared<AudioExportController>();
    model->init(controller ? std::move(controller) : AudioPlaybackController::sharedAudioPlaybackController());
    return model;
}

// Equal values return early, so observers hear only of real changes and the setup methods can be
// run repeatedly without noise. The key must match the name registered in staticClassInfo.
template <class V> void AudioExportController::setNotifying(V& member, const V& value, const char* key) {
    if (member == value)
        return;
    setValueNotifying(member, value, QString::fromLatin1(key));
}

// Returns null when there is no controller, so callers test the result before using it.
std::shared_ptr<CVNTimeStretchAudioPlayer> AudioExportController::audioPlayer() const {
    return m_audioPlaybackController ? m_audioPlaybackController->audioPlayer() : nullptr;
}

// The order matters: the formatter must exist before doSetExportLoop formats the A and B
// positions, and the loop flag must be set before the default file name is built from it.
void AudioExportController::init(std::shared_ptr<AudioPlaybackController> controller) {
    m_audioPlaybackController = std::move(controller);
    m_timeFormatter = CVNTimeIntervalFormatter::marksAndPlayback();
    m_exportStatus = 0;
    m_percentDone = 0;
    // The player posts from its own threads; the values go on to the main queue with this model held weakly.
    std::weak_ptr<AudioExportController> weak = std::static_pointer_cast<AudioExportController>(shared_from_this());
    // The two callbacks use this directly, which holds because this object owns the manager and
    // deregisters in its destructor. The observer itself can fire on a player thread during
    // destruction, so it captures only the weak pointer.
    m_notificationManager = std::make_unique<CVNNotificationManager>(
        [this, weak](platform::NotificationCenter& center, void*) {
            m_statusToken = center.addObserver(kCVNTimeStretchAudioPlayerExportStatusNotification, nullptr,
                                               [weak](const platform::Notification& n) {
                                                   if (auto self = weak.lock())
                                                       self->handleExportStatusNotification(n);
                                               });
        },
        [this](platform::NotificationCenter& center, void*) {
            center.removeObserver(m_statusToken);
            m_statusToken.reset();
        });
    m_notificationManager->registerNotifications(this);

    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The doSet variants are used on purpose: the public setters return early when the value
    // equals the current one, which would leave the player without it, and they would also write
    // the defaults back and recompute the export each time.
    doSetExportBitRate(exportBitRateFromString(defaults.stringForKey(kBitRateDefaultsKey)));
    doSetExportFileFormat(exportFileFormatFromString(defaults.stringForKey(kFileFormatDefaultsKey)));
    doSetExportLoop(m_audioPlaybackController && m_audioPlaybackController->loopEnabled());
    setupDefaultFileName();
    // Must come before setupExportHelpString and setupExportForCurrentSettings, since both choose
    // their texts by this type.
    doSetExportAudioViaType(kViaFile);
    setupExportHelpString();
    setupExportForCurrentSettings();
    // Takes over the state the player is already in, because notifications posted before the
    // observer was registered are not seen here. Without a player the state is 0 at 0 percent.
    const auto player = audioPlayer();
    updateExportStatus(player ? player->exportStatus() : 0, player ? player->exportPercentageDone() : 0);
}

// ----- tables

const QStringList& AudioExportController::exportFileFormatStrings() {
    // The position in this list is the format number, and the text is what goes into the user
    // defaults. Renaming an entry makes a stored choice unknown, and it then falls back to entry
    // 0.
    static const QStringList list = {QStringLiteral("M4A/AAC"), QStringLiteral("AIFF"), QStringLiteral("WAV")};
    return list;
}
const QStringList& AudioExportController::exportFileBitrateStrings() {
    // As with the formats, the index is the setting and the text is what is stored: setting 1 is
    // saved as "192".
    static const QStringList list = {QStringLiteral("128"), QStringLiteral("192"), QStringLiteral("256"),
                                     QStringLiteral("320")};
    return list;
}
const QStringList& AudioExportController::exportFileBitrateKbpsStrings() {
    // Must keep the same order as exportFileBitrateStrings, so that one index means the same rate
    // in both lists.
    static const QStringList list = {QStringLiteral("128 kbps"), QStringLiteral("192 kbps"), QStringLiteral("256 kbps"),
                                     QStringLiteral("320 kbps")};
    return list;
}
const QStringList& AudioExportController::exportAudioViaTypeStrings() {
    static const QStringList list = {QStringLiteral("EMail"), QStringLiteral("OpenIn"), QStringLiteral("Copy"),
                                     QStringLiteral("Vellora"), QStringLiteral("File")};
    return list;
}

QString AudioExportController::stringForExportFileFormat(uint64_t format) {
    // An out-of-range number falls back to the first entry, so 7 gives "M4A/AAC" and never an
    // empty string.
    return exportFileFormatStrings().value(format < 3 ? qsizetype(format) : 0);
}
uint64_t AudioExportController::exportFileFormatFromString(const QString& text) {
    // Unknown or missing text gives 0, which is also the outcome on a first start with nothing
    // stored.
    const qsizetype i = exportFileFormatStrings().indexOf(text);
    return i < 0 ? 0 : uint64_t(i);
}
QString AudioExportController::stringForExportBitRate(uint64_t bitRate) {
    return exportFileBitrateStrings().value(bitRate < 4 ? qsizetype(bitRate) : 0);
}
uint64_t AudioExportController::exportBitRateFromString(const QString& text) {
    // A null string, meaning nothing stored, skips the search. "320" gives 3, while a rate that is
    // not in the list, such as "96", gives 0.
    const qsizetype i = text.isNull() ? -1 : exportFileBitrateStrings().indexOf(text);
    return i < 0 ? 0 : uint64_t(i);
}
QString AudioExportController::stringForExportAudioViaType(int32_t kind) {
    // Unlike the format and bit rate tables, the fallback here is the last entry, so both -1 and 9
    // give "File".
    return exportAudioViaTypeStrings().value(kind >= 0 && kind <= kViaFile ? kind : kViaFile);
}
int32_t AudioExportController::exportAudioViaTypeFromString(const QString& text) {
    const qsizetype i = exportAudioViaTypeStrings().indexOf(text);
    return i < 0 ? kViaFile : int32_t(i);
}
QString AudioExportController::localizedStringForExportAudioViaType(int32_t kind) {
    switch (kind) {
    case kViaEMail:
        return cvnExportLocalized(QStringLiteral("Email"));
    case kViaOpenIn:
        return cvnExportLocalized(QStringLiteral("Open-In"));
    case kViaCopy:
        return cvnExportLocalized(QStringLiteral("Copy"));
    case kViaVellora:
        return cvnExportLocalized(QStringLiteral("Vellora"));
    default:
        // Also reached by unknown values, matching the fallback of the other lookups. This text
        // alone is returned without a localization lookup.
        return QStringLiteral("File");
    }
}

// The numbers follow exportFileFormatStrings, and anything unknown gets the extension of format 0.
QString AudioExportController::fileExtensionForExportFileFormat(uint64_t format) {
    switch (format) {
    case 1:
        return QStringLiteral("aiff");
    case 2:
        return QStringLiteral("wav");
    default:
        return QStringLiteral("m4a");
    }
}

// Replaces the suffix only if it is a supported media type; otherwise the new one is appended, so
// a dot inside a title does not cut the name. If mp3 is supported, "Song.MP3" with "wav" keeps its
// first 8 - 3 = 5 characters, "Song.", and becomes "Song.wav". The suffix is lowered for the
// comparison, so the supported list is expected in lower case.
QString AudioExportController::removeAudioFileExtensionFromFilename(const QString& name, const QString& extension) {
    const QFileInfo info(name);
    const QString suffix = info.suffix().toLower();
    if (!suffix.isEmpty() && CVNMediaController::extensionsForSupportedMediaFileTypes().contains(suffix))
        return name.left(name.size() - info.suffix().size()) + extension;
    return name + QLatin1Char('.') + extension;
}

// The new item goes last: "EQ" added to "Loop" gives "Loop | EQ". An empty summary yields the item
// alone, without a leading separator.
QString AudioExportController::appendExportProcess(const QString& item, const QString& summary) {
    if (summary.isEmpty())
        return item;
    return summary + QStringLiteral(" | ") + item;
}

// ----- settings

void AudioExportController::doSetExportFileFormat(uint64_t format) {
    // The file types and the bit rate support are updated between willChange and didChange, so an
    // observer told of the new format already finds the values that depend on it.
    willChangeValueForKey(QStringLiteral("exportFileFormat"));
    m_exportFileFormat = format;
    if (const auto player = audioPlayer())
        player->setExportFileFormat(format);
    // Guards the table access. The public setter has already limited the value, but init calls
    // this method directly.
    if (format < 3) {
        setValueNotifying(m_exportFileFormatTypes, QStringList{QString::fromLatin1(kFormats[format].type)},
                          QStringLiteral("exportFileFormatTypes"));
        setValueNotifying(m_exportFileFormatSupportsBitRate, kFormats[format].bitRate,
                          QStringLiteral("exportFileFormatSupportsBitRate"));
    }
    didChangeValueForKey(QStringLiteral("exportFileFormat"));
}

// Values above 2 become 0 before the comparison, so passing 9 while format 0 is set changes
// nothing and writes nothing to the defaults.
void AudioExportController::setExportFileFormat(uint64_t format) {
    if (format > 2)
        format = 0;
    if (format == m_exportFileFormat)
        return;
    doSetExportFileFormat(format);
    // Needed because a file already produced has the old format; this discards it and refreshes
    // the summary.
    setupExportForCurrentSettings();
    platform::UserDefaults::standard().setObject(stringForExportFileFormat(format), kFileFormatDefaultsKey);
}

void AudioExportController::doSetExportBitRate(uint64_t bitRate) {
    willChangeValueForKey(QStringLiteral("exportBitRate"));
    m_exportBitRate = bitRate;
    if (const auto player = audioPlayer())
        player->setExportBitRate(bitRate);
    didChangeValueForKey(QStringLiteral("exportBitRate"));
}

// Limits first and compares second, as setExportFileFormat does. The defaults receive the text
// from the table, not the index, so init can read it back through exportBitRateFromString.
void AudioExportController::setExportBitRate(uint64_t bitRate) {
    if (bitRate > 3)
        bitRate = 0;
    if (bitRate == m_exportBitRate)
        return;
    doSetExportBitRate(bitRate);
    platform::UserDefaults::standard().setObject(stringForExportBitRate(bitRate), kBitRateDefaultsKey);
    setupExportForCurrentSettings();
}

void AudioExportController::doSetExportLoop(bool loop) {
    willChangeValueForKey(QStringLiteral("exportLoop"));
    m_exportLoop = loop;
    if (const auto player = audioPlayer())
        player->setExportLoop(loop);
    // The loop text is a snapshot of the A and B positions at the time of this call; moving them
    // later does not update it by itself. Without a controller both positions read as 0.
    const auto& apc = m_audioPlaybackController;
    const QString format =
        localizedString(QStringLiteral("Loop from A to B positions"), kLocalizable, QStringLiteral("Loop %@ to %@"));
    setNotifying(m_exportLoopString,
                 cvnFillFormat(format, {m_timeFormatter->stringForTimeInterval(apc ? apc->loopPositionA() : 0),
                                        m_timeFormatter->stringForTimeInterval(apc ? apc->loopPositionB() : 0)}),
                 "exportLoopString");
    didChangeValueForKey(QStringLiteral("exportLoop"));
}

// The loop choice is not written to the defaults; a new model takes it from the controller's
// loopEnabled.
void AudioExportController::setExportLoop(bool loop) {
    if (loop == m_exportLoop)
        return;
    doSetExportLoop(loop);
    setupExportForCurrentSettings();
}

// Switching this rebuilds the file name from the default, which overwrites a name set earlier
// through setFileNameToExport. All three steps read the flag, so they must follow its assignment.
void AudioExportController::setExportOriginalFile(bool original) {
    if (original == m_exportOriginalFile)
        return;
    willChangeValueForKey(QStringLiteral("exportOriginalFile"));
    m_exportOriginalFile = original;
    didChangeValueForKey(QStringLiteral("exportOriginalFile"));
    setupDefaultFileName();
    setupExportForCurrentSettings();
    setupExportHelpString();
}

void AudioExportController::doSetExportAudioViaType(int32_t kind) {
    willChangeValueForKey(QStringLiteral("exportAudioViaType"));
    m_exportAudioViaType = kind;
    didChangeValueForKey(QStringLiteral("exportAudioViaType"));
}

void AudioExportController::setExportAudioViaType(int32_t kind) {
    if (kind == m_exportAudioViaType)
        return;
    doSetExportAudioViaType(kind);
    setupExportHelpString();
}

void AudioExportController::setFileNameToExport(const QString& name) {
    setNotifying(m_fileNameToExport, name, "fileNameToExport");
}

// ----- computed texts

QString AudioExportController::tempoString() const {
    return CVNPlaybackParams::stringFromTempo(m_audioPlaybackController ? m_audioPlaybackController->tempoChange() : 0,
                                              false, 0, 1);
}
QString AudioExportController::pitchString() const {
    return CVNPlaybackParams::stringFromPitch(
        m_audioPlaybackController ? m_audioPlaybackController->pitchSemiTones() : 0, false, 0, 1);
}
QString AudioExportController::gainString() const {
    // Converts the linear gain to decibels: 1.0 gives 0, 2.0 gives about +6.02 and 0.5 about
    // -6.02. Without a controller the gain counts as 1.0, so the text shows no change.
    const float gain = m_audioPlaybackController ? m_audioPlaybackController->mixerAudioFileInputGain() : 1.0f;
    return CVNPlaybackParams::stringForParamType(8, float(20.0 * std::log10(double(gain))), false, 4, 2, 0);
}
QString AudioExportController::panString() const {
    const auto& apc = m_audioPlaybackController;
    return CVNPlaybackParams::stringForParamType(3, apc ? apc->mixerAudioFileInputPan() : 0, false, 4, 2,
                                                 apc ? apc->mediaPanMode() : 0);
}
QString AudioExportController::audioQualityString() const {
    return m_audioPlaybackController ? m_audioPlaybackController->localizedStringForCurrentAudioQuality() : QString();
}

QString AudioExportController::defaultFileName() const {
    const auto song = m_audioPlaybackController ? m_audioPlaybackController->currentItemLocalData() : nullptr;
    QString name;
    // The block captures the local name by reference, so this has to be a call that waits; an
    // asynchronous one would write to a variable that is gone. The original file gets a name
    // without the processing details.
    cvnPerformBlockAndWait(song, [&] {
        name = m_exportOriginalFile ? song->fileNameForExportBypassProcessingIncludeDate(false)
                                    : song->fileNameForExportLoopEnabled(
                                          m_exportLoop, true, m_audioPlaybackController->audioPlayerQuality(), false);
    });
    return name;
}

void AudioExportController::setupDefaultFileName() {
    setFileNameToExport(defaultFileName());
}

void AudioExportController::setupExportForCurrentSettings() {
    // An export made with earlier settings no longer fits, so it is dropped before the new range
    // reaches the player.
    cleanupExport();
    const auto& apc = m_audioPlaybackController;
    const double start = apc ? apc->playbackStartTime() : 0;
    const double end = apc ? apc->playbackEndTime() : 0;
    const double duration = apc ? apc->mediaItemDuration() : 0;
    // The first match decides: original file, then loop, then a shortened playback range, then the
    // whole track. The 0.0001 second tolerance absorbs rounding: with a duration of 180, an end of
    // 179.99995 still counts as the whole track, while 179.5 is a partial range.
    double rangeStart = start, rangeEnd = end;
    QString rangeText;
    bool bypass = false;
    if (m_exportOriginalFile) {
        rangeText = cvnExportLocalized(QStringLiteral("Original Song"));
        bypass = true;
    } else if (m_exportLoop) {
        rangeStart = apc ? apc->loopPositionA() : 0;
        rangeEnd = apc ? apc->loopPositionB() : 0;
        // For a plain file export, "Loop" and "Whole Track" are left out of the summary, while the
        // original song and a partial range are still named.
        if (m_exportAudioViaType != kViaFile)
            rangeText = cvnExportLocalized(QStringLiteral("Loop"));
    } else if (start > 0.0001 || end < duration - 0.0001) {
        rangeText = cvnExportLocalized(QStringLiteral("Playback Start to End"));
        setNotifying(m_exportWholeTrackString, rangeText, "exportWholeTrackString");
    } else {
        const QString whole = cvnExportLocalized(QStringLiteral("Whole Track"));
        setNotifying(m_exportWholeTrackString, whole, "exportWholeTrackString");
        if (m_exportAudioViaType != kViaFile)
            rangeText = whole;
    }
    uint32_t processes = 0;
    // The process bits are read last, after the range and the bypass flag have been handed over,
    // so the answer can take them into account. Without a player the bits stay 0.
    if (const auto player = audioPlayer()) {
        player->setExportStartTime(rangeStart);
        player->setExportEndTime(rangeEnd);
        player->setExportBypassProcessing(bypass);
        processes = player->exportProcesses();
    }
    // Stored because getExportInfoWithSeparator reads this copy rather than asking the player
    // again.
    setNotifying(m_exportProcesses, processes, "exportProcesses");

    // The order of the tests below is the order of the text. Bits 0x22 (0x2 and 0x20) with the
    // range text "Loop" give the loop, then the tempo, then EQ, separated by bars.
    QString summary = rangeText;
    if (processes & 0x100)
        summary = appendExportProcess(
            localizedString(QStringLiteral("Export Process Skip"), kLocalizable, QStringLiteral("Skip")), summary);
    if (processes & 0x8)
        summary = appendExportProcess(cvnExportLocalized(QStringLiteral("Morphcue")), summary);
    if (processes & (0x2 | 0x4)) {
        // Tempo and pitch form a single item joined by a space, so no bar stands between them.
        QStringList parts;
        if (processes & 0x2)
            parts.append(tempoString());
        if (processes & 0x4)
            parts.append(pitchString());
        summary = appendExportProcess(parts.join(QLatin1Char(' ')), summary);
    }
    if (processes & 0x40)
        summary = appendExportProcess(gainString(), summary);
    if (processes & 0x80)
        summary = appendExportProcess(panString(), summary);
    if (processes & 0x20)
        summary =
            appendExportProcess(localizedString(QStringLiteral("EQ"), kLocalizable, QStringLiteral("EQ")), summary);
    // Reached only for a loop or whole track saved as a file with none of the tested bits set; in
    // the other cases a range text is already there.
    if (summary.isEmpty() && m_exportAudioViaType == kViaFile)
        summary = cvnExportLocalized(QStringLiteral("None"));
    setNotifying(m_exportSettingsString, trimmedOfBlanksAndTabs(summary), "exportSettingsString");
}

void AudioExportController::setupExportHelpString() {
    // Starts from the present text so that the types without a help text of their own in the
    // original-file branch leave it unchanged.
    QString help = m_exportHelpString;
    if (m_exportOriginalFile) {
        switch (m_exportAudioViaType) {
        case kViaEMail:
            help = cvnExportLocalized(
                QStringLiteral("Export attaches the original song and its tempo, pitch, EQ settings, and Audiomarks."));
            break;
        case kViaOpenIn:
            help = cvnExportLocalized(
                QStringLiteral("Exports original song file to apps that support opening audio files."));
            break;
        case kViaCopy:
            help = cvnExportLocalized(QStringLiteral("Exports original song file to AudioCopy"));
            break;
        default:
            break; // kept as it was
        }
    } else {
        help = localizedString(QStringLiteral("ExportTunedHelp"), kLocalizable,
                               QStringLiteral("Export uses the current song settings. Enable loop mode and set A and B "
                                              "to export only the loop. Go back and adjust song settings to alter "
                                              "Export settings."));
        // Holds the untranslated text, which doubles as the localization key and is looked up only
        // when appended. Changing its wording therefore also breaks the link to its translations.
        QString addition;
        switch (m_exportAudioViaType) {
        case kViaEMail:
            addition = QStringLiteral("Attaches an m4a version of the song using the current settings.");
            break;
        case kViaOpenIn:
            addition =
                QStringLiteral("Exports to apps that support opening audio files. eg: Dropbox App, AmpliTube, Loopy");
            break;
        case kViaCopy:
            addition = QStringLiteral("Puts a copy of the export data into AudioCopy");
            break;
        case kViaVellora:
            addition = QStringLiteral("Import the Tuned version of the song into the current playlist.");
            break;
        default:
            break;
        }
        if (!addition.isEmpty())
            help += QStringLiteral("\n\n") + cvnExportLocalized(addition);
    }
    setNotifying(m_exportHelpString, help, "exportHelpString");
}

QString AudioExportController::getExportInfoWithSeparator(const QString& separator) const {
    QString lines;
    bool collected = false;
    bool qualityMatters = false;
    // This is the value from the last setupExportForCurrentSettings, so the text describes the
    // settings that were prepared, even if the player has changed since.
    const uint32_t p = m_exportProcesses;
    const auto& apc = m_audioPlaybackController;
    const auto player = audioPlayer();
    // Every format passed here ends with an extra %@ that receives the separator. A format without
    // values therefore still needs one placeholder, and one with a single value needs two.
    auto add = [&](const char* format, QVariantList values) {
        values.append(separator);
        lines += cvnFillFormat(cvnExportLocalized(QString::fromLatin1(format)), values);
        collected = true;
    };
    // A value of exactly 1 skips the details. A value of 0 enters the block but matches no bit, so
    // both give only the closing sentence.
    if (p != 1) {
        if (p & 0x10)
            add("Section: %@ - %@%@", {m_timeFormatter->stringForTimeInterval(apc ? apc->loopPositionA() : 0),
                                       m_timeFormatter->stringForTimeInterval(apc ? apc->loopPositionB() : 0)});
        if (p & 0x100)
            add("Skipping parts of the song.%@", {});
        if (p & 0x8) {
            add("Morphcue: Adjust tempo and pitch at mark points%@", {});
            qualityMatters = true;
        }
        if (p & 0x4) {
            add("Pitch: %@%@", {pitchString()});
            qualityMatters = true;
        }
        if (p & 0x2) {
            add("Tempo: %@%@", {tempoString()});
            qualityMatters = true;
        }
        // Shows the player's linear gain to one decimal, unlike the summary, which goes through
        // gainString and decibels: a gain of 2 appears here as 2.0.
        if (p & 0x40)
            add("Gain: %1.1f%@", {double(player ? player->mixerAudioFileInputGain() : 1.0f)});
        if (p & 0x80) {
            const int mode = apc ? apc->mediaPanMode() : 0;
            const QString name = mode == 0   ? QStringLiteral("Balance")
                                 : mode == 1 ? QStringLiteral("Balance (Mono)")
                                             : QStringLiteral("Pan");
            add("%@: %+1.1f%@", {name, double(player ? player->mixerAudioFileInputPan() : 0.0f)});
        }
        if (p & 0x20) {
            QString basis;
            // Each step may be missing: without a controller, an equalizer, its data or a preset
            // basis, the line just says that the EQ is enabled.
            if (const auto eq = apc ? apc->mediaEqController() : nullptr) {
                if (const auto data = eq->equalizerData()) {
                    cvnPerformBlockAndWait(data, [&] { basis = data->presetBasis(); });
                }
            }
            add("Trueband EQ: %@%@", {basis.isEmpty() ? cvnExportLocalized(QStringLiteral("Enabled")) : basis});
        }
        // Quality is mentioned only if the mark-point changes, pitch or tempo are in use; gain,
        // pan, EQ or skipping alone do not bring it up.
        if (qualityMatters)
            add("Audio Quality: %@%@", {audioQualityString()});
    }
    const QString closing =
        m_exportOriginalFile
            ? cvnExportLocalized(QStringLiteral(
                  "Original track and Vellora settings. With a copy of Vellora, you can tune your own tracks!"))
            : cvnExportLocalized(
                  QStringLiteral("Track Tuned by Vellora. With a copy of Vellora, you can tune your own tracks!"));
    // Each collected line already ends with the separator, so one more makes an empty line before
    // the closing sentence when the separator is a line break. With nothing collected there is no
    // leading gap.
    return lines + (collected ? separator : QString()) + closing;
}

QString AudioExportController::getSubjectForExport() const {
    return CVNFileNameFormatter::displayFileNameFromFileName(m_fileNameToExport);
}

// ----- status

void AudioExportController::handleExportStatusNotification(const platform::Notification& notification) {
    // Both numbers are copied out on the posting thread, so the notification need not outlive this
    // call. A missing entry reads as 0.
    const int32_t status = int32_t(notification.userInfo.value(QStringLiteral("status")).toUInt());
    const int32_t percent = notification.userInfo.value(QStringLiteral("percentage")).toInt();
    // The queued block holds the model weakly, so a late progress report cannot keep it alive or
    // reach it after it is destroyed.
    std::weak_ptr<AudioExportController> weak = std::static_pointer_cast<AudioExportController>(shared_from_this());
    platform::DispatchQueue::main()->async([weak, status, percent] {
        if (auto self = weak.lock())
            self->updateExportStatus(status, percent);
    });
}

void AudioExportController::updateExportStatus(int32_t status, int32_t percent) {
    QString text;
    // States 2 to 4 show the running percentage, so 42 becomes "42%". States 6 and 8 show "100%"
    // whatever number came with them, and states not listed clear the text.
    switch (status) {
    case 2:
    case 3:
    case 4:
        text = cvnFillFormat(QStringLiteral("%d%%"), {percent});
        break;
    case 5:
        text = cvnExportLocalized(QStringLiteral("Failed"));
        break;
    case 6:
    case 8:
        text = QStringLiteral("100%");
        break;
    case 7:
        text = cvnExportLocalized(QStringLiteral("Cancelled"));
        break;
    default:
        break;
    }
    // The status is announced before the percentage and its text, so an observer of exportStatus
    // that reads percentDoneText at that moment still sees the previous text.
    if (status != m_exportStatus) {
        willChangeValueForKey(QStringLiteral("exportStatus"));
        m_exportStatus = status;
        didChangeValueForKey(QStringLiteral("exportStatus"));
    }
    setNotifying(m_percentDone, percent, "percentDone");
    setNotifying(m_percentDoneText, text, "percentDoneText");
}

// ----- the export

void AudioExportController::initializeExport() {
    // Starts only from state 0; in any other state the call does nothing, so an export under way
    // or finished is not set up again.
    const auto player = audioPlayer();
    if (player && player->exportStatus() == 0)
        player->exportInit();
}

void AudioExportController::cleanupExport() {
    if (const auto player = audioPlayer())
        player->exportCleanup();
}

void AudioExportController::fileSent() {
    if (const auto player = audioPlayer())
        player->exportFileSent();
}

void AudioExportController::updateExportedFileMetaData() {
    const auto player = audioPlayer();
    if (!player)
        return;
    // The tags go into the player's own export file, so this has to run before that file is
    // copied. A file type that cannot carry tags is skipped without a message.
    const QUrl url = player->exportFileURL();
    if (!TLMetaData::canInitWithURL(url))
        return;
    platform::Error error;
    const std::unique_ptr<TLMetaData> meta = TLMetaData::initWithURL(url, false, &error);
    if (!meta) {
        CVNLogWarning(QStringLiteral("Export tags: %1").arg(error.toString()));
        return;
    }
    const auto song = m_audioPlaybackController ? m_audioPlaybackController->currentItemLocalData() : nullptr;
    cvnPerformBlockAndWait(song, [&] {
        const QString lyrics = song->valueForKey(QStringLiteral("lyrics")).toString();
        // Empty lyrics are not set, whereas album and artist are set even when empty.
        if (!lyrics.isEmpty())
            meta->setLyrics(lyrics);
        const QString title = song->valueForKey(QStringLiteral("title")).toString();
        // Unprocessed audio keeps the song's title; a processed version is named after the export
        // file so the two can be told apart. completeBaseName drops only the last suffix, so "Song
        // 1.5x.m4a" gives "Song 1.5x".
        if (player->exportBypassProcessing() || player->exportProcesses() == 0)
            meta->setTitle(title);
        else
            meta->setTitle(QFileInfo(m_fileNameToExport).completeBaseName());
        meta->setAlbum(song->valueForKey(QStringLiteral("albumTitle")).toString());
        meta->setArtist(song->valueForKey(QStringLiteral("artist")).toString());
    });
    meta->setComment(
        cvnFillFormat(QStringLiteral("%@\n\n%@\n%@"),
                      {getSubjectForExport(), getExportInfoWithSeparator(QStringLiteral("\n")), productLinksText()}));
    // A failure here is only logged; the export goes on and the file is delivered without the new
    // tags.
    if (!meta->updateFile())
        CVNLogWarning(QStringLiteral("Export tags could not be written to %1").arg(url.toLocalFile()));
}

// Returns the destination even when saving failed, so the URL alone does not prove that a file is
// there; m_exportFileSaved holds the outcome. The file name is taken as a local path at this
// point.
QUrl AudioExportController::urlForMetaDataReadyExportFile() {
    updateExportedFileMetaData();
    const auto player = audioPlayer();
    const QUrl source = player ? player->exportFileURL() : QUrl();
    const QUrl destination = QUrl::fromLocalFile(m_fileNameToExport);
    m_urlForMetaDataReadyExportFile = destination;
    // Cleared before any attempt, so the success of an earlier export cannot be taken for this
    // one.
    m_exportFileSaved = false;
    // The player's file is already in the requested place, so there is nothing to copy.
    if (source == destination) {
        m_exportFileSaved = true;
        return destination;
    }
    QString error;
    // With no player, or no file from it, the URL is empty and not local; the copy is skipped and
    // the failure is reported below like any other.
    if (!source.isLocalFile())
        error = QStringLiteral("no export file");
    else
        m_exportFileSaved = replaceFileAtomically(source.toLocalFile(), destination.toLocalFile(), &error);
    if (!m_exportFileSaved) {
        CVNLog(QStringLiteral("%1 %2").arg(QStringLiteral("urlForMetaDataReadyExportFile"),
                                           QStringLiteral("Failed to copy %1 to %2: error%3")
                                               .arg(source.toLocalFile(), destination.toLocalFile(), error)));
        PRPAlertView::showWithTitle(
            cvnExportLocalized(QStringLiteral("File Save Failed")),
            cvnExportLocalized(QStringLiteral("Could not copy the export file. Please try again.")),
            cvnExportLocalized(QStringLiteral("OK")));
    }
    return destination;
}

#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <memory>

class AudioPlaybackController;
class CVNNotificationManager;
class CVNTimeIntervalFormatter;
class CVNTimeStretchAudioPlayer;

// The model of one export of the current song to an audio file: the settings (format and bit rate remembered in
// the user defaults), the range and the texts the export interface shows, the status the player reports, and the
// finishing steps once the player has rendered its file: tags, then the file put in place of the destination.
// The player does the audio work into a private temporary file; the save-panel accessory creates one model per
// export. Main thread only.
class AudioExportController : public platform::Object {
    VELLORA_OBJECT(AudioExportController)
public:
    using Ptr = std::shared_ptr<AudioExportController>;

    static inline const QString kBitRateDefaultsKey = QStringLiteral("com.corvanetech.Export.BitRate");
    static inline const QString kFileFormatDefaultsKey = QStringLiteral("com.corvanetech.Export.FileFormat");

    // Built and initialized; the playback controller is the shared one unless given.
    static Ptr make(std::shared_ptr<AudioPlaybackController> controller = {});
    AudioExportController();
    ~AudioExportController() override;

    // ----- settings
    uint64_t exportFileFormat() const { return m_exportFileFormat; }
    void setExportFileFormat(uint64_t format);
    void doSetExportFileFormat(uint64_t format);
    uint64_t exportBitRate() const { return m_exportBitRate; }
    void setExportBitRate(uint64_t bitRate);
    void doSetExportBitRate(uint64_t bitRate);
    bool exportLoop() const { return m_exportLoop; }
    void setExportLoop(bool loop);
    void doSetExportLoop(bool loop);
    bool exportOriginalFile() const { return m_exportOriginalFile; }
    void setExportOriginalFile(bool original);
    int32_t exportAudioViaType() const { return m_exportAudioViaType; }
    void setExportAudioViaType(int32_t kind);
    void doSetExportAudioViaType(int32_t kind);

    // ----- status
    int32_t exportStatus() const { return m_exportStatus; }
    int32_t percentDone() const { return m_percentDone; }
    QString percentDoneText() const { return m_percentDoneText; }
    void updateExportStatus(int32_t status, int32_t percentDone);
    void handleExportStatusNotification(const platform::Notification& notification);

    // ----- texts
    QString fileNameToExport() const { return m_fileNameToExport; }
    void setFileNameToExport(const QString& name);
    QString exportSettingsString() const { return m_exportSettingsString; }
    QString exportLoopString() const { return m_exportLoopString; }
    QString exportWholeTrackString() const { return m_exportWholeTrackString; }
    QString exportHelpString() const { return m_exportHelpString; }
    uint32_t exportProcesses() const { return m_exportProcesses; }
    QStringList exportFileFormatTypes() const { return m_exportFileFormatTypes; }
    bool exportFileFormatSupportsBitRate() const { return m_exportFileFormatSupportsBitRate; }
    QString pitchString() const;
    QString tempoString() const;
    QString gainString() const;
    QString panString() const;
    QString audioQualityString() const;

    static const QStringList& exportFileFormatStrings();
    static const QStringList& exportFileBitrateStrings();
    static const QStringList& exportFileBitrateKbpsStrings();
    static const QStringList& exportAudioViaTypeStrings();
    static QString stringForExportFileFormat(uint64_t format);
    static uint64_t exportFileFormatFromString(const QString& text);
    static QString stringForExportBitRate(uint64_t bitRate);
    static uint64_t exportBitRateFromString(const QString& text);
    static QString stringForExportAudioViaType(int32_t kind);
    static int32_t exportAudioViaTypeFromString(const QString& text);
    static QString localizedStringForExportAudioViaType(int32_t kind);
    // The file extension the format writes ("m4a", "aiff", "wav").
    static QString fileExtensionForExportFileFormat(uint64_t format);
    static QString removeAudioFileExtensionFromFilename(const QString& name, const QString& extension);
    static QString appendExportProcess(const QString& item, const QString& summary);

    QString defaultFileName() const;
    void setupDefaultFileName();
    void setupExportForCurrentSettings();
    void setupExportHelpString();
    QString getExportInfoWithSeparator(const QString& separator) const;
    QString getSubjectForExport() const;

    // ----- the export
    void initializeExport();
    void cleanupExport();
    void fileSent();
    void updateExportedFileMetaData();
    // Tags the player's file and puts it in place of the destination (the full path in fileNameToExport): it is
    // written beside the destination and renamed over it, so a failure leaves a file already there as it was.
    // Returns the destination, whether or not the file got there (exportFileSaved says which).
    QUrl urlForMetaDataReadyExportFile();
    bool exportFileSaved() const { return m_exportFileSaved; }
    // Copies `source` over `destination` through a file beside it, renamed once complete; false with the reason.
    static bool replaceFileAtomically(const QString& source, const QString& destination, QString* error);

    std::shared_ptr<AudioPlaybackController> audioPlaybackController() const { return m_audioPlaybackController; }
    std::shared_ptr<CVNTimeStretchAudioPlayer> audioPlayer() const;

private:
    void init(std::shared_ptr<AudioPlaybackController> controller);
    template <class V> void setNotifying(V& member, const V& value, const char* key);

    std::shared_ptr<AudioPlaybackController> m_audioPlaybackController;
    std::unique_ptr<CVNNotificationManager> m_notificationManager;
    platform::NotificationCenter::TokenPtr m_statusToken;
    std::unique_ptr<CVNTimeIntervalFormatter> m_timeFormatter;

    uint64_t m_exportFileFormat = 0;
    uint64_t m_exportBitRate = 0;
    bool m_exportLoop = false;
    bool m_exportOriginalFile = false;
    int32_t m_exportAudioViaType = 4;
    int32_t m_exportStatus = 0;
    int32_t m_percentDone = 0;
    QString m_percentDoneText;
    QString m_fileNameToExport;
    QString m_exportSettingsString;
    QString m_exportLoopString;
    QString m_exportWholeTrackString;
    QString m_exportHelpString;
    uint32_t m_exportProcesses = 0;
    QStringList m_exportFileFormatTypes;
    bool m_exportFileFormatSupportsBitRate = false;
    QUrl m_urlForMetaDataReadyExportFile;
    bool m_exportFileSaved = false;
};

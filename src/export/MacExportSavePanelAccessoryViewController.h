#pragma once

#include "app/AppWindowControllers.h"
#include "export/AudioExportController.h"
#include "platform/appkit/ModalEnding.h"
#include "ui/toolkit/MacAudioBaseViewController.h"

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QUrl>

class AudioPlaybackController;
class CVNKVOManager;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QRadioButton;

// The accessory of the export save panel: the format, bit rate, range and unprocessed-file choices of one
// export, the panel's file type kept in step with the format, and once the user has chosen the destination the
// export itself, with a progress sheet on the main window whose Cancel stops the player. It keeps itself alive
// from the start of the export until its sheet ends.
class MacExportSavePanelAccessoryViewController : public MacAudioBaseViewController,
                                                  public AudioExportSavePanelAccessory {
    VELLORA_OBJECT(MacExportSavePanelAccessoryViewController)
public:
    MacExportSavePanelAccessoryViewController();
    ~MacExportSavePanelAccessoryViewController() override;

    QWidget* view() override { return appkit::ViewController::view(); }
    QFileDialog* savePanel() const { return m_savePanel.data(); }
    void setSavePanel(QFileDialog* panel) override;
    // The file types the save panel allows, as the model names them.
    QStringList savePanelAllowedFileTypes() const { return m_allowedFileTypes; }

    uint64_t velloraExportFileFormat() const { return m_velloraExportFileFormat; }
    void setVelloraExportFileFormat(uint64_t format);
    AudioExportController::Ptr exportController();

    QUrl selectedFileURL() const { return m_selectedFileURL; }
    void setSelectedFileURL(const QUrl& url);
    QString exportName() const { return m_exportName; }

    void exportToURL(const QUrl& url) override;
    void exportStatusChanged();
    void cancelButtonPressed();
    // The application is quitting: the export stops at once, its partial file goes, and the sheet ends, so that
    // nothing stands in the way of the quit (a file at the destination stays as it was).
    void cancelForQuit();
    // The user quits while the export runs: an alert asks "Cancel Export and Quit" (its default) or "Keep
    // Exporting" (Escape), and gives the answer on.
    void askWhetherToQuit(appkit::ModalEnding::QuitAnswer answer);
    QWidget* quitQuestion() const { return m_quitQuestion.data(); }
    void exportProgressSheetDidEnd();

    QDialog* progressPanel() const { return m_progressPanel.data(); }
    QPushButton* cancelButton() const { return m_cancelButton.data(); }
    // Whether the progress sheet is up.
    bool exporting() const { return m_retainedSelf != nullptr; }

    QWidget* makeView() override;
    void loadView() override;

private:
    std::shared_ptr<AudioPlaybackController> playbackController();
    std::shared_ptr<CVNKVOManager> kvoManager();
    void applyAllowedFileTypes();
    void refreshControls();
    void refreshProgress();
    void buildProgressPanel();
    void endProgressSheet();

    QPointer<QFileDialog> m_savePanel;
    uint64_t m_velloraExportFileFormat = 0;
    AudioExportController::Ptr m_exportController;
    std::shared_ptr<CVNKVOManager> m_kvoManager;
    QUrl m_selectedFileURL;
    QString m_exportName;
    QStringList m_allowedFileTypes;
    std::shared_ptr<MacExportSavePanelAccessoryViewController> m_retainedSelf;
    platform::NotificationCenter::TokenPtr m_quitToken;
    bool m_refreshing = false;

    QPointer<QComboBox> m_formatPopUp, m_bitRatePopUp;
    QPointer<QRadioButton> m_wholeTrackButton, m_loopButton;
    QPointer<QCheckBox> m_originalFileButton;
    QPointer<QLabel> m_settingsLabel, m_helpLabel;
    QPointer<QDialog> m_progressPanel;
    QPointer<QWidget> m_quitQuestion;
    QPointer<QLabel> m_progressTitle, m_progressText;
    QPointer<QProgressBar> m_progressBar;
    QPointer<QPushButton> m_cancelButton;
};

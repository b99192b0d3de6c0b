#include "app/FolderAccessOpenPanel.h"

#include "app/AppController.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNFileManager.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

FolderAccessOpenPanel::FolderAccessOpenPanel(const CVNFolderAccessRequest& request, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("folderAccessPanel"));
    setWindowTitle(request.title);
    setAccessibleName(request.title);
    setModal(true);

    m_message = new QLabel(request.message, this);
    m_message->setObjectName(QStringLiteral("folderAccessMessage"));
    m_message->setAccessibleName(QStringLiteral("Why access is needed"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setContentsMargins(12, 12, 12, 6);

    // Qt's own browser, embedded: the desktop's dialog could neither carry the message nor be driven in tests.
    m_browser = new QFileDialog(this);
    m_browser->setWindowFlags(Qt::Widget); // a dialog's constructor makes it a window of its own
    m_browser->setObjectName(QStringLiteral("folderAccessBrowser"));
    m_browser->setAccessibleName(QStringLiteral("Folder to allow"));
    m_browser->setOption(QFileDialog::DontUseNativeDialog, true);
    m_browser->setOption(QFileDialog::ReadOnly, true); // no folder creation
    m_browser->setFileMode(QFileDialog::Directory);    // one folder; its files stay visible
    m_browser->setLabelText(QFileDialog::Accept, request.prompt);
    m_browser->setDirectory(request.folder.toLocalFile());
    m_browser->setSizeGripEnabled(false);
    connect(m_browser, &QFileDialog::finished, this, [this](int result) {
        const QList<QUrl> urls = m_browser->selectedUrls();
        if (result == QDialog::Accepted && !urls.isEmpty())
            m_chosen = urls.first();
        done(m_chosen.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_message);
    layout->addWidget(m_browser, 1);
    m_browser->show(); // a dialog stays hidden inside its parent until shown itself
    resize(720, 460);
}

bool FolderAccessOpenPanel::event(QEvent* event) {
    // Whoever drives the panel from outside waits for this before clicking into it.
    if (event->type() == QEvent::WindowActivate)
        CVNTrace(QStringLiteral("The folder-access panel \"%1\" became key").arg(windowTitle()));
    return QDialog::event(event);
}

QUrl FolderAccessOpenPanel::run(const CVNFolderAccessRequest& request) {
    const QPointer<QWidget> key = QApplication::activeWindow();
    FolderAccessOpenPanel panel(request, key);
    panel.setWindowModality(Qt::ApplicationModal);
    panel.exec();
    if (key) {
        key->raise();
        key->activateWindow();
    }
    return panel.chosenURL();
}

void installFolderAccessPanel(AppController& controller) {
    CVNFolderAccessPanel::install(&FolderAccessOpenPanel::run);
    controller.rightsAccessRequester = [](const QUrl& folder, const std::function<void()>& done) {
        const QUrl chosen =
            CVNFolderAccessPanel::showOpenPanelForRightsAccessTo(folder, {}, &FolderAccessOpenPanel::run);
        // The grant outlives the panel, as the copier's own grants do: its songs are not asked for again.
        if (!chosen.isEmpty())
            CVNFileManager::sharedCVNFileManager().createBookmarkFromFileURL(chosen);
        if (done)
            done();
    };
}

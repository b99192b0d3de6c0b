#include "online/CVNDownloadsWindowController.h"

#include "platform/foundation/LocalizedString.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QString tr(const QString& text) {
    return platform::localizedString(text);
}
} // namespace

CVNDownloadsWindowController::CVNDownloadsWindowController(DownloadsProvider downloads)
    : m_downloads(std::move(downloads)) {}

CVNDownloadsWindowController::~CVNDownloadsWindowController() = default;

appkit::Window* CVNDownloadsWindowController::loadWindow() {
    auto* window = new appkit::Window();
    window->setObjectName(QStringLiteral("CVNDownloadsWindow"));
    window->setWindowTitle(tr(QStringLiteral("Downloads")));
    window->resize(460, 220);
    // It reports; it never takes the keys from the main window and its sheets.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(14, 14, 14, 14);
    auto* scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(10);
    m_empty = new QLabel(tr(QStringLiteral("No downloads")), list);
    m_rows->addWidget(m_empty);
    m_rows->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
    auto* close = new QPushButton(tr(QStringLiteral("Close")), window);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(tr(QStringLiteral("Close")));
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    outer->addWidget(close, 0, Qt::AlignRight);
    return window;
}

void CVNDownloadsWindowController::scheduleReload() {
    if (m_reloadQueued || !isWindowLoaded())
        return;
    m_reloadQueued = true;
    QTimer::singleShot(0, window(), [this] {
        m_reloadQueued = false;
        reloadRows();
    });
}

int CVNDownloadsWindowController::rowCount() const {
    if (!m_rows)
        return 0;
    return m_rows->count() - 2; // the empty text and the stretch
}

void CVNDownloadsWindowController::reloadRows() {
    window();
    if (!m_rows || !m_downloads)
        return;
    while (m_rows->count() > 2) {
        QLayoutItem* item = m_rows->takeAt(1);
        delete item->widget();
        delete item;
    }
    const auto downloads = m_downloads();
    m_empty->setVisible(downloads.isEmpty());
    int at = 1;
    for (const auto& download : downloads) {
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("downloadRow"));
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(3);
        auto* name = new QLabel(download->suggestedFilename(), row);
        name->setTextFormat(Qt::PlainText); // the server's name for the file
        name->setObjectName(QStringLiteral("downloadName"));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        layout->addWidget(name);
        auto* bar = new QProgressBar(row);
        bar->setObjectName(QStringLiteral("downloadProgress"));
        bar->setAccessibleName(tr(QStringLiteral("Download progress")));
        bar->setTextVisible(false);
        const CVNURLDownloadStatus status = download->downloadStatus();
        if (status == kCVNURLDownloadStatusComplete) {
            bar->setRange(0, 100);
            bar->setValue(100);
        } else if (download->downloadPercent() < 0 && status == kCVNURLDownloadStatusDownloading) {
            bar->setRange(0, 0); // no length announced
        } else {
            bar->setRange(0, 100);
            bar->setValue(int(std::max(0.0f, download->downloadPercent()) * 100));
        }
        layout->addWidget(bar);
        auto* text = new QLabel(download->statusString(), row);
        text->setTextFormat(Qt::PlainText);
        text->setObjectName(QStringLiteral("downloadStatus"));
        text->setAccessibleName(tr(QStringLiteral("Download status")));
        layout->addWidget(text);
        m_rows->insertWidget(at++, row);
    }
}

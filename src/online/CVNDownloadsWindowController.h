#pragma once

#include "online/CVNURLDownloadManager.h"
#include "platform/appkit/Window.h"

#include <QPointer>
#include <memory>

#include <QLabel>
#include <QVBoxLayout>

// A small window that lists the queue's downloads with their progress and status, shown while application
// URLs download so the user sees what is happening. Main thread.
class CVNDownloadsWindowController : public appkit::WindowController {
public:
    using DownloadsProvider = std::function<QList<CVNURLDownload::Ptr>()>;
    // The rows show what the provider answers (the queue's downloads).
    explicit CVNDownloadsWindowController(DownloadsProvider downloads);
    ~CVNDownloadsWindowController() override;

    // Rebuilds the rows from the queue (the queue calls it on every change).
    void reloadRows();
    // Coalesces the queue's many progress changes into one reload on the event loop.
    void scheduleReload();
    int rowCount() const;

protected:
    appkit::Window* loadWindow() override;

private:
    DownloadsProvider m_downloads;
    QPointer<QVBoxLayout> m_rows;
    QPointer<QLabel> m_empty;
    bool m_reloadQueued = false;
};

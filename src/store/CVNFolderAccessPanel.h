#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// The panel that asks the user for access to a folder of media files the application cannot read (a source of an
// import without a bookmark): what it shows, and how the copier reaches it. Showing it is the interface's work; the
// store only builds the request and hands the answer on.
struct CVNFolderAccessRequest {
    QUrl folder;     // where the panel opens: the folder asked for
    QString title;   // "Allow Access to %@" with the folder's name, else "Allow Access to Media Files"
    QString prompt;  // the confirm button: "Allow"
    QString message; // why the access is needed, naming the application twice
};

namespace CVNFolderAccessPanel {

// Shows the request modally on the main thread; the folder chosen, or an empty URL when the user cancelled.
using Runner = std::function<QUrl(const CVNFolderAccessRequest&)>;

CVNFolderAccessRequest requestFor(const QUrl& folder, const QString& name);
// Runs the panel for the folder; logs when the user chose another folder than the one asked for.
QUrl showOpenPanelForRightsAccessTo(const QUrl& folder, const QString& name, const Runner& run);
// Every unreadable source without a bookmark shows this panel from now on (an empty runner refuses access).
void install(Runner run);

} // namespace CVNFolderAccessPanel

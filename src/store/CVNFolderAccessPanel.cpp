/*
 * Builds the texts of a folder access request, hands it to the installed runner and passes the
 * answer back to the library import. install() binds the runner into a callback held by
 * TSLibraryImport; each call of that callback goes through showOpenPanelForRightsAccessTo, which
 * gets its request from requestFor. An answer that differs from the folder asked for is logged but
 * still returned, so the importer has to work with whatever URL comes back.
 */
#include "store/CVNFolderAccessPanel.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "store/TSLibraryImport.h"

#include <QCoreApplication>

namespace CVNFolderAccessPanel {

namespace {

QString localized(const QString& english) { return platform::localizedString(english, {}, {}); }

QString processName() {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Vellora") : name;
}

} // namespace

CVNFolderAccessRequest requestFor(const QUrl& folder, const QString& name) {
    CVNFolderAccessRequest request;
    request.folder = folder;
    // The name goes in after the lookup, so the key to translate stays the same for every folder.
    request.title = name.isEmpty() ? localized(QStringLiteral("Allow Access to Media Files"))
                                   : localized(QStringLiteral("Allow Access to %@")).replace(QStringLiteral("%@"), name);
    request.prompt = localized(QStringLiteral("Allow"));
    // One replace() fills both "%@" places with the same name.
    request.message =
        localized(QStringLiteral("Due to system security features that protect your data from malicious attacks\n%@ "
                                 "does not have the necessary rights to access your media files.\nTo give %@ access "
                                 "to your media files click the \"Allow\" button."))
            .replace(QStringLiteral("%@"), processName());
    return request;
}

QUrl showOpenPanelForRightsAccessTo(const QUrl& folder, const QString& name, const Runner& run) {
    // A missing runner gives the same empty URL as a cancelled panel, so callers have a single
    // refusal to handle.
    const QUrl chosen = run ? run(requestFor(folder, name)) : QUrl();
    // Folders compare without a closing "/": the panel answers "…/Music" for "…/Music/".
    const auto bare = [](const QUrl& url) { return url.adjusted(QUrl::StripTrailingSlash); };
    if (bare(chosen) != bare(folder))
        CVNSystemLogWarning(QStringLiteral("Vellora requested access to %1 but received access to %2")
                         .arg(folder.toString(), chosen.isEmpty() ? QStringLiteral("(null)") : chosen.toString()));
    return chosen;
}

void install(Runner run) {
    // Clears the callback rather than wrapping an empty runner, so the importer holds no callback
    // at all.
    if (!run) {
        TSLibraryImport::setFolderAccessPanel({});
        return;
    }
    TSLibraryImport::setFolderAccessPanel([run = std::move(run)](const QUrl& folder, const QString& name) {
        return showOpenPanelForRightsAccessTo(folder, name, run);
    });
}

} // namespace CVNFolderAccessPanel

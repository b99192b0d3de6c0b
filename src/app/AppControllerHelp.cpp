// The Help menu: documents installed with the application, the product's web pages and the support mail.
#include "app/AppController.h"

#include "app/AppServices.h"
#include "app/DesktopOpenFailure.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "utilities/CVNDevice.h"
#include "utilities/CVNStringEnhancements.h"
#include "utilities/CVNUUID.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

namespace {

// The addresses are settings; these are their defaults.
const QString kSiteURL = QStringLiteral("helpSiteURL");
// Each of these keys is read through setting(), so a stored value under the same name takes the
// place of the default registered below.
const QString kUserGuideURL = QStringLiteral("helpUserGuideURL");
const QString kForumsURL = QStringLiteral("helpForumsURL");
const QString kFAQURL = QStringLiteral("helpFAQURL");
const QString kVideosURL = QStringLiteral("helpVideosURL");
const QString kMacHelpURL = QStringLiteral("helpMacHelpURL");
const QString kSupportAddress = QStringLiteral("supportEmailAddress");

// Called by setting() before each read, so no start-up step has to remember it. std::exchange
// returns the old value of the flag: false on the first call, which registers, and true on later
// ones, which return at once.
void registerHelpDefaults() {
    static bool done = false;
    if (std::exchange(done, true))
        return;
    const QString site = QStringLiteral("https://vellora.app/");
    const QString forums = QStringLiteral("https://forums.vellora.app/");
    platform::UserDefaults::standard().registerDefaults({
        {kSiteURL, site},
        {kUserGuideURL, site + QStringLiteral("help/vellora-user-guide/")},
        {kForumsURL, forums},
        {kFAQURL, forums + QStringLiteral("categories/faq")},
        {kVideosURL, QStringLiteral("https://vellora.app/videos/")},
        {kMacHelpURL, site + QStringLiteral("help/mac")},
        {kSupportAddress, QStringLiteral("support@vellora.app")},
    });
}

// The one reader of these settings; going around it could read a key before its default is
// registered.
QString setting(const QString& key) {
    registerHelpDefaults();
    return platform::UserDefaults::standard().stringForKey(key);
}

// Copies the text up to each placeholder, then the value, and moves past the two characters of
// "%@". For "%@ (ID: %@)" with "2.1" and "ab" the matches are at 0 and 8, the tail starts at 10,
// and the result is "2.1 (ID: ab)". Surplus values are dropped; a placeholder without a value
// stays in the text as it is.
QString fill(QString format, const QStringList& values) {
    // Each "%@" in order; a value's own "%@" is not filled again.
    QString out;
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype at = format.indexOf(QStringLiteral("%@"), from);
        if (at < 0)
            break;
        out += format.mid(from, at - from) + value;
        from = at + 2;
    }
    // The rest after the last filled placeholder, or the whole format when nothing was filled.
    return out + format.mid(from);
}

QString helpItemName(const char* name) {
    return QCoreApplication::translate("AppControllerHelp", name);
}

// Opens the page or document, or says in an alert which one could not be opened.
bool open(AppController& me, const QUrl& url, const QString& what) {
    // An empty URL is how callers say that a document was not found; it skips the opening and goes
    // straight to the alert. When the openURL hook is set it replaces the desktop service
    // entirely, and its result decides in the same way.
    if (!url.isEmpty()) {
        CVNLog(QStringLiteral("Opening \"%1\"").arg(url.toString()));
        if (me.openURL ? me.openURL(url) : QDesktopServices::openUrl(url))
            return true;
    }
    showDesktopOpenFailure(what, url);
    return false;
}

} // namespace

// Builds the mailto text in three fills: version and identifier first, then the body, then the
// address line. A translation of the body must keep the order application name, version, model,
// system, since fill() goes by position only.
QString AppController::supportMailURL(const QString& address, const QString& subject, const QString& applicationName,
                                      const QString& version, const QString& identifier, const QString& model,
                                      const QString& system) {
    const QString versionText = fill(QStringLiteral("%@ (ID: %@)"), {version, identifier});
    const QString body = fill(platform::localizedString(QStringLiteral("SupportMailBody"), {},
                                                        QStringLiteral("Hello,\n\nI was just using %@ version %@ on my "
                                                                       "%@ running %@ and wanted to let you know "
                                                                       "that...")),
                              {applicationName, versionText, model, system});
    // Each part is encoded before it is put in, so that a space, line break or "&" in the subject
    // or body cannot end its field early.
    return fill(QStringLiteral("mailto:%@?SUBJECT=%@&BODY=%@"),
                {CVNString::encodedURLString(address), CVNString::encodedURLString(subject), CVNString::encodedURLString(body)});
}

QUrl AppController::introductoryVideoURL(const QUrl& site, const QStringList& preferredLanguages) {
    QString path = site.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    if (!preferredLanguages.isEmpty() && preferredLanguages.constFirst() == QStringLiteral("de"))
        path += QStringLiteral("de/");
    path += QStringLiteral("vellora-mac-intro-video/");
    QUrl url = site;
    url.setPath(path);
    return url;
}

// Looks through the places in order and returns the first regular file of that name; a directory
// with the name is passed over. An empty string means that no place has it.
QString AppController::bundleDocumentPath(const QString& name, const QString& type) {
    const QString file = name + QLatin1Char('.') + type;
    const QString appDir = QCoreApplication::applicationDirPath();
    // The shared data directory beside the program's own comes first, then a help directory next
    // to the program. The directory set at build time, if there is one, is the last resort.
    QStringList places = {appDir + QStringLiteral("/../share/vellora/help"), appDir + QStringLiteral("/help")};
#ifdef VELLORA_HELP_DOCUMENTS_DIR
    places.append(QStringLiteral(VELLORA_HELP_DOCUMENTS_DIR));
#endif
    for (const QString& place : places) {
        const QFileInfo info(QDir(place).filePath(file));
        if (info.isFile())
            return info.canonicalFilePath();
    }
    return {};
}

// Needs the controller to be owned by a shared_ptr already, because of shared_from_this(). The
// handlers are kept by the controller's own action table, so they hold it weakly; a strong pointer
// would make it keep itself alive.
void AppController::registerHelpCommands() {
    std::weak_ptr<AppController> weak = std::static_pointer_cast<AppController>(shared_from_this());
    const auto add = [this, weak](const char* action, std::function<void(AppController&)> run) {
        handleAction(QString::fromLatin1(action), [weak, run](QObject*) {
            if (auto me = weak.lock())
                run(*me);
        });
    };
    // The address is looked up when the item is chosen, so a changed setting counts without
    // registering again. The name for the alert is translated once, at registration.
    const auto page = [](const QString& key, const QString& what) {
        return [key, what](AppController& me) { open(me, QUrl(setting(key)), what); };
    };
    add("userGuideMenuItemSelected:", page(kUserGuideURL, helpItemName("the User Guide")));
    add("forumsMenuItemSelected:", page(kForumsURL, helpItemName("the Forums")));
    add("faqMenuItemSelected:", page(kFAQURL, helpItemName("the FAQ")));
    add("videoMenuItemSelected:", page(kVideosURL, helpItemName("the Videos")));
    add("velloraMacHelpMenuItemSelected:", page(kMacHelpURL, helpItemName("the Vellora Help")));
    add("keyboardShortcutMenuItemSelected:", [](AppController& me) {
        const QString path = bundleDocumentPath(QStringLiteral("Vellora Keyboard Shortcuts"), QStringLiteral("pdf"));
        open(me, path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path), helpItemName("the Keyboard Shortcuts"));
    });
    add("whatsNewMenuSelected:", [](AppController& me) {
        const QString path = bundleDocumentPath(QStringLiteral("WhatsNewMac"), QStringLiteral("html"));
        open(me, path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path), helpItemName("What's New"));
        AppServices::shared().ratingPromptMarkCurrentVersionRated();
    });
    add("showDownloadsWindow:", [](AppController&) {
        if (!AppServices::showDownloads())
            CVNLog(QStringLiteral("No download queue to show"));
    });
    add("emailSupportMenuItemSelected:", [](AppController& me) {
        // The version is empty when the application never set one; the mail then says 1.0 instead
        // of leaving a gap in the sentence.
        QString version = QCoreApplication::applicationVersion();
        if (version.isEmpty())
            version = QStringLiteral("1.0");
        const QString url = supportMailURL(
            setting(kSupportAddress), platform::localizedString(QStringLiteral("Vellora Feedback"), {}, QString()),
            QCoreApplication::applicationName(), version, CVNUUID::sharedAppUUID().asShortString(),
            CVNDevice::deviceModel(), QSysInfo::prettyProductName());
        // The text is already percent-encoded, so it is parsed strictly, without the corrections
        // Qt makes in tolerant mode.
        open(me, QUrl(url, QUrl::StrictMode), helpItemName("the Support Mail"));
    });
    add("introductoryVideoClicked:", [](AppController& me) {
        open(me, introductoryVideoURL(QUrl(setting(kSiteURL)), QLocale().uiLanguages()),
             helpItemName("the Introductory Video"));
    });
}

#include "app/AppPanes.h"

#include "ui/toolkit/CVNAccessibility.h"
#include "ui/toolkit/CVNMacUIView.h"

#include <QHash>

AppPaneViewController::AppPaneViewController(QString paneClassName) : m_paneClassName(std::move(paneClassName)) {
    setTitle(m_paneClassName);
}

namespace {
// What a screen reader calls a pane: the class's words, without the platform's prefix and the controller's suffix.
QString paneWords(const QString& className) {
    if (className == QLatin1String("MacVelloraModeViewController"))
        return QObject::tr("Song View");
    if (className == QLatin1String("MacTunesAndMarksSideBarViewController"))
        return QObject::tr("Side Bar");
    QString s = className;
    if (s.startsWith(QLatin1String("Mac")) && s.size() > 3 && s.at(3).isUpper())
        s = s.mid(3);
    if (s.endsWith(QLatin1String("ViewController")))
        s.chop(14);
    return CVNAccessibility::wordsOfLabelType(s);
}
} // namespace

QWidget* AppPaneViewController::makeView() {
    auto* view = new CVNResponderVCView;
    view->setObjectName(m_paneClassName);
    view->setAccessibleName(paneWords(m_paneClassName));
    // The mode view takes the keys when the window shows and after a click on it, but Tab goes from control to
    // control, past the panes that hold them.
    view->setFocusPolicy(Qt::ClickFocus);
    return view;
}

void AppPaneViewController::viewDidLoad() {
    if (auto* view = dynamic_cast<CVNResponderVCView*>(viewIfLoaded()))
        view->setViewController(std::static_pointer_cast<appkit::ViewController>(shared_from_this()));
}

namespace {
QHash<QString, AppPaneFactory::Maker>& makers() {
    static QHash<QString, AppPaneFactory::Maker> map;
    return map;
}
} // namespace

void AppPaneFactory::registerPane(const QString& className, Maker maker) {
    makers().insert(className, std::move(maker));
}

bool AppPaneFactory::isRegistered(const QString& className) {
    return bool(makers().value(className));
}

std::shared_ptr<MacAudioBaseViewController> AppPaneFactory::make(const QString& className) {
    if (const Maker maker = makers().value(className))
        if (auto pane = maker())
            return pane;
    if (className == QStringLiteral("MacVelloraModeViewController"))
        return MacAudioBaseViewController::make<MacVelloraModeViewController>();
    if (className == QStringLiteral("MacTunesAndMarksSideBarViewController"))
        return MacAudioBaseViewController::make<MacTunesAndMarksSideBarViewController>();
    return std::make_shared<AppPaneViewController>(className);
}

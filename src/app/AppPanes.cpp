#include "app/AppPanes.h"

#include "ui/toolkit/CVNMacUIView.h"

#include <QHash>

AppPaneViewController::AppPaneViewController(QString paneClassName) : m_paneClassName(std::move(paneClassName)) {
    setTitle(m_paneClassName);
}

QWidget* AppPaneViewController::makeView() {
    auto* view = new CVNResponderVCView;
    view->setObjectName(m_paneClassName);
    view->setAccessibleName(m_paneClassName);
    view->setFocusPolicy(Qt::StrongFocus); // the mode view takes the keys when the window shows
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

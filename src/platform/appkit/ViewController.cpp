#include "platform/appkit/ViewController.h"

namespace appkit {

const platform::ClassInfo& ViewController::staticClassInfo() {
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<ViewController>(QStringLiteral("ViewController"), platform::Object::staticClassInfo())
            .property(QStringLiteral("title"), &ViewController::title, &ViewController::setTitle)
            .build();
    return info;
}

ViewController::ViewController() = default;

ViewController::~ViewController() {
    if (m_view && !m_view->parent())
        delete m_view.data();
}

QWidget* ViewController::view() {
    if (!m_view && !m_loading) {
        m_loading = true;
        loadView();
        m_loading = false;
        if (m_view)
            viewDidLoad();
    }
    return m_view.data();
}

void ViewController::setView(QWidget* view) { m_view = view; }

Responder* ViewController::defaultNextResponder() const {
    return m_view ? Responder::nearestResponder(m_view->parentWidget()) : nullptr;
}

void ViewController::loadView() { setView(makeView()); }

} // namespace appkit

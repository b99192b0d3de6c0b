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

void ViewController::setView(QWidget* view) {
    QWidget* old = m_view.data();
    if (old == view)
        return;
    if (old && attachedWidget() == old)
        attachToWidget(nullptr);
    m_view = view;
    // A view with no responder of its own (a plain widget) stands for its controller, so actions sent from inside
    // it reach the controller; a responder view links its controller in itself.
    if (view && !Responder::forWidget(view))
        attachToWidget(view);
    // The replaced view goes as it would with the controller, unless something else holds it.
    if (old && !old->parent())
        delete old;
}

Responder* ViewController::defaultNextResponder() const {
    return m_view ? Responder::nearestResponder(m_view->parentWidget()) : nullptr;
}

void ViewController::loadView() { setView(makeView()); }

} // namespace appkit

#pragma once

#include "platform/appkit/Responder.h"
#include "platform/foundation/Object.h"

#include <QPointer>
#include <QWidget>

namespace appkit {

// Manages one view. The view is made on first use by loadView (which builds what an interface file would hold and
// assigns it with setView), then viewDidLoad runs. Controllers are shared-owned Objects so observations and
// queued deliveries can refer to them weakly. A view without a parent is deleted with its controller.
class ViewController : public platform::Object, public Responder {
    VELLORA_OBJECT(ViewController)
public:
    ViewController();
    ~ViewController() override;

    QWidget* view();
    QWidget* viewIfLoaded() const { return m_view.data(); }
    bool isViewLoaded() const { return m_view != nullptr; }
    virtual void setView(QWidget* view);

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    // Called by view(); assigns the view that makeView builds.
    virtual void loadView();
    // Builds what the controller's interface file would hold (a plain widget in this class).
    virtual QWidget* makeView() { return new QWidget; }
    virtual void viewDidLoad() {}

protected:
    // Behind the view's own responder come the ancestors of its view.
    Responder* defaultNextResponder() const override;

private:
    QPointer<QWidget> m_view;
    QString m_title;
    bool m_loading = false;
};

} // namespace appkit

#include "app/MainWindowFocusOrder.h"

#include "ui/toolkit/CVNAccessibility.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace {

bool takesTab(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

// Siblings in reading order: rows of widgets that share most of their height, each row from the left.
QList<QWidget*> readingOrder(QList<QWidget*> widgets) {
    std::stable_sort(widgets.begin(), widgets.end(),
                     [](const QWidget* a, const QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    QList<QList<QWidget*>> rows;
    int rowTop = 0, rowBottom = 0;
    for (QWidget* w : widgets) {
        const QRect g = w->geometry();
        const int overlap = std::min(rowBottom, g.bottom()) - std::max(rowTop, g.top());
        const int smaller = std::min(rowBottom - rowTop, g.height());
        if (rows.isEmpty() || overlap * 2 < smaller || smaller <= 0) {
            rows.append({w});
            rowTop = g.top();
            rowBottom = g.bottom();
        } else {
            rows.last().append(w);
            rowBottom = std::max(rowBottom, g.bottom());
        }
    }
    QList<QWidget*> out;
    for (auto& row : rows) {
        std::stable_sort(row.begin(), row.end(), [](const QWidget* a, const QWidget* b) {
            return a->geometry().left() < b->geometry().left();
        });
        out += row;
    }
    return out;
}

void collect(QWidget* container, QList<QWidget*>& out) {
    QList<QWidget*> children;
    for (QObject* o : container->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            children.append(w);
    for (QWidget* w : readingOrder(children)) {
        if (takesTab(w) && !out.contains(w))
            out.append(w);
        collect(w, out);
    }
}

// "topToolbarContainerView" → "Top Toolbar", "fileMenu" → "File".
QString identifierWords(const QString& objectName) {
    QString s = objectName;
    for (const char* suffix : {"ContainerView", "DisplayView", "View", "TextField", "Menu"})
        if (s.endsWith(QLatin1String(suffix)) && s.size() > int(qstrlen(suffix))) {
            s.chop(int(qstrlen(suffix)));
            break;
        }
    return CVNAccessibility::wordsOfLabelType(s);
}

// What a reader calls a control: its name, or the label it is the buddy of.
QString readerName(QWidget* w) {
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    const QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

QString nearestName(const QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (const QString name = readerName(p); !name.isEmpty())
            return name;
    return {};
}

// The parts of compound controls (a combo box's field and list, a field's clear button, a scroll area and its
// scroll bars) take the name of the control they belong to, in whichever window.
void namePart(QWidget* w) {
    if (!w->accessibleName().isEmpty())
        return;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* combo = qobject_cast<QComboBox*>(p)) {
            if (const QString owner = readerName(combo); !owner.isEmpty())
                w->setAccessibleName(w == combo->lineEdit() ? owner : owner + QObject::tr(" Choices"));
            return;
        }
    if (auto* field = qobject_cast<QLineEdit*>(w->parentWidget()); field && qobject_cast<QAbstractButton*>(w)) {
        if (const QString owner = readerName(field); !owner.isEmpty())
            w->setAccessibleName(QObject::tr("Clear %1").arg(owner));
    } else if (auto* bar = qobject_cast<QScrollBar*>(w)) {
        const QString owner = nearestName(w);
        const QString words = bar->orientation() == Qt::Vertical ? QObject::tr("Vertical Scroll Bar")
                                                                 : QObject::tr("Horizontal Scroll Bar");
        w->setAccessibleName(owner.isEmpty() ? words : owner + QLatin1Char(' ') + words);
    } else if (qobject_cast<QAbstractScrollArea*>(w) && w->focusPolicy() != Qt::NoFocus) {
        w->setAccessibleName(nearestName(w));
    }
}

// The interface names its containers by their identifiers, which a screen reader would spell out: a window is
// called by its title, a label or button by its text, a menu bar as such, anything else by the identifier's words.
// The parts of compound controls (a combo box's field and list, a scroll area, its scroll bars) take the name of
// the control they belong to.
void nameWidget(QWidget* w) {
    const QString name = w->objectName();
    if (!name.isEmpty() && w->accessibleName() == name && !name.contains(QLatin1Char(' '))) {
        const auto* label = qobject_cast<const QLabel*>(w);
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        if (w->isWindow() || (label && !label->text().isEmpty()) || (button && !button->text().isEmpty()))
            w->setAccessibleName(QString());
        else if (qobject_cast<const QMenuBar*>(w))
            w->setAccessibleName(QObject::tr("Menu Bar"));
        else
            w->setAccessibleName(identifierWords(name));
        return;
    }
    if (!w->accessibleName().isEmpty())
        return;
    // A view or an empty label known only by its identifier (a screen reader would spell that out) is called by
    // the identifier's words; a label with text is called by its text.
    if (const auto* label = qobject_cast<const QLabel*>(w);
        !name.isEmpty() && !name.contains(QLatin1Char(' ')) && !(label && !label->text().isEmpty()) &&
        !qobject_cast<const QAbstractButton*>(w) && !w->isWindow()) {
        w->setAccessibleName(identifierWords(name));
        return;
    }
    namePart(w);
}

bool belongsTo(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (p == window)
            return true;
    return false;
}

void nameContainers(QWidget* root) {
    nameWidget(root);
    for (QWidget* w : root->findChildren<QWidget*>())
        nameWidget(w);
}

} // namespace

MainWindowFocusOrder::MainWindowFocusOrder(QWidget* window, const QList<QWidget*>& regions)
    : QObject(window), m_window(window) {
    for (QWidget* r : regions)
        m_regions.append(r);
}

MainWindowFocusOrder* MainWindowFocusOrder::install(QWidget* window, const QList<QWidget*>& regions) {
    auto* order = new MainWindowFocusOrder(window, regions);
    nameContainers(window);
    window->installEventFilter(order);
    // Each widget once before it first shows, wherever it is made later (a pane, a list's cell, a popup).
    qApp->installEventFilter(order);
    QObject::connect(qApp, &QApplication::focusChanged, order, [order](QWidget*, QWidget* now) {
        if (now && order->m_window && now->window() == order->m_window)
            order->apply();
    });
    return order;
}

QList<QWidget*> MainWindowFocusOrder::chain() const {
    QList<QWidget*> out;
    for (const auto& region : m_regions)
        if (region)
            collect(region, out);
    return out;
}

void MainWindowFocusOrder::apply() {
    if (m_window)
        nameContainers(m_window);
    const QList<QWidget*> order = chain();
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

bool MainWindowFocusOrder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Polish && m_window) {
        if (auto* w = qobject_cast<QWidget*>(watched); w && belongsTo(w, m_window))
            nameWidget(w);
        else if (w)
            namePart(w);
    }
    // A compound control is named (or gets its buddy) after its parts are made, and may stay hidden in a cell that
    // shows: its parts are named when it or what holds it shows.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* shown = static_cast<QWidget*>(watched);
        QList<QWidget*> compounds;
        for (QComboBox* combo : shown->findChildren<QComboBox*>())
            compounds.append(combo);
        for (QLineEdit* field : shown->findChildren<QLineEdit*>())
            compounds.append(field);
        if (qobject_cast<QComboBox*>(shown) || qobject_cast<QLineEdit*>(shown))
            compounds.append(shown);
        for (QWidget* compound : compounds)
            for (QObject* child : compound->children())
                if (child->isWidgetType()) {
                    namePart(static_cast<QWidget*>(child));
                    for (QWidget* part : static_cast<QWidget*>(child)->findChildren<QWidget*>())
                        namePart(part);
                }
    }
    // A pane made apart (and polished there) and then put into the window: its views are named as it arrives.
    if (event->type() == QEvent::ParentChange && m_window) {
        if (auto* w = qobject_cast<QWidget*>(watched); w && belongsTo(w, m_window))
            nameContainers(w);
    }
    if (watched == m_window && event->type() == QEvent::Show)
        apply();
    return QObject::eventFilter(watched, event);
}

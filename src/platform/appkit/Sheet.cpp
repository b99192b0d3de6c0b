#include "platform/appkit/Sheet.h"

#include "platform/appkit/Window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QList>

namespace appkit {

namespace {
// Turns a close or Escape on a shown sheet into its cancel, so the sheet always ends and the next one can come.
class SheetCloser : public QObject {
public:
    SheetCloser(QWidget* sheet, std::function<void()> cancel) : QObject(sheet), m_cancel(std::move(cancel)) {
        setObjectName(QStringLiteral("sheetCloser"));
        sheet->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool close = event->type() == QEvent::Close;
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
                            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
        if (!close && !escape)
            return false;
        event->ignore(); // the sheet stays until its own end hides it
        auto* sheet = static_cast<QWidget*>(watched);
        // Ending the sheet removes this filter: run a copy, not the member that goes with it.
        const std::function<void()> cancel = m_cancel;
        if (cancel)
            cancel();
        else
            Sheets::endSheet(sheet, 0);
        return true;
    }

private:
    std::function<void()> m_cancel;
};

void removeCloser(QWidget* sheet) {
    for (QObject* child : sheet->children())
        if (child->objectName() == QLatin1String("sheetCloser")) {
            sheet->removeEventFilter(child);
            child->setObjectName(QString());
            child->deleteLater(); // it may be the filter that is ending the sheet right now
        }
}
} // namespace

struct SheetRecord {
    QPointer<Window> window;
    QPointer<QWidget> sheet;
    Sheets::Completion completion;
    std::function<void()> cancel;
    bool shown = false;
};

class SheetQueue {
public:
    static QList<SheetRecord>& records() {
        static QList<SheetRecord> list;
        return list;
    }
    static void show(SheetRecord& record) {
        record.shown = true;
        Window* window = record.window;
        QWidget* sheet = record.sheet;
        window->m_sheet = sheet;
        sheet->setParent(window, Qt::Sheet | Qt::Dialog);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->adjustSize();
        // Sheets hang from the top edge of their window, centred.
        const QPoint topCentre = window->mapToGlobal(QPoint(window->width() / 2, 0));
        sheet->move(topCentre.x() - sheet->width() / 2, topCentre.y());
        new SheetCloser(sheet, record.cancel);
        sheet->show();
    }
    static void showNext(Window* window) {
        for (auto& r : records())
            if (r.window == window && !r.shown && r.sheet) {
                show(r);
                return;
            }
    }
    static void clearWindow(Window* window, QWidget* sheet) {
        if (window && window->m_sheet == sheet)
            window->m_sheet = nullptr;
    }
};

bool Sheets::beginSheet(Window* window, QWidget* sheet, Completion completion, std::function<void()> cancel) {
    if (!window || !sheet)
        return false;
    auto& records = SheetQueue::records();
    records.erase(std::remove_if(records.begin(), records.end(), [](const SheetRecord& r) { return !r.sheet; }),
                  records.end());
    records.append(SheetRecord{window, sheet, std::move(completion), std::move(cancel), false});
    if (!window->attachedSheet())
        SheetQueue::show(records.last());
    return true;
}

void Sheets::endSheet(QWidget* sheet, int returnCode) {
    auto& records = SheetQueue::records();
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].sheet != sheet)
            continue;
        SheetRecord record = records.takeAt(i);
        if (record.shown) {
            removeCloser(sheet);
            sheet->hide();
            sheet->setParent(nullptr);
            SheetQueue::clearWindow(record.window, sheet);
        }
        if (record.completion)
            record.completion(returnCode);
        if (record.window && !record.window->attachedSheet())
            SheetQueue::showNext(record.window);
        // The window gets the keys back, as it would from a window manager (and without one nobody else gives
        // them back).
        if (record.shown && record.window && !record.window->attachedSheet() && record.window->isVisible())
            record.window->activateWindow();
        return;
    }
}

int Sheets::endAllSheets(const std::function<void(const QWidget*)>& ending) {
    int ended = 0;
    // Bounded: a completion that begins a sheet each time it is ended cannot keep the quit waiting.
    for (int pass = 0; pass < 64; ++pass) {
        auto& records = SheetQueue::records();
        records.erase(std::remove_if(records.begin(), records.end(), [](const SheetRecord& r) { return !r.sheet; }),
                      records.end());
        if (records.isEmpty())
            break;
        // The shown ones first: ending one shows the next waiting one, which the next pass ends.
        auto it = std::find_if(records.begin(), records.end(), [](const SheetRecord& r) { return r.shown; });
        if (it == records.end())
            it = records.begin();
        QPointer<QWidget> sheet = it->sheet;
        const std::function<void()> cancel = it->cancel;
        if (ending)
            ending(sheet);
        ++ended;
        if (cancel)
            cancel();
        // A cancel that leaves its sheet up (it asks first, say) does not hold the quit.
        if (sheet && sheetParent(sheet))
            endSheet(sheet, 0);
    }
    return ended;
}

Window* Sheets::sheetParent(const QWidget* sheet) {
    for (const auto& r : SheetQueue::records())
        if (r.sheet == sheet)
            return r.window;
    return nullptr;
}

int Sheets::waitingSheets(const Window* window) {
    int n = 0;
    for (const auto& r : SheetQueue::records())
        if (r.window == window && !r.shown && r.sheet)
            ++n;
    return n;
}

} // namespace appkit

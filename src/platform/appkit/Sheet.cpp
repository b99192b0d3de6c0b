#include "platform/appkit/Sheet.h"

#include "platform/appkit/Window.h"

#include <QList>

namespace appkit {

struct SheetRecord {
    QPointer<Window> window;
    QPointer<QWidget> sheet;
    Sheets::Completion completion;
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

bool Sheets::beginSheet(Window* window, QWidget* sheet, Completion completion) {
    if (!window || !sheet)
        return false;
    auto& records = SheetQueue::records();
    records.erase(std::remove_if(records.begin(), records.end(), [](const SheetRecord& r) { return !r.sheet; }),
                  records.end());
    records.append(SheetRecord{window, sheet, std::move(completion), false});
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
            sheet->hide();
            sheet->setParent(nullptr);
            SheetQueue::clearWindow(record.window, sheet);
        }
        if (record.completion)
            record.completion(returnCode);
        if (record.window && !record.window->attachedSheet())
            SheetQueue::showNext(record.window);
        return;
    }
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

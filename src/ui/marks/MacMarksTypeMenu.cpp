/*
 * Offers the mark types 2 and 3 as checkable items and carries the choice to the mark. Each item
 * keeps its type number as data, which both the check marks and the write rely on. The mark's type
 * is read and written through blocks performed for that mark.
 */
#include "ui/marks/MacMarksTypeMenu.h"

#include "model/CVNAudioMark.h"
#include "ui/toolkit/CVNDrawing.h"
#include "utilities/CVNPerformBlock.h"

#include <QAction>
#include <QPixmap>

MacMarksTypeMenu::MacMarksTypeMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    setObjectName(QStringLiteral("MacMarksTypeMenu"));
    setupMacMarksTypeMenu();
    connect(this, &QMenu::aboutToShow, this, [this] { update(); });
}

void MacMarksTypeMenu::setupMacMarksTypeMenu() {
    for (int type : {2, 3}) {
        auto* item = addAction(CVNAudioMark::stringForAudioMarkType(type));
        item->setData(type);
        item->setCheckable(true);
        const QImage image = CVNImageEnhancements::imageNamed(CVNAudioMark::imageNameForAudioMarkType(type));
        if (!image.isNull())
            item->setIcon(
                QIcon(QPixmap::fromImage(image.scaled(12, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
        item->setToolTip(CVNAudioMark::descriptionForAudioMarkType(type));
        connect(item, &QAction::triggered, this, [this, item] { markTypeMenuItemSelected(item); });
    }
    setToolTipsVisible(true);
}

void MacMarksTypeMenu::update() {
    // No item holds -1, so without a mark nothing is checked. With type 3 the second item is
    // checked and the first cleared.
    int type = -1;
    // The call must wait, since the block fills a local variable by reference.
    if (const auto mark = audioMark())
        cvnPerformBlockAndWait(mark, [&] { type = mark->type(); });
    for (QAction* item : actions())
        item->setChecked(item->data().toInt() == type);
}

void MacMarksTypeMenu::markTypeMenuItemSelected(QAction* item) {
    const auto mark = audioMark();
    if (!mark || !item)
        return;
    const int type = item->data().toInt();
    const std::weak_ptr<CVNAudioMark> weak = mark;
    cvnPerformBlock(mark, [weak, type] {
        // If the mark is gone when the block runs, the choice is dropped.
        if (const auto m = weak.lock())
            m->setType(type);
    });
}

/*
 * Exercises the widget helpers on real Qt objects: text measurement, field text and window-modal
 * sheets. The first two tests call a helper and check its result at once, while the sheet test has
 * to end a blocking call from inside its event loop. A QApplication must exist before these tests
 * run, because widgets need one.
 */
#include "utilities/CVNWidgetEnhancements.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <gtest/gtest.h>

TEST(CVNWidget, TextMeasurementWrapsInTheBox) {
    const QFont font;
    const QString text = QStringLiteral("A line of lyrics that is long enough to wrap several times in a narrow box");
    const QSizeF wide = CVNWidget::sizeWithBoundingSize(text, QSizeF(10000, 10000), font);
    const QSizeF narrow = CVNWidget::sizeWithBoundingSize(text, QSizeF(80, 10000), font);
    EXPECT_GT(wide.width(), narrow.width());
    EXPECT_LE(narrow.width(), 80.5);
    // Two lines would be roughly twice the single-line height, so passing takes about three or
    // more.
    EXPECT_GT(narrow.height(), wide.height() * 2);
    EXPECT_EQ(CVNWidget::sizeWithBoundingSize(QString(), QSizeF(100, 100), font).width(), 0);
}

TEST(CVNWidget, FieldTexts) {
    QLabel label;
    CVNWidget::setText(&label, QStringLiteral("Tempo"));
    EXPECT_EQ(CVNWidget::text(&label), QStringLiteral("Tempo"));
    QLineEdit edit;
    // Filling the field first matters: a new QLineEdit is already empty, so clearing it would
    // prove nothing.
    CVNWidget::setString(&edit, QStringLiteral("x"));
    CVNWidget::setString(&edit, QString());
    EXPECT_TRUE(CVNWidget::string(&edit).isEmpty());
}

TEST(CVNWidget, ModalSheetEndsWithItsResponse) {
    QMainWindow parent;
    parent.show();
    struct Case {
        const char* name;
        std::function<void(QDialog&)> end;
        int response;
    };
    const Case cases[] = {
        {"stop", [](QDialog&) { CVNWidget::stopModalSheet(); }, CVNWidget::kModalResponseStop},
        {"cancel", [](QDialog&) { CVNWidget::cancelModalSheet(); }, CVNWidget::kModalResponseAbort},
        {"dialog accepted", [](QDialog& d) { d.accept(); }, QDialog::Accepted},
        {"dialog rejected", [](QDialog& d) { d.reject(); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed before parent, which therefore never deletes this stack object as its child.
        QDialog sheet;
        bool sawModal = false;
        // Queued before the blocking call, since later statements wait until the sheet ends; the
        // zero timer fires once events are processed.
        QTimer::singleShot(0, [&] {
            sawModal = sheet.isVisible() && sheet.windowModality() == Qt::WindowModal && sheet.parentWidget() == &parent;
            c.end(sheet);
        });
        EXPECT_EQ(CVNWidget::showWindowAsModalSheetFromWindow(&sheet, &parent), c.response);
        EXPECT_TRUE(sawModal);
        EXPECT_FALSE(sheet.isVisible());
    }
    EXPECT_FALSE(CVNWidget::stopModalSheet()); // nothing runs any more
}

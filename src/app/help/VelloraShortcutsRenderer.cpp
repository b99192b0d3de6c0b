// Writes the keyboard-shortcut reference from the menus themselves, so the document lists the real shortcuts.
#include "app/MainWindowInterface.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QWidget>

namespace {
// One row of the printed list; a heading carries the menu path in text and leaves keys empty.
struct Line {
    QString text;
    QString keys;
    bool heading = false;
};

// Walks the menu depth first, extending the path at each level: submenu B of menu A is collected
// under "A ▸ B".
void collect(QMenu* menu, const QString& path, QList<Line>& lines) {
    bool headed = false;
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            // The ampersand only marks the mnemonic letter in a title and would otherwise be
            // printed.
            collect(sub, path + QStringLiteral(" ▸ ") + sub->title().remove(QLatin1Char('&')), lines);
            continue;
        }
        const QKeySequence keys = action->shortcut();
        if (action->isSeparator() || keys.isEmpty())
            continue;
        // The heading waits for the first shortcut, so a menu without one leaves no empty section.
        if (!headed) {
            lines.append({path, {}, true});
            headed = true;
        }
        lines.append({action->text(), keys.toString(QKeySequence::NativeText), false});
    }
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The output file name is required; its absence ends with status 2 before the interface is
    // built.
    if (argc < 2)
        return 2;
    std::unique_ptr<MainWindowInterface> ui(MainWindowInterface::build());
    QList<Line> lines;
    for (QAction* top : ui->menuBar->actions())
        if (QMenu* menu = top->menu())
            collect(menu, menu->title().remove(QLatin1Char('&')), lines);

    QPdfWriter pdf(QString::fromLocal8Bit(argv[1]));
    pdf.setTitle(QStringLiteral("Vellora Keyboard Shortcuts"));
    pdf.setCreator(QStringLiteral("Vellora"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one unit is one point, so the 48-unit inset below is two thirds of an
    // inch.
    pdf.setResolution(72);
    QPainter painter(&pdf);
    const QRect page = painter.viewport().adjusted(48, 48, -48, -48);
    QFont title(QStringLiteral("Sans Serif"), 18, QFont::Bold);
    QFont heading(QStringLiteral("Sans Serif"), 12, QFont::Bold);
    QFont body(QStringLiteral("Sans Serif"), 10);
    int y = page.top();
    painter.setFont(title);
    painter.drawText(QRect(page.left(), y, page.width(), 30), Qt::AlignLeft, QStringLiteral("Vellora Keyboard Shortcuts"));
    y += 44;
    for (const Line& line : std::as_const(lines)) {
        const int height = line.heading ? 26 : 16;
        if (y + height > page.bottom()) {
            pdf.newPage();
            y = page.top();
        }
        if (line.heading) {
            // A heading reached at y = 100 is drawn at 106 and the next row starts at 132, while
            // an ordinary row advances by 16.
            y += 6;
            painter.setFont(heading);
            painter.drawText(QRect(page.left(), y, page.width(), 20), Qt::AlignLeft, line.text);
        } else {
            painter.setFont(body);
            painter.drawText(QRect(page.left() + 12, y, page.width() / 2, height), Qt::AlignLeft, line.text);
            painter.drawText(QRect(page.left() + page.width() / 2, y, page.width() / 2, height), Qt::AlignLeft,
                             line.keys);
        }
        y += height;
    }
    // Ending the painter completes the PDF; the widgets then go while the QApplication still
    // exists.
    painter.end();
    ui.reset();
    return 0;
}

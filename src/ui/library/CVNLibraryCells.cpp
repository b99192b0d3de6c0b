/*
 * Lays out and paints list rows made of an image, a title and an optional subtitle, and supplies
 * the icons, drag images, Delete key handling and position logs that go with such lists. One
 * layout routine serves both the delegate's painting and the drag images, and the delegate's size
 * hint uses the same title height rule, so those have to change together. Icons are drawn in code
 * and registered by name, and the playlist functions look them up by that name. The two table and
 * outline classes share one key handler, and the loggers watch paint events without consuming
 * them.
 */
#include "ui/library/CVNLibraryCells.h"

#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/Log.h"
#include "ui/library/CVNLibraryRules.h"
#include "ui/toolkit/CVNDrawing.h"
#include "utilities/CVNPerformBlock.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <optional>

// Cuts a slice for the image off the left and centres the title in the rest. With bounds 200 by
// 22, a title height of 14, a 16-pixel image, no subtitle and default offsets, the side is 16, the
// image sits at (3, 3) and the slice is 23 wide. The title then starts at x 23, with top 4 - 2 = 2
// and height 14.
CVNImageAndTextLayout CVNImageAndTextCell::titleRectAndImageRectForBounds(const QRectF& bounds,
                                                                          double titleHeight) const {
    QRectF area = bounds;
    // The title takes the top 20 points (more for a font that needs them), the subtitle goes below.
    if (const double top = subtitledTitleHeight(titleHeight); !subtitle.isEmpty() && area.height() > top)
        area.setHeight(top);
    CVNImageAndTextLayout layout;
    const double h = area.height();
    if (!image.isNull()) {
        // Taking 4 off the height leaves at least 2 points above and below the image, and a small
        // image isn't enlarged beyond its own height. Rounding down keeps the side whole.
        const double side = std::floor(std::min(double(image.height()), h - 4));
        const QRectF slice(area.x(), area.y(), side + 7, h);
        layout.imageRect = QRectF(slice.x() + 3, slice.y() + std::ceil((h - side) / 2), side, side);
        area.setLeft(slice.right());
    }
    // Negative when the text is taller than the area: height 10 with a title of 14 gives -2, so
    // the rectangle grows to 14 and sticks out evenly at both ends rather than squeezing the text.
    const double off = std::floor((h - titleHeight) / 2);
    QRectF title = area;
    title.setTop(title.top() + off);
    // setTop moved the top edge and changed the height with it, so the height is set again from
    // the untouched area.
    title.setHeight(area.height() - 2 * off);
    title.translate(textOriginXOffset, textOriginYOffset);
    layout.titleRect = title;
    return layout;
}

// Scales one side of the frame by the image's ratio and centres the result. A 16 by 32 image in a
// 20 by 20 frame becomes 10 wide at x 5. The ratio is applied to the frame's own side, so the
// frame has to be square to keep the image's shape; the layout's image rectangle is.
QRectF CVNImageAndTextCell::aspectFitImageFrameFromImage(const QSizeF& size, const QRectF& frame) {
    QRectF fitted = frame;
    // An empty image keeps the whole frame, which also avoids dividing by zero below.
    if (size.width() <= 0 || size.height() <= 0)
        return fitted;
    if (size.height() > size.width()) {
        const double width = frame.width() * size.width() / size.height();
        // setX moves the left edge and leaves the right one in place, altering the width, so
        // setWidth has to follow it. The other branch does the same with setY and setHeight.
        fitted.setX(frame.x() + std::floor((frame.width() - width) / 2));
        fitted.setWidth(width);
    } else {
        const double height = frame.height() * size.height() / size.width();
        fitted.setY(frame.y() + std::floor((frame.height() - height) / 2));
        fitted.setHeight(height);
    }
    return fitted;
}

// Sizes the picture from the text's width, so the text isn't elided as it is in a row. The
// subtitle isn't drawn, though a non-empty one still limits the title area in the layout.
QImage CVNImageAndTextCell::draggingImage(const QFont& font, double height) const {
    const QString text = textToUseDuringDragging.isEmpty() ? title : textToUseDuringDragging;
    const QFontMetricsF metrics(font);
    const QSizeF size(cellWidth(metrics.horizontalAdvance(text)) + 4, height);
    QImage out(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without this fill, leftovers would show around the text.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    const auto layout = titleRectAndImageRectForBounds(QRectF(QPointF(0, 0), size), metrics.height());
    if (!image.isNull())
        painter.drawImage(aspectFitImageFrameFromImage(image.size(), layout.imageRect), image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(layout.titleRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    return out;
}

// Renders each text with draggingImage and stacks the results. Up to 12 texts all appear. With 15,
// the first 11 appear and the twelfth line reads "+ 4", from 15 - 11. An empty list gives a null
// image.
QImage CVNImageAndTextCell::draggingImageForTexts(const QStringList& texts, const QFont& font, double rowHeight) {
    QList<QImage> lines;
    int width = 0;
    for (qsizetype i = 0; i < texts.size() && i < kMaxDraggedLines; ++i) {
        CVNImageAndTextCell cell;
        // The last line says how many more rows go with the drag.
        cell.textToUseDuringDragging = i == kMaxDraggedLines - 1 && texts.size() > kMaxDraggedLines
                                           ? QStringLiteral("+ %1").arg(texts.size() - i)
                                           : texts[i];
        lines.append(cell.draggingImage(font, rowHeight));
        // The widest line sets the width of the whole picture; narrower ones stay transparent at
        // their right.
        width = std::max(width, lines.last().width());
    }
    if (lines.isEmpty())
        return {};
    const int height = int(rowHeight);
    QImage out(width, height * int(lines.size()), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawImage(0, int(i) * height, lines[i]);
    return out;
}

// Paints in two passes: the style draws the row without its content, then the cell's image and
// texts go on top. The content has to be copied into the cell before the option is cleared, since
// the option is its source.
void CVNImageAndTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    CVNImageAndTextCell cell;
    cell.title = opt.text;
    cell.subtitle = index.data(kSubtitleRole).toString();
    if (!opt.icon.isNull())
        cell.image = opt.icon.pixmap(opt.decorationSize).toImage();
    // The platform draws the background and selection; the cell draws image and text over it.
    opt.text.clear();
    // With the icon or text left in the option, the style would draw them too, and they would show
    // twice at different places.
    opt.icon = QIcon();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QFontMetricsF metrics(opt.font);
    const auto layout = cell.titleRectAndImageRectForBounds(opt.rect, metrics.height());
    // The view uses the same painter for other rows, so font and pen changes must not leak out of
    // this one.
    painter->save();
    const bool selected = opt.state & QStyle::State_Selected;
    if (!cell.image.isNull())
        painter->drawImage(CVNImageAndTextCell::aspectFitImageFrameFromImage(cell.image.size(), layout.imageRect),
                           selected ? imageForSelectedRow(cell.image, opt.palette.color(QPalette::HighlightedText))
                                    : cell.image);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // The inset of 2 is taken off the elision width as well, so the shortened text still ends
    // inside the title rectangle. subtitleRect uses the same inset to line up both texts.
    painter->drawText(layout.titleRect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(cell.title, Qt::ElideRight, layout.titleRect.width() - 2));
    if (!cell.subtitle.isEmpty()) {
        const QFont small = subtitleFont(opt.font);
        painter->setFont(small);
        painter->setPen(selected ? QColor::fromRgbF(1, 1, 1, 0.8) : opt.palette.color(QPalette::Text));
        // Takes the row's font, not the small one: subtitleRect derives the smaller font itself,
        // and passing the small one would shrink it twice.
        const QRectF sub = subtitleRect(opt.rect, layout.titleRect, opt.font);
        painter->drawText(sub, Qt::AlignLeft | Qt::AlignTop,
                          QFontMetricsF(small).elidedText(cell.subtitle, Qt::ElideRight, sub.width()));
    }
    painter->restore();
}

// A font whose size was set in pixels reports a point size of -1, hence the two branches. The size
// drops by 3 down to a floor: 13 points become 10, while 8 points stop at 6 and 10 pixels stop at
// 8.
QFont CVNImageAndTextDelegate::subtitleFont(const QFont& font) {
    QFont small = font;
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 3));
    else
        small.setPixelSize(std::max(8, small.pixelSize() - 3));
    return small;
}

// Uses the lower of two tops: the end of the title's area and the end of the title's text. For a
// row at 0 with a title height of 14 these are 20 and 1 + 14 = 15, so the subtitle starts at 20.
QRectF CVNImageAndTextDelegate::subtitleRect(const QRectF& row, const QRectF& titleRect, const QFont& font) {
    const double titleHeight = QFontMetricsF(font).height();
    const double top =
        std::max(row.top() + CVNImageAndTextCell::subtitledTitleHeight(titleHeight), titleRect.top() + titleHeight);
    return QRectF(titleRect.x() + 2, top, titleRect.width() - 2, QFontMetricsF(subtitleFont(font)).height());
}

// A title height of 14 asks for 22 without a subtitle. With a subtitle 11 high it asks for 20 + 4
// + 11, plus 1, which is 36. The 20 comes from the same function as in the layout, so the hint and
// the painting agree.
QSize CVNImageAndTextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const double title = QFontMetricsF(opt.font).height();
    // The title is drawn 2 points above the centre: the margins keep its top inside the row.
    int height = int(std::ceil(title)) + 8;
    if (!index.data(kSubtitleRole).toString().isEmpty())
        height = int(std::ceil(CVNImageAndTextCell::subtitledTitleHeight(title) + 2 * 2 +
                               QFontMetricsF(subtitleFont(opt.font)).height())) +
                 1;
    // The computed height can raise the style's own hint but not lower it.
    size.setHeight(std::max(size.height(), height));
    return size;
}

// Compares each sufficiently opaque pixel with the first one found and returns the image unchanged
// once red, green and blue differ by more than 96 in total. White on the blue used for the library
// icons differs by 196 + 130 + 39 = 365, so such an icon keeps its colours. An image without
// opaque pixels counts as one colour.
QImage CVNImageAndTextDelegate::imageForSelectedRow(const QImage& image, const QColor& color) {
    // Artwork and many-coloured icons stay as they are.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    // Plain ARGB32 is scanned because premultiplied values get darker with transparency, which
    // would make the soft edges of a one-colour icon look like other colours. Nearly transparent
    // pixels are skipped below for their unreliable colour.
    std::optional<QRgb> first;
    for (int y = 0; y < plain.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
        for (int x = 0; x < plain.width(); ++x) {
            if (qAlpha(line[x]) < 64)
                continue;
            if (!first)
                first = line[x];
            else if (std::abs(qRed(line[x]) - qRed(*first)) + std::abs(qGreen(line[x]) - qGreen(*first)) +
                         std::abs(qBlue(line[x]) - qBlue(*first)) >
                     96)
                return image;
        }
    }
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // SourceIn takes the colour from the fill and the alpha from the image, so the shape and its
    // soft edges survive. The default mode would give a solid rectangle.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    return tinted;
}

namespace CVNImageForCVNMediaPlaylist {

// A group gets a null image, which the cell treats as no image: no slice is reserved and the title
// starts at the left edge.
QImage imageForPlaylistType(int type) {
    if (type == CVNLibraryRules::kGroup)
        return {};
    return CVNImageEnhancements::imageNamed(CVNMediaPlaylist::iconImageNameForPlaylistType(type));
}

// The block writes to a local variable by reference, so it must have finished before the type is
// read for the return. A null playlist skips the block and keeps the preset type.
QImage transformedValue(const std::shared_ptr<CVNMediaPlaylist>& playlist) {
    int type = CVNLibraryRules::kPlaylist; // a deleted record reads as a playlist
    if (playlist)
        cvnPerformBlockAndWait(playlist, [&] { type = playlist->playlistTypeAsEnum(); });
    return imageForPlaylistType(type);
}

} // namespace CVNImageForCVNMediaPlaylist

QImage CVNImageForIMediaPlaylist::transformedValue(bool isFolder) {
    return CVNImageEnhancements::imageNamed(isFolder ? QStringLiteral("icon_tunes_folder")
                                                     : QStringLiteral("icon_itunes_playlists"));
}

namespace {

// 16-point icons drawn at twice the size for sharp rows on dense screens.
QImage drawIcon(const std::function<void(QPainter&)>& draw) {
    // 32 pixels at a ratio of 2 make a 16 by 16 drawing area, which is the coordinate range of the
    // draw callbacks. The ratio is set before the painter opens, because the painter takes its
    // scale from the image at that point.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(2);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

// Two heads, two stems and a beam. The left head spans x 3 to 7.5 and the right one 9.5 to 14, so
// stems at 7.2 and 13.7 rise from just inside their right edges. The pen and brush stay changed
// afterwards.
void note(QPainter& p, const QColor& color) {
    p.setPen(QPen(color, 1.4));
    p.setBrush(color);
    p.drawEllipse(QRectF(3, 10, 4.5, 3.5));
    p.drawEllipse(QRectF(9.5, 8.5, 4.5, 3.5));
    p.drawLine(QPointF(7.2, 11.5), QPointF(7.2, 3.5));
    p.drawLine(QPointF(13.7, 10), QPointF(13.7, 2));
    p.drawLine(QPointF(7.2, 3.5), QPointF(13.7, 2));
}

// The outline steps down from y 4 to 5.5 between x 6 and 7.5, which forms the tab. The border is a
// darker shade of the fill, so one colour argument is enough.
void folder(QPainter& p, const QColor& color) {
    QPainterPath path;
    path.moveTo(1.5, 4);
    path.lineTo(6, 4);
    path.lineTo(7.5, 5.5);
    path.lineTo(14.5, 5.5);
    path.lineTo(14.5, 13);
    path.lineTo(1.5, 13);
    path.closeSubpath();
    p.setPen(QPen(color.darker(140), 1));
    p.setBrush(color);
    p.drawPath(path);
}

} // namespace

// Has to run before the playlist functions look for these names. The lambdas capture local colours
// by reference, which works because drawIcon calls them before it returns; they must not be stored
// for later.
void registerLibraryIcons() {
    using CVNImageEnhancements::registerImage;
    const QColor blue(0x3b, 0x7d, 0xd8), grey(0x8a, 0x8f, 0x98), amber(0xd9, 0x9a, 0x2b), green(0x3f, 0xa3, 0x5b);
    registerImage(QStringLiteral("icon_tunes_playlist"), drawIcon([&](QPainter& p) { note(p, blue); }));
    registerImage(QStringLiteral("icon_tunes_folder"),
                  drawIcon([&](QPainter& p) { folder(p, QColor(0x8e, 0xb6, 0xe8)); }));
    registerImage(QStringLiteral("icon_tunes_alltunes"), drawIcon([&](QPainter& p) {
                      p.setPen(Qt::NoPen);
                      p.setBrush(blue);
                      // The filled square goes first, as the white note would otherwise be covered
                      // by it.
                      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
                      note(p, Qt::white);
                  }));
    registerImage(
        QStringLiteral("icon_tunes_withmarks"), drawIcon([&](QPainter& p) {
            note(p, blue);
            // note() leaves its blue pen set, which would outline the marker.
            p.setPen(Qt::NoPen);
            p.setBrush(amber);
            // A ribbon with a notch: the bottom corners reach y 7 and the middle point rises to
            // 5.2.
            p.drawPolygon(QPolygonF({QPointF(1, 1), QPointF(6, 1), QPointF(6, 7), QPointF(3.5, 5.2), QPointF(1, 7)}));
        }));
    registerImage(QStringLiteral("icon_itunes_songs"), drawIcon([&](QPainter& p) { note(p, grey); }));
    registerImage(QStringLiteral("icon_itunes_playlists"), drawIcon([&](QPainter& p) {
                      p.setPen(QPen(grey, 1.4));
                      // Gives three lines, at y 4, 8 and 12.
                      for (int i = 0; i < 3; ++i)
                          p.drawLine(QPointF(2, 4 + 4 * i), QPointF(14, 4 + 4 * i));
                  }));
    registerImage(QStringLiteral("icon_itunes_artists"), drawIcon([&](QPainter& p) {
                      p.setPen(Qt::NoPen);
                      p.setBrush(grey);
                      p.drawEllipse(QRectF(5, 2, 6, 6));
                      // Qt counts angles in sixteenths of a degree, so 180 * 16 is a half turn and
                      // draws the upper half of the ellipse as shoulders. That half runs from y 9
                      // to 14; the rectangle itself reaches 19, past the edge of the icon.
                      p.drawChord(QRectF(2, 9, 12, 10), 0, 180 * 16);
                  }));
    registerImage(QStringLiteral("icon_itunes_albums"), drawIcon([&](QPainter& p) {
                      p.setPen(QPen(grey, 1.2));
                      p.setBrush(Qt::NoBrush);
                      p.drawEllipse(QRectF(2, 2, 12, 12));
                      p.drawEllipse(QRectF(6.5, 6.5, 3, 3));
                  }));
    registerImage(QStringLiteral("icon_tunes_import"), drawIcon([&](QPainter& p) {
                      p.setPen(QPen(green, 1.6));
                      p.drawLine(QPointF(8, 2), QPointF(8, 10));
                      p.drawLine(QPointF(4.5, 7), QPointF(8, 10.5));
                      p.drawLine(QPointF(11.5, 7), QPointF(8, 10.5));
                      p.drawLine(QPointF(3, 13.5), QPointF(13, 13.5));
                  }));
    for (const char* name :
         {"icon_tunes_ipod_mac", "icon_tunes_recording", "icon_tunes_download", "icon_tunes_dropbox", "icn-clipboard"})
        if (CVNImageEnhancements::imageNamed(QString::fromLatin1(name)).isNull())
            registerImage(QString::fromLatin1(name), drawIcon([&](QPainter& p) { note(p, grey); }));
}

// The keypad flag is tolerated because it marks where the key sits; with Shift, Control or another
// modifier the key is left to the view. A missing event or delegate also gives false, and
// otherwise the delegate's own answer is returned.
bool cvnPerformKeyPressFromKeyDown(QAbstractItemView* view, CVNMacTableViewKeyPressProtocol* delegate,
                                   const QKeyEvent* event) {
    if (!event || event->modifiers() & ~(Qt::KeypadModifier) || !delegate)
        return false;
    if (event->key() != Qt::Key_Delete && event->key() != Qt::Key_Backspace)
        return false;
    return delegate->cvnDeleteSelectionFromTableView(view);
}

// An untaken key goes to the base class, which keeps arrow keys, type-to-search and editing keys
// working.
void CVNMacTableView::keyPressEvent(QKeyEvent* event) {
    if (!cvnPerformKeyPressFromKeyDown(this, keyPressDelegate, event))
        QTableView::keyPressEvent(event);
}

bool CVNMacTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A click on a selected cell only starts the wait for a double click: the editor opens after it.
    const bool opened = QTableView::edit(index, trigger, event) && state() == QAbstractItemView::EditingState;
    // The row is logged counting from 1 but the column from 0: the cell in the model's row 0,
    // column 2 is reported as row 1 column 2.
    if (opened)
        CVNLog(QStringLiteral("%1 editor opened at row %2 column %3")
                   .arg(objectName())
                   .arg(index.row() + 1)
                   .arg(index.column()));
    return opened;
}

void CVNMacOutlineView::keyPressEvent(QKeyEvent* event) {
    if (!cvnPerformKeyPressFromKeyDown(this, keyPressDelegate, event))
        QTreeView::keyPressEvent(event);
}

// Walks down from the row at the top of the viewport on each paint and logs rows whose centre has
// changed since the last log. The result is false on both paths, so the outline still gets its
// paint event.
bool CVNOutlineRowPositionLogger::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::Paint || !m_outline->model())
        return false;
    const QRect area = m_outline->viewport()->rect();
    for (QModelIndex index = m_outline->indexAt(QPoint(1, 1)); index.isValid(); index = m_outline->indexBelow(index)) {
        const QRect rect = m_outline->visualRect(index);
        // Rows come in order from top to bottom, so the first one below the viewport ends the walk
        // and a long outline isn't scanned to its end.
        if (rect.top() > area.bottom())
            break;
        // Global coordinates mean that moving the window or scrolling counts as a move, noticed at
        // the next paint.
        const QPoint centre = m_outline->viewport()->mapToGlobal(rect.center());
        const QString name = index.data().toString();
        // Skips unnamed rows, rows whose centre is cut off by the viewport's edge, and rows still
        // at their logged place. Without the last test each repaint would log the whole list
        // again.
        if (name.isEmpty() || !area.contains(rect.center()) || m_last.value(name, QPoint(-1, -1)) == centre)
            continue;
        m_last.insert(name, centre);
        CVNLog(QStringLiteral("%1 \"%2\" shown at %3,%4").arg(m_prefix, name).arg(centre.x()).arg(centre.y()));
    }
    return false;
}

// Follows the model's first three rows, whatever the scroll position, by the centre of their cell
// in column 1. A row that doesn't exist or whose centre is out of view has the position (-1, -1).
bool CVNRowPositionLogger::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::Paint || !m_table->model())
        return false;
    for (int row = 0; row < 3; ++row) {
        QPoint centre(-1, -1);
        if (row < m_table->model()->rowCount()) {
            const QRect rect = m_table->visualRect(m_table->model()->index(row, 1));
            if (rect.isValid() && m_table->viewport()->rect().contains(rect.center()))
                centre = m_table->viewport()->mapToGlobal(rect.center());
        }
        if (centre != m_last[row]) {
            // Stored even when the row has gone out of view and nothing is logged. Coming back to
            // the same spot then counts as a change and is logged again, unlike in the outline
            // logger, which keeps the old position of a hidden row.
            m_last[row] = centre;
            if (centre.x() >= 0)
                CVNTrace(
                    QStringLiteral("%1 %2 shown at %3,%4").arg(m_prefix).arg(row + 1).arg(centre.x()).arg(centre.y()));
        }
    }
    return false;
}

#pragma once

#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QRectF>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <memory>

class CVNMediaPlaylist;

// The layout of a list cell with an image at its left, a title and an optional subtitle below it.
struct CVNImageAndTextLayout {
    QRectF titleRect;
    QRectF imageRect;
};

// A list cell with an image, a title and a subtitle: the layout rules, the fitted image and the drag text. The
// lists draw through CVNImageAndTextDelegate, which applies it to each row.
class CVNImageAndTextCell {
public:
    QImage image;
    QString title;
    QString subtitle;
    double textOriginXOffset = 0;
    double textOriginYOffset = -2;
    QString textToUseDuringDragging;

    void setStringValue(const QString& value) { title = value; }
    // A titled cell without an image heads a group.
    bool isGroupCell() const { return image.isNull() && !title.isEmpty(); }
    // The height a subtitled cell gives its title: 20 points, or the text's height and a margin when that is more.
    static double subtitledTitleHeight(double titleHeight) { return std::max(20.0, std::ceil(titleHeight) + 6); }
    // For bounds in a flipped view (y grows downwards), with the title's text height.
    CVNImageAndTextLayout titleRectAndImageRectForBounds(const QRectF& bounds, double titleHeight) const;
    static QRectF aspectFitImageFrameFromImage(const QSizeF& imageSize, const QRectF& frame);
    // The platform's width widened by the image and its margin.
    double cellWidth(double textWidth) const { return textWidth + (image.isNull() ? 0 : image.width() + 7); }
    // The drag image: the fitted image and the drag text (or the title) in black.
    QImage draggingImage(const QFont& font, double height) const;
    // The drag image of several rows: one drag text a line, the first ones when there are many.
    static QImage draggingImageForTexts(const QStringList& texts, const QFont& font, double rowHeight);
    static constexpr int kMaxDraggedLines = 12;
};

// Paints the cells of a list: the decoration as the cell's image (fitted), the display text as title and the
// subtitle role under it.
class CVNImageAndTextDelegate : public QStyledItemDelegate {
public:
    static constexpr int kSubtitleRole = Qt::UserRole + 40;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Room for the title with its margins, and below it for the subtitle.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The subtitle's font: the cell's, smaller.
    static QFont subtitleFont(const QFont& font);
    // Where the subtitle goes in a row: under the title's 20 points and never over the title's text.
    static QRectF subtitleRect(const QRectF& row, const QRectF& titleRect, const QFont& font);
    // A one-colour icon on the selection's colour takes the selected text's colour, so that it stays visible.
    static QImage imageForSelectedRow(const QImage& image, const QColor& color);
};

// Playlist icons: a group has none, a music-library folder the folder icon, other music-library playlists
// theirs; the library's own by their type.
namespace CVNImageForCVNMediaPlaylist {
QImage transformedValue(const std::shared_ptr<CVNMediaPlaylist>& playlist);
QImage imageForPlaylistType(int type);
} // namespace CVNImageForCVNMediaPlaylist
namespace CVNImageForIMediaPlaylist {
QImage transformedValue(bool isFolder);
} // namespace CVNImageForIMediaPlaylist

// Draws and registers the library's icons (playlist types and song origins) under their image names.
void registerLibraryIcons();

// What a list asks its owner when the Delete key is pressed on it; false lets the key go on.
class CVNMacTableViewKeyPressProtocol {
public:
    virtual ~CVNMacTableViewKeyPressProtocol() = default;
    virtual bool cvnDeleteSelectionFromTableView(QAbstractItemView* view) = 0;
};
// Hands the Delete key (and Backspace, its name on many keyboards) to the key-press delegate; true when taken.
bool cvnPerformKeyPressFromKeyDown(QAbstractItemView* view, CVNMacTableViewKeyPressProtocol* delegate,
                                   const QKeyEvent* event);

class CVNMacTableView : public QTableView {
public:
    using QTableView::QTableView;
    CVNMacTableViewKeyPressProtocol* keyPressDelegate = nullptr;
    using QTableView::edit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Logs each cell editor as it opens ("<name> editor opened at row R column C"), for a report of a click.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
};

class CVNMacOutlineView : public QTreeView {
public:
    using QTreeView::QTreeView;
    CVNMacTableViewKeyPressProtocol* keyPressDelegate = nullptr;
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Logs where each named row of an outline is drawn whenever it moves ("<prefix> \"<name>\" shown at X,Y"), for
// the visible rows only. Install on the outline's viewport.
class CVNOutlineRowPositionLogger : public QObject {
public:
    CVNOutlineRowPositionLogger(QTreeView* outline, QString prefix)
        : QObject(outline), m_outline(outline), m_prefix(std::move(prefix)) {}
    bool eventFilter(QObject*, QEvent* event) override;

private:
    QTreeView* m_outline;
    QString m_prefix;
    QHash<QString, QPoint> m_last;
};

// Logs where the first rows of a table are drawn whenever they move ("<prefix> N shown at X,Y"), so that a report
// of a click can be matched with them. Install on the table's viewport.
class CVNRowPositionLogger : public QObject {
public:
    CVNRowPositionLogger(QTableView* table, QString prefix)
        : QObject(table), m_table(table), m_prefix(std::move(prefix)) {}
    bool eventFilter(QObject*, QEvent* event) override;

private:
    QTableView* m_table;
    QString m_prefix;
    QPoint m_last[3] = {{-1, -1}, {-1, -1}, {-1, -1}};
};

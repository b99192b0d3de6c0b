// The image-and-text cell's layout and fitted images, the playlist icons, and the Delete key handed to a list's
// owner.
#include "model/CVNMediaPlaylist.h"
#include "ui/library/CVNLibraryCells.h"
#include "ui/library/CVNLibraryRules.h"

#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

TEST(LibraryCells, ASubtitledCellPutsItsTitleInTheTopTwentyPoints) {
    CVNImageAndTextCell cell;
    cell.title = QStringLiteral("Title");
    cell.subtitle = QStringLiteral("Subtitle");
    const auto layout = cell.titleRectAndImageRectForBounds(QRectF(0, 0, 200, 40), 14);
    EXPECT_LE(layout.titleRect.bottom(), 20);
    EXPECT_EQ(layout.titleRect.top(), 3 - 2); // off = floor((20 - 14) / 2), then the y offset
}

TEST(LibraryCells, ImagesTakeTheRowHeightLessFourOrTheirOwnAndSitCentred) {
    CVNImageAndTextCell cell;
    cell.title = QStringLiteral("T");
    cell.image = QImage(64, 64, QImage::Format_ARGB32);
    const auto big = cell.titleRectAndImageRectForBounds(QRectF(0, 0, 200, 24), 14);
    EXPECT_EQ(big.imageRect, QRectF(3, 2, 20, 20));
    EXPECT_EQ(big.titleRect.left(), 27);
    cell.image = QImage(10, 10, QImage::Format_ARGB32);
    const auto small = cell.titleRectAndImageRectForBounds(QRectF(0, 0, 200, 24), 14);
    EXPECT_EQ(small.imageRect, QRectF(3, 7, 10, 10));
}

TEST(LibraryCells, FittedImagesKeepTheirAspect) {
    EXPECT_EQ(CVNImageAndTextCell::aspectFitImageFrameFromImage(QSizeF(200, 100), QRectF(0, 0, 16, 16)),
              QRectF(0, 4, 16, 8));
    EXPECT_EQ(CVNImageAndTextCell::aspectFitImageFrameFromImage(QSizeF(100, 200), QRectF(0, 0, 16, 16)),
              QRectF(4, 0, 8, 16));
}

TEST(LibraryCells, GroupCellsAndPlaylistIcons) {
    CVNImageAndTextCell cell;
    EXPECT_FALSE(cell.isGroupCell());
    cell.title = QStringLiteral("PLAYLISTS");
    EXPECT_TRUE(cell.isGroupCell());
    cell.image = QImage(4, 4, QImage::Format_ARGB32);
    EXPECT_FALSE(cell.isGroupCell());
    registerLibraryIcons();
    EXPECT_TRUE(CVNImageForCVNMediaPlaylist::imageForPlaylistType(CVNLibraryRules::kGroup).isNull());
    for (int type : {0, 1, 3, 4, 5, 6, 7, 8})
        EXPECT_FALSE(CVNImageForCVNMediaPlaylist::imageForPlaylistType(type).isNull()) << type;
    EXPECT_FALSE(CVNImageForCVNMediaPlaylist::transformedValue(nullptr).isNull()); // reads as a playlist
    EXPECT_FALSE(CVNImageForIMediaPlaylist::transformedValue(true).isNull());
}

TEST(LibraryCells, TheDeleteKeyGoesToTheListsOwnerWhenItTakesIt) {
    struct Owner : CVNMacTableViewKeyPressProtocol {
        bool takes = true;
        int asked = 0;
        bool cvnDeleteSelectionFromTableView(QAbstractItemView*) override {
            ++asked;
            return takes;
        }
    } owner;
    QStandardItemModel model(3, 1);
    CVNMacTableView table;
    table.setModel(&model);
    table.keyPressDelegate = &owner;
    table.setCurrentIndex(model.index(0, 0));
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_EQ(owner.asked, 1);
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(owner.asked, 1);
    EXPECT_EQ(table.currentIndex().row(), 1); // other keys do what the table does
    owner.takes = false;
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_EQ(owner.asked, 2);
}

// The rows a list's delegate asks for hold what it draws in them, in any font: a title whose text sits two points
// above the centre keeps its top inside the row (the first row of a list was clipped), and a subtitle starts under
// the title's text and ends inside the row (album rows overlapped their artist line).
TEST(LibraryCells, RowsHoldTheirTitleAndSubtitleWithoutOverlap) {
    QStandardItemModel model;
    auto* plain = new QStandardItem(QStringLiteral("MUSIC LIBRARY"));
    auto* album = new QStandardItem(QStringLiteral("Kind of Blue"));
    album->setData(QStringLiteral("Miles Ahead Quintet"), CVNImageAndTextDelegate::kSubtitleRole);
    model.appendRow(plain);
    model.appendRow(album);
    CVNImageAndTextDelegate delegate;
    for (const int pixels : {9, 12, 16, 22}) {
        QStyleOptionViewItem option;
        option.font.setPixelSize(pixels);
        option.fontMetrics = QFontMetrics(option.font);
        const double textHeight = QFontMetricsF(option.font).height();
        for (QStandardItem* item : {plain, album}) {
            const QModelIndex index = model.indexFromItem(item);
            const QRectF row(QPointF(0, 0), QSizeF(delegate.sizeHint(option, index)));
            CVNImageAndTextCell cell;
            cell.title = item->text();
            cell.subtitle = index.data(CVNImageAndTextDelegate::kSubtitleRole).toString();
            const auto layout = cell.titleRectAndImageRectForBounds(row, textHeight);
            EXPECT_GE(layout.titleRect.top(), row.top()) << pixels << " px, " << item->text().toStdString();
            if (cell.subtitle.isEmpty())
                continue;
            const QRectF sub = CVNImageAndTextDelegate::subtitleRect(row, layout.titleRect, option.font);
            EXPECT_GE(sub.top(), layout.titleRect.top() + textHeight) << pixels << " px";
            EXPECT_LE(sub.bottom(), row.bottom()) << pixels << " px";
        }
    }
}

// On the selection's colour a one-colour icon (a playlist's blue note) takes the selected text's colour, keeping
// its shape; artwork and many-coloured icons keep theirs.
TEST(LibraryCells, OneColourIconsTakeTheSelectedTextColour) {
    QImage note(16, 16, QImage::Format_ARGB32);
    note.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 6; x < 10; ++x)
            note.setPixelColor(x, y, QColor(30, 110, 220));
    const QImage white =
        CVNImageAndTextDelegate::imageForSelectedRow(note, Qt::white).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(white.pixelColor(7, 7), QColor(Qt::white));
    EXPECT_EQ(white.pixelColor(1, 1).alpha(), 0) << "the shape stays";
    QImage art = note;
    for (int y = 4; y < 12; ++y)
        art.setPixelColor(3, y, QColor(240, 200, 20));
    EXPECT_EQ(CVNImageAndTextDelegate::imageForSelectedRow(art, Qt::white).convertToFormat(QImage::Format_ARGB32),
              art.convertToFormat(QImage::Format_ARGB32));
}

// The add-songs panel's choice: the rows selected in its list, files and folders together, or the names typed into
// its name field over them; the link box shows and sets the setting the import reads.
#include "app/AddToVelloraOpenPanel.h"

#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct AddSongsPanelTest : ::testing::Test {
    QTemporaryDir dir;
    MacAddToVelloraOpenPanelAccessoryViewController accessory;
    std::unique_ptr<AddToVelloraOpenPanel> panel;

    void SetUp() override {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Practice Set")));
        for (const char* name : {"One.wav", "Two.wav"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        panel = std::make_unique<AddToVelloraOpenPanel>(nullptr, QStringLiteral("Add"), accessory.view());
        panel->setDirectory(dir.path());
        panel->show();
        ASSERT_TRUE(vtest::runMainLoopUntil([&] { return model() && rowOf(QStringLiteral("Two.wav")).isValid(); }));
    }
    void TearDown() override {
        panel.reset();
        platform::UserDefaults::standard().removeObject(QStringLiteral("linkToAddToVelloraSongs"));
    }
    QAbstractItemView* list() const { return panel->findChild<QAbstractItemView*>(QStringLiteral("listView")); }
    QFileSystemModel* model() const { return panel->findChild<QFileSystemModel*>(); }
    QModelIndex rowOf(const QString& name) const {
        const QModelIndex index = model()->index(dir.filePath(name));
        return index.isValid() && list() ? list()->model()->index(index.row(), 0, list()->rootIndex()) : QModelIndex();
    }
    void select(const QStringList& names) {
        list()->selectionModel()->clearSelection();
        for (const QString& name : names)
            list()->selectionModel()->select(rowOf(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        vtest::runMainLoopFor(std::chrono::milliseconds(0));
    }
    QStringList chosen() const {
        QStringList names;
        for (const QUrl& url : panel->chosenUrls())
            names.append(QDir(dir.path()).relativeFilePath(url.toLocalFile()));
        names.sort();
        return names;
    }
};

} // namespace

TEST_F(AddSongsPanelTest, TheSelectionFilesAndFoldersOrTheTypedNamesAreChosen) {
    ASSERT_TRUE(list());
    const struct {
        QStringList selected;
        QString typed; // empty: the field as the selection left it
        QStringList expected;
    } rows[] = {
        {{QStringLiteral("Practice Set")}, {}, {QStringLiteral("Practice Set")}},
        {{QStringLiteral("One.wav"), QStringLiteral("Practice Set")},
         {},
         {QStringLiteral("One.wav"), QStringLiteral("Practice Set")}},
        {{QStringLiteral("One.wav"), QStringLiteral("Two.wav")},
         {},
         {QStringLiteral("One.wav"), QStringLiteral("Two.wav")}},
        // A name typed over the selection is meant instead of it, a folder's path too.
        {{QStringLiteral("One.wav")}, QStringLiteral("Two.wav"), {QStringLiteral("Two.wav")}},
        {{}, dir.filePath(QStringLiteral("Practice Set")), {QStringLiteral("Practice Set")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selected.join(QLatin1Char(',')).toStdString() + " / " + row.typed.toStdString());
        select(row.selected);
        if (!row.typed.isEmpty())
            panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(row.typed);
        panel->setResult(0);
        panel->accept();
        EXPECT_EQ(panel->result(), int(QDialog::Accepted));
        EXPECT_EQ(chosen(), row.expected);
        panel->show();
    }
}

TEST_F(AddSongsPanelTest, TheLinkBoxShowsAndSetsTheSetting) {
    auto& defaults = platform::UserDefaults::standard();
    QCheckBox* box = accessory.linkCheckBox();
    ASSERT_TRUE(box && box->isVisibleTo(panel.get()));
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("linkToAddToVelloraSongs")));
    // The next panel lends the same box, showing the setting as it is now.
    panel.reset();
    defaults.setObject(false, QStringLiteral("linkToAddToVelloraSongs"));
    AddToVelloraOpenPanel next(nullptr, QStringLiteral("Add"), accessory.view());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->window(), &next);
}

// The window's controller may go while a panel is open (a quit): the panel then closes without its accessory.
TEST_F(AddSongsPanelTest, APanelOutlivingItsAccessoryClosesCleanly) {
    auto lender = std::make_unique<MacAddToVelloraOpenPanelAccessoryViewController>();
    auto open = std::make_unique<AddToVelloraOpenPanel>(nullptr, QStringLiteral("Add"), lender->view());
    open->show();
    lender.reset();
    EXPECT_EQ(open->findChild<QCheckBox*>(), nullptr);
    open.reset();
}

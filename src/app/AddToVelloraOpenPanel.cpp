/*
 * Offers a checkbox bound to a stored setting, and a file dialog that shows it and turns a mix of
 * selected and typed files and folders into URLs. The controller builds the checkbox's view on
 * first request; a panel borrows that view in its constructor and gives it back, unparented, in
 * its destructor. On confirmation accept() weighs the list's selection against the name field and
 * stores the winner for chosenUrls().
 */
#include "app/AddToVelloraOpenPanel.h"

#include "app/AppShellPanes.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
const QString kLinkSetting = QStringLiteral("linkToAddToVelloraSongs");
}

// May run while a panel still shows the view: Qt removes a destroyed child from its parent and the
// panel's QPointer turns null, so the panel's destructor then has nothing to hand back.
MacAddToVelloraOpenPanelAccessoryViewController::~MacAddToVelloraOpenPanelAccessoryViewController() {
    delete m_view;
}

QWidget* MacAddToVelloraOpenPanelAccessoryViewController::view() {
    if (m_view)
        return m_view;
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("MacAddToVelloraOpenPanelAccessoryViewController"));
    auto* column = new QVBoxLayout(m_view);
    column->setContentsMargins(0, 4, 0, 0);
    m_link = new QCheckBox(
        QCoreApplication::translate("MacAddToVelloraOpenPanelAccessoryViewController",
                                    "Play the songs where they are (do not copy them into the Vellora library)"),
        m_view);
    m_link->setObjectName(QStringLiteral("linkToAddToVelloraSongsCheckBox"));
    m_link->setAccessibleName(m_link->text());
    m_link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logPositionWhenShown(m_link);
    column->addWidget(m_link);
    // The box shows the setting each time a panel opens, and a click changes it at once.
    m_link->setChecked(platform::UserDefaults::standard().boolForKey(kLinkSetting));
    // Connected after the initial setChecked, so loading the stored value neither writes it back
    // nor logs it.
    QObject::connect(m_link, &QCheckBox::toggled, m_link, [](bool on) {
        platform::UserDefaults::standard().setObject(on, kLinkSetting);
        CVNLog(on ? QStringLiteral("Songs added through the panel play where they are")
                  : QStringLiteral("Songs added through the panel are copied into the library"));
    });
    return m_view;
}

AddToVelloraOpenPanel::AddToVelloraOpenPanel(QWidget* parent, const QString& title, QWidget* accessory)
    : QFileDialog(parent, title), m_accessory(accessory) {
    setObjectName(QStringLiteral("addToVelloraOpenPanel"));
    // The desktop's own panel cannot choose files and folders together, nor hold the accessory.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    // These views, and the grid layout below, can be found because the option above makes Qt build
    // its own widget dialog.
    for (auto* view : findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()); grid && accessory) {
        if (auto* box = accessory->findChild<QCheckBox*>()) {
            // The box may come from an earlier panel; without the blocker, refreshing it would
            // fire toggled, which writes the setting and logs a change.
            const QSignalBlocker quiet(box);
            box->setChecked(platform::UserDefaults::standard().boolForKey(kLinkSetting));
            CVNLog(QStringLiteral("The open panel offers to play songs where they are: %1")
                       .arg(box->isChecked() ? QStringLiteral("on") : QStringLiteral("off")));
        }
        // rowCount() is one past the last row, so in a grid of 4 rows and 3 columns the accessory
        // gets the new row 4 across all 3 columns. Adding it also makes this panel its parent.
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        accessory->show();
    }
}

AddToVelloraOpenPanel::~AddToVelloraOpenPanel() {
    // The accessory belongs to its controller, not to this panel.
    if (m_accessory && m_accessory->parent() == this) {
        // Without the hand-back, Qt would delete the view along with the panel's other children
        // and leave the controller with a dangling pointer.
        m_accessory->hide();
        m_accessory->setParent(nullptr);
    }
}

QStringList AddToVelloraOpenPanel::selectedPaths() const {
    QStringList paths;
    const auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!list || !list->selectionModel())
        return paths;
    // selectedRows gives one index per row, not one per cell.
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}

QStringList AddToVelloraOpenPanel::typedPaths() const {
    QStringList paths;
    const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString text = edit ? edit->text().trimmed() : QString();
    if (text.isEmpty())
        return paths;
    // One name, or several in quotes as the panel writes a selection.
    QStringList names;
    // "a.mp3" "b.mp3" in quotes gives two names; an unquoted my song.mp3 stays one name, spaces
    // included.
    if (text.startsWith(QLatin1Char('"'))) {
        static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
        for (auto it = quoted.globalMatch(text); it.hasNext();)
            names.append(it.next().captured(1));
    } else {
        names.append(text);
    }
    const QDir here = directory();
    for (const QString& name : names) {
        const QString expanded = name.startsWith(QLatin1Char('~')) ? QDir::homePath() + name.mid(1) : name;
        // A relative name is resolved against the folder on display, while an absolute one ignores
        // it. Names that match nothing on disk are dropped.
        const QFileInfo info(here, expanded);
        if (info.exists() && !paths.contains(info.absoluteFilePath()))
            paths.append(info.absoluteFilePath());
    }
    return paths;
}

void AddToVelloraOpenPanel::accept() {
    const QStringList selected = selectedPaths();
    const QStringList typed = typedPaths();
    // The name field lists the selection's files (never its folders): when it still does, the whole selection is
    // meant; a name typed over it is meant instead.
    QStringList selectedFiles;
    for (const QString& path : selected)
        if (!QFileInfo(path).isDir())
            selectedFiles.append(path);
    QStringList chosen;
    // Sorted copies are compared because the list and the name field may give the same files in
    // different order.
    const auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    // With folder Live and a.mp3 selected, the field holds a.mp3, which equals the selected files,
    // so both are chosen. If b.mp3 is typed over it, the lists differ and b.mp3 alone is chosen.
    if (!typed.isEmpty() && sorted(typed) != sorted(selectedFiles))
        chosen = typed;
    else
        chosen = selected.isEmpty() ? typed : selected;
    if (chosen.isEmpty()) {
        // Nothing resolved to an existing path, so the stock dialog deals with the input.
        QFileDialog::accept();
        return;
    }
    m_chosen.clear();
    for (const QString& path : chosen)
        m_chosen.append(QUrl::fromLocalFile(path));
    // Goes past QFileDialog::accept(), which would open a chosen folder instead of returning it.
    QDialog::accept();
}

/*
 * Turns partners and lessons into menu items, each made of a row widget and a submenu of commands.
 * A partner's submenu asks the partner for its lessons and, when they arrive, gets one nested
 * lesson item for each. Commands reach the application through the handlers in the shared
 * MacLessonMenuCommands, so those for lessons must be in place before the lesson items are built.
 * Callbacks hold the data weakly and do nothing once it is gone, while the item and its row own a
 * strong reference.
 */
#include "online/MacLessonMenuViewControllers.h"

#include "platform/foundation/LocalizedString.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

namespace {
QString localized(const QString& text) {
    return platform::localizedString(text);
}

// The row's image: what is cached now, then each fresh image the download brings.
template <typename Data, typename View>
void showImageOf(const std::shared_ptr<Data>& data, View* view, void (View::*setImage)(const QImage&)) {
    (view->*setImage)(data->image());
    // The download may finish after the menu was rebuilt, so the callback keeps neither the row
    // nor the data alive and checks both before it touches them.
    QPointer<View> guarded(view);
    std::weak_ptr<Data> weak = data;
    data->imageWithCompletionBlock([guarded, weak, setImage](const QImage& image, const platform::Error* error) {
        auto me = weak.lock();
        // On an error or a null image the row keeps the picture it already shows.
        if (!guarded || !me || error || image.isNull())
            return;
        (guarded.data()->*setImage)(image);
    });
}

QWidgetAction* itemWithView(const QString& title, QWidget* view, bool isFirst, QObject* parent) {
    auto* item = new QWidgetAction(parent);
    item->setText(title);
    item->setEnabled(true);
    // The widget action takes ownership of the row, which is why the callers create their views
    // without a parent.
    item->setDefaultWidget(view);
    // The separator belongs above a row, so the first row of a menu hides it. Other kinds of
    // widget pass through unchanged.
    if (auto* row = dynamic_cast<MacLessonMenuItemView*>(view))
        row->topHorizontalLine()->setVisible(!isFirst);
    return item;
}

QAction* command(QMenu* menu, const QString& objectName, const QString& title, const QString& toolTip,
                 std::function<void()> run) {
    QAction* action = menu->addAction(title);
    action->setObjectName(objectName);
    if (!toolTip.isEmpty())
        action->setToolTip(toolTip);
    // The lambda drops the checked flag that triggered sends, since run takes no arguments. With
    // the action as context, the connection ends when the action is destroyed.
    QObject::connect(action, &QAction::triggered, action, [run] { run(); });
    return action;
}
} // namespace

MacLessonMenuCommands& MacLessonMenuCommands::shared() {
    // The handlers start out empty, and calling an empty std::function throws, so the code that
    // runs them tests them first.
    static MacLessonMenuCommands commands;
    return commands;
}

// ----- partner row

MacLessonPartnerMenuView::MacLessonPartnerMenuView(QWidget* parent) : MacLessonMenuItemView(parent) {
    setObjectName(QStringLiteral("macLessonPartnerMenuView"));
    m_nameTextField = addTextField(QStringLiteral("nameTextField"), localized(QStringLiteral("Partner")), true);
    m_aboutTextField = addTextField(QStringLiteral("aboutTextField"), localized(QStringLiteral("About")), false);
}

void MacLessonPartnerMenuView::setPartnerData(const PartnerData::Ptr& partner) {
    // The comparison is by pointer, not by content: another object with the same name and text
    // still configures the row again.
    if (partner == m_partnerData)
        return;
    m_partnerData = partner;
    configureViewForPartnerData();
}

void MacLessonPartnerMenuView::configureViewForPartnerData() {
    // Setting a null partner leaves the previous image and texts on the row.
    if (!m_partnerData)
        return;
    // setImage is protected in the base class, so its address has to be taken through this derived
    // class. The pointer still has the base class's type, hence the explicit template arguments.
    showImageOf<PartnerData, MacLessonMenuItemView>(m_partnerData, this, &MacLessonPartnerMenuView::setImage);
    m_nameTextField->setText(m_partnerData->name);
    m_aboutTextField->setText(m_partnerData->about);
    setAccessibleName(m_partnerData->name);
}

// ----- lesson row

MacLessonAvailableMenuView::MacLessonAvailableMenuView(QWidget* parent) : MacLessonMenuItemView(parent) {
    setObjectName(QStringLiteral("macLessonAvailableMenuView"));
    m_song = addTextField(QStringLiteral("songTextField"), localized(QStringLiteral("Song")), true);
    m_artist = addTextField(QStringLiteral("artistTextField"), localized(QStringLiteral("Artist")), false);
    m_album = addTextField(QStringLiteral("albumTextField"), localized(QStringLiteral("Album")), false);
    m_album->hide(); // the album is not shown
    m_instrument = addTextField(QStringLiteral("instrumentTextField"), localized(QStringLiteral("Instrument")), false);
    m_description = addTextField(QStringLiteral("lessonDescriptionTextField"),
                                 localized(QStringLiteral("Lesson description")), false);
}

void MacLessonAvailableMenuView::setPartnerLessonData(const PartnerLessonData::Ptr& lesson) {
    if (lesson == m_lesson)
        return;
    m_lesson = lesson;
    configureViewForPartnerLessonData();
}

void MacLessonAvailableMenuView::configureViewForPartnerLessonData() {
    // As in the partner row, a null lesson leaves what is already shown.
    if (!m_lesson)
        return;
    showImageOf<PartnerLessonData, MacLessonMenuItemView>(m_lesson, this, &MacLessonAvailableMenuView::setImage);
    m_song->setText(m_lesson->song);
    m_artist->setText(m_lesson->artistName);
    m_instrument->setText(m_lesson->instrument);
    m_description->setText(m_lesson->lessonDescription);
    m_album->setText(QString());
    setAccessibleName(m_lesson->song);
}

// ----- items

QAction* MacLessonAvailableMenuViewController::menuItemFromViewControllerForPartnerLessonData(
    const PartnerLessonData::Ptr& lesson, bool isFirstMenuItem, QObject* parent) {
    auto* view = new MacLessonAvailableMenuView();
    QWidgetAction* item = itemWithView(lesson->song, view, isFirstMenuItem, parent);
    // The item's data holds the shared pointer, which keeps the lesson alive for the weak
    // references below. It also marks the item as a lesson when the partner's submenu looks for
    // existing ones.
    item->setData(QVariant::fromValue(lesson));
    view->setPartnerLessonData(lesson);
    // The submenu has no parent, because a QMenu needs a widget as parent and the one given here
    // is a plain QObject. Its lifetime is tied to the item through the destroyed signal instead.
    auto* submenu = new QMenu();
    submenu->setObjectName(QStringLiteral("lessonSubmenu"));
    QObject::connect(item, &QObject::destroyed, submenu, &QObject::deleteLater);
    auto& commands = MacLessonMenuCommands::shared();
    std::weak_ptr<PartnerLessonData> weak = lesson;
    // Wraps a handler into a click action for this lesson. The handler is copied now, so replacing
    // it in the shared commands later does not reach items that already exist.
    auto run = [weak](const std::function<void(const PartnerLessonData::Ptr&)>& handler) {
        return [weak, handler] {
            if (auto l = weak.lock(); l && handler)
                handler(l);
        };
    };
    // A direct song URL wins over the store URL, so a lesson with both gets only the download
    // command, and one with neither gets no song command. The lesson's own downloadAction text,
    // when present, replaces the default title in either case.
    if (!lesson->songURL.isEmpty()) {
        command(submenu, QStringLiteral("downloadLessonSong"),
                lesson->downloadAction.isEmpty() ? localized(QStringLiteral("Download")) : lesson->downloadAction, {},
                run(commands.downloadLessonSong));
    } else if (!lesson->iTunesURL.isEmpty()) {
        command(submenu, QStringLiteral("downloadLessonSongFromiTunes"),
                lesson->downloadAction.isEmpty() ? localized(QStringLiteral("Purchase")) : lesson->downloadAction, {},
                run(commands.downloadLessonSongFromStore));
    }
    // The title is put together from two translations: the %@ in the localized "Goto %@" is
    // replaced by the localized word for lessons.
    if (!lesson->lessonURL.isEmpty())
        command(
            submenu, QStringLiteral("downloadLessonTakeLesson"),
            localized(QStringLiteral("Goto %@")).replace(QStringLiteral("%@"), localized(QStringLiteral("Lessons"))),
            localized(QStringLiteral("Opens in your web browser")), run(commands.takeLesson));
    if (!lesson->marksURL.isEmpty())
        command(submenu, QStringLiteral("downloadLessonMarks"), localized(QStringLiteral("Download Marks")),
                localized(QStringLiteral("Select to download marks for the lesson")),
                run(commands.downloadLessonMarks));
    item->setMenu(submenu);
    return item;
}

QAction* MacLessonPartnerMenuViewController::menuItemFromViewControllerForPartnerData(const PartnerData::Ptr& partner,
                                                                                      bool isFirstMenuItem,
                                                                                      QObject* parent) {
    auto* view = new MacLessonPartnerMenuView();
    QWidgetAction* item = itemWithView(partner->name, view, isFirstMenuItem, parent);
    item->setData(QVariant::fromValue(partner));
    view->setPartnerData(partner);
    auto* submenu = new QMenu();
    submenu->setObjectName(QStringLiteral("partnerSubmenu"));
    QObject::connect(item, &QObject::destroyed, submenu, &QObject::deleteLater);
    // The host doubles as the command's title, so a partner whose URL has no host gets no website
    // command.
    if (!partner->webPageURL.host().isEmpty()) {
        std::weak_ptr<PartnerData> weak = partner;
        command(submenu, QStringLiteral("downloadLessonGoToPartnerWebsite"),
                localized(QStringLiteral("Goto %@")).replace(QStringLiteral("%@"), partner->webPageURL.host()), {},
                [weak] {
                    // Unlike the lesson commands, the handler is looked up at the moment of the
                    // click, so one installed after this item was built is still found.
                    auto p = weak.lock();
                    if (p && MacLessonMenuCommands::shared().goToPartnerWebsite)
                        MacLessonMenuCommands::shared().goToPartnerWebsite(p);
                });
    }
    // The lessons may answer twice (cached, then refreshed): their items are added once.
    QPointer<QMenu> guarded(submenu);
    std::weak_ptr<PartnerData> weak = partner;
    // Both arguments are ignored: the lessons are read from the partner itself, so even an answer
    // with an error adds whatever the partner holds by then.
    auto addLessons = [guarded, weak](const QList<PartnerLessonData::Ptr>&, const platform::Error*) {
        auto p = weak.lock();
        if (!guarded || !p)
            return;
        // One item carrying a lesson means the list was added before. The website command carries
        // no such data and does not count, and an empty first answer adds nothing, so the next
        // answer can still fill the menu.
        for (QAction* existing : guarded->actions())
            if (existing->data().canConvert<PartnerLessonData::Ptr>() &&
                existing->data().value<PartnerLessonData::Ptr>())
                return;
        // Every lesson passes false for the first item, so even the top one shows its separator
        // line. The submenu is the parent of the new items, which therefore go away with it.
        for (const auto& lesson : p->lessonDataArray())
            guarded->addAction(MacLessonAvailableMenuViewController::menuItemFromViewControllerForPartnerLessonData(
                lesson, false, guarded.data()));
    };
    partner->partnerLessonDataArrayWithCompletionBlock(addLessons);
    item->setMenu(submenu);
    return item;
}

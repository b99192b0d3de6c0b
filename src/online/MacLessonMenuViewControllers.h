#pragma once

#include "online/MacLessonMenuItemView.h"
#include "online/PartnerData.h"

#include <QPointer>
#include <functional>

class QAction;
class QMenu;
class QWidgetAction;

// What the Lessons menu's commands do (the main window's controller puts its handlers in place).
struct MacLessonMenuCommands {
    std::function<void(const PartnerData::Ptr& partner)> goToPartnerWebsite;
    std::function<void(const PartnerLessonData::Ptr& lesson)> downloadLessonSong;
    std::function<void(const PartnerLessonData::Ptr& lesson)> downloadLessonSongFromStore;
    std::function<void(const PartnerLessonData::Ptr& lesson)> takeLesson;
    std::function<void(const PartnerLessonData::Ptr& lesson)> downloadLessonMarks;
    static MacLessonMenuCommands& shared();
};

// The row of one partner: image, name and one line about it.
class MacLessonPartnerMenuView : public MacLessonMenuItemView {
public:
    explicit MacLessonPartnerMenuView(QWidget* parent = nullptr);
    PartnerData::Ptr partnerData() const { return m_partnerData; }
    // A different partner configures the row; the same one changes nothing.
    void setPartnerData(const PartnerData::Ptr& partner);
    QLabel* nameTextField() const { return m_nameTextField; }
    QLabel* aboutTextField() const { return m_aboutTextField; }

private:
    void configureViewForPartnerData();
    PartnerData::Ptr m_partnerData;
    QPointer<QLabel> m_nameTextField;
    QPointer<QLabel> m_aboutTextField;
};

// The row of one lesson: image, song, artist, instrument and description.
class MacLessonAvailableMenuView : public MacLessonMenuItemView {
public:
    explicit MacLessonAvailableMenuView(QWidget* parent = nullptr);
    PartnerLessonData::Ptr partnerLessonData() const { return m_lesson; }
    void setPartnerLessonData(const PartnerLessonData::Ptr& lesson);
    QLabel* songTextField() const { return m_song; }
    QLabel* artistTextField() const { return m_artist; }
    QLabel* albumTextField() const { return m_album; }
    QLabel* instrumentTextField() const { return m_instrument; }
    QLabel* lessonDescriptionTextField() const { return m_description; }

private:
    void configureViewForPartnerLessonData();
    PartnerLessonData::Ptr m_lesson;
    QPointer<QLabel> m_song, m_artist, m_album, m_instrument, m_description;
};

namespace MacLessonPartnerMenuViewController {
// The partner's item: its row as the item's view and a submenu with the web page and one item per lesson.
QAction* menuItemFromViewControllerForPartnerData(const PartnerData::Ptr& partner, bool isFirstMenuItem,
                                                  QObject* parent);
} // namespace MacLessonPartnerMenuViewController

namespace MacLessonAvailableMenuViewController {
// The lesson's item: its row and a submenu of its commands.
QAction* menuItemFromViewControllerForPartnerLessonData(const PartnerLessonData::Ptr& lesson, bool isFirstMenuItem,
                                                        QObject* parent);
} // namespace MacLessonAvailableMenuViewController

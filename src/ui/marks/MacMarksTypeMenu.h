#pragma once

#include <QMenu>
#include <memory>

class CVNAudioMark;

// The pop-up with which the user turns a mark into a position mark or a skip mark. It checks the mark's current
// type each time it is about to show (a loop mark checks nothing) and writes the chosen type in the mark's
// context; the mark is held weakly.
class MacMarksTypeMenu : public QMenu {
    Q_OBJECT
public:
    explicit MacMarksTypeMenu(const QString& title = QString(), QWidget* parent = nullptr);

    std::shared_ptr<CVNAudioMark> audioMark() const { return m_audioMark.lock(); }
    void setAudioMark(const std::shared_ptr<CVNAudioMark>& mark) { m_audioMark = mark; }
    // Puts the check mark on the item of the mark's type.
    void update();
    void markTypeMenuItemSelected(QAction* item);

private:
    void setupMacMarksTypeMenu();

    std::weak_ptr<CVNAudioMark> m_audioMark;
};

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Tab goes through the main window's controls as a musician reads the window: region by region (the toolbar, the
// whole-song waveform, the song view and the side bar, the tempo and pitch pane, the transport bar), and inside
// each region group by group, row by row from the left. Panes come and go, so the order is made again whenever the
// focus moves inside the window. The containers that only hold controls get names in words for screen readers.
class MainWindowFocusOrder : public QObject {
public:
    // `regions` in the order Tab visits them; the object lives as long as the window.
    static MainWindowFocusOrder* install(QWidget* window, const QList<QWidget*>& regions);
    // The controls Tab reaches, in order, hidden ones included (tests read it).
    QList<QWidget*> chain() const;
    // Sets the window's tab order to chain().
    void apply();

private:
    MainWindowFocusOrder(QWidget* window, const QList<QWidget*>& regions);
    bool eventFilter(QObject* watched, QEvent* event) override;
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_regions;
};

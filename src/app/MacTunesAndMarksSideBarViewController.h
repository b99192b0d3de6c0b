#pragma once

#include "app/AppPanes.h"
#include "app/AppWindowControllers.h"

#include <QPointer>

// The strip beside the mode container with the up-next queue and the marks list side by side, each slid in or
// out on its own. It publishes the width the visible lists need and sets the width of the main window's holder
// it lives in. Main thread.
class MacTunesAndMarksSideBarViewController : public AppPaneViewController, public SideBarPanels {
    VELLORA_OBJECT(MacTunesAndMarksSideBarViewController)
public:
    // The holders' widths (fixed by the layout; the code only reads them).
    static constexpr double kUpNextWidth = 280;
    static constexpr double kMarksWidth = 259;
    static constexpr double kSlideDuration = 0.1;

    MacTunesAndMarksSideBarViewController();

    bool marksVisible() const { return m_marksVisible; }
    bool upNextVisible() const { return m_upNextVisible; }
    bool isSomethingVisible() const { return m_marksVisible || m_upNextVisible; }
    // The setters key-value coding uses: they slide with animation.
    void setMarksVisibleAnimated(bool visible) { setMarksVisible(visible, true); }
    void setUpNextVisibleAnimated(bool visible) { setUpNextVisible(visible, true); }
    void setMarksVisible(bool visible, bool animated);
    void setUpNextVisible(bool visible, bool animated);
    // The width the visible lists need, as the last layout pass found it.
    double requiredWidth() const { return m_requiredWidth; }
    void adjustViewsAnimated(bool animated);

    std::shared_ptr<MacAudioBaseViewController> marksTablePane();
    // The marks list as the commands reach it, once a later part has registered it.
    std::shared_ptr<MarksTableEditor> marksTableViewController() const override;
    std::shared_ptr<MacAudioBaseViewController> upNextQueueViewController();

    // The main window's holder of the side bar: the side bar sets its width.
    void setOuterWidthHolder(QWidget* holder) { m_outerHolder = holder; }
    QWidget* upNextContainerView() const { return m_upNextContainerView; }
    QWidget* marksContainerView() const { return m_marksContainerView; }
    double upNextLeading() const { return m_upNextLeading; }
    double marksLeading() const { return m_marksLeading; }

    QWidget* makeView() override;
    void viewDidLoad() override;

private:
    void setVisible(bool& member, bool visible, const QString& key, bool animated);
    void slide(bool& member, bool visible, const QString& key, bool animated,
               const std::shared_ptr<MacAudioBaseViewController>& list);
    void placeHolders();
    // Puts a list into its holder the first time it slides in.
    void placeList(const std::shared_ptr<MacAudioBaseViewController>& list);

    bool m_marksVisible = false;
    bool m_upNextVisible = false;
    double m_requiredWidth = 0;
    double m_upNextLeading = 0;
    double m_marksLeading = 0;
    QPointer<QWidget> m_outerHolder;
    QPointer<QWidget> m_upNextContainerView;
    QPointer<QWidget> m_marksContainerView;
    std::shared_ptr<MacAudioBaseViewController> m_marksTableViewController;
    std::shared_ptr<MacAudioBaseViewController> m_upNextQueueViewController;
};

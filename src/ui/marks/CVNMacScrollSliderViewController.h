#pragma once

#include <limits>

#include "model/CVNRange.h"
#include "platform/appkit/ViewController.h"
#include "ui/toolkit/CVNColoredNSView.h"
#include "ui/toolkit/CVNMacScrollViews.h"
#include "ui/toolkit/CVNMacUIView.h"
#include "ui/toolkit/CVNNSButton.h"
#include "utilities/CVNBindingManager.h"

#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>

// The optional bar or marker drawn over the strip at the value's place.
class CVNMacScrollSliderFillView : public CVNMacUIView {
    Q_OBJECT
public:
    enum FillMode { FillNone = 0, FillBar = 1, FillMarker = 2 };
    explicit CVNMacScrollSliderFillView(QWidget* parent = nullptr);
    int fillMode() const { return m_fillMode; }
    void setFillMode(int mode);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color);
    double fillSize() const { return m_fillSize; }
    void setFillSize(double size);
    double fillPosition() const { return m_fillPosition; }
    void setFillPosition(double position);
    // The rectangle mode 1 or 2 fills (empty for mode 0).
    QRectF fillRect() const;

protected:
    void drawRect(QPainter& painter, const QRectF& dirty) override;

private:
    int m_fillMode = FillNone;
    QColor m_fillColor;
    double m_fillSize = 2;
    double m_fillPosition = 0;
};

// The thin scroller under the strip: clear behind its knob in the overlay style, dark grey otherwise.
class CVNMacScrollSliderScroller : public CVNMacScroller {
    Q_OBJECT
public:
    explicit CVNMacScrollSliderScroller(QWidget* parent = nullptr);
    static bool isCompatibleWithOverlayScrollers() { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The wheel slider: one continuous value set by pushing a long patterned strip sideways (drag, wheel, trackpad or
// scroller), shown in a text in front of it, stepped by two buttons, reset to its default by a double click, with a
// presets menu. Bound ("value"), every gesture writes the model and the strip follows when the model's change comes
// back; unbound, it keeps the value itself. Main thread.
class CVNMacScrollSliderViewController : public appkit::ViewController,
                                         public CVNMacScrollSliderContentView::MouseReceiver {
public:
    using Ptr = std::shared_ptr<CVNMacScrollSliderViewController>;
    static Ptr make();
    CVNMacScrollSliderViewController();
    ~CVNMacScrollSliderViewController() override;

    double value() const { return m_value; }
    // Display path: shows the value; never writes the bound model.
    void setValue(double value);
    // User path: clamps and writes the bound model (or keeps the value when unbound).
    void doSetValue(double value);
    // The user moved the strip by `delta` points (to the right positive).
    void moveStripBy(double delta);
    CVNRange valueRange() const { return m_valueRange; }
    void setValueRange(const CVNRange& range);
    double rangeLength() const { return m_rangeLength; }
    double indentPrecision() const { return m_indentPrecision; }
    void setIndentPrecision(double precision);
    double valuePerPoint() const { return m_valuePerPoint; }
    double valueRounding() const { return m_valueRounding; }
    void setValueRounding(double rounding) { m_valueRounding = rounding; }
    double incrementValue() const { return m_incrementValue; }
    void setIncrementValue(double increment) { m_incrementValue = increment; }
    bool incrementValueButtonSnap() const { return m_incrementValueButtonSnap; }
    void setIncrementValueButtonSnap(bool snap) { m_incrementValueButtonSnap = snap; }
    double valueDefault() const { return m_valueDefault; }
    void setValueDefault(double value);
    bool valueDefaultIsSet() const { return m_valueDefaultIsSet; }
    double valueBeforeResetToDefault() const { return m_valueBeforeResetToDefault; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool enabled2() const { return m_enabled2; }
    void setEnabled2(bool enabled);
    bool enabledAll() const { return m_enabledAll; }
    void setNumberFormatted(std::function<QString(double)> block);
    QColor numberColor() const { return m_numberColor; }
    void setNumberColor(const QColor& color);
    QColor numberDefaultColor() const { return m_numberDefaultColor; }
    void setNumberDefaultColor(const QColor& color);
    QColor numberDisabledColor() const { return m_numberDisabledColor; }
    void setNumberDisabledColor(const QColor& color);
    QMenu* rightClickMenu() const { return m_rightClickMenu; }
    // The menu stays owned by whoever made it.
    void setRightClickMenu(QMenu* menu);
    int fillMode() const;
    void setFillMode(int mode);
    QColor fillColor() const;
    void setFillColor(const QColor& color);
    double fillSize() const;
    void setFillSize(double size);

    bool hasInitialized() const { return m_hasInitialized; }
    bool ignoreNextScrollRectUpdate() const { return m_ignoreNextScrollRectUpdate; }
    bool userIsSwipingDraggingWithMouse() const { return m_userIsSwipingDraggingWithMouse; }

    // "value", "valueRange", "valueDefault", "incrementValue", "enabled", "enabled2" and the three number colours.
    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {});
    bool unbind(const QString& binding);
    QVariantMap infoForBinding(const QString& binding) const;
    static QStringList exposedBindings();
    void setNilValueForKey(const QString& key);

    void incrementButtonPressed();
    void decrementButtonPressed();
    void setToolTipForScrollView(const QString& toolTip);
    QString toolTipForScrollView() const;

    // Mapping between strip positions (points of travel, 0 shows the maximum) and values.
    double xPositionToValue(double position, double delta) const;
    double valueToXPosition(double value) const;
    void updateDocumentWidth();
    void updateDisplayForValueChange();
    void updateTextLabelForValue(double value);
    // The strip's travel in points for the whole range.
    double travelLength() const;

    void mouseDown(QMouseEvent* event) override;
    void mouseDragged(QMouseEvent* event) override;
    void mouseUp(QMouseEvent* event) override;
    bool keyPressed(const QKeyEvent& event) override;
    double wheelValue() const override { return m_value; }
    double wheelMinimum() const override { return m_valueRange.min; }
    double wheelMaximum() const override { return m_valueRange.max; }
    double wheelStep() const override { return m_incrementValue; }
    QString wheelValueText() const override;
    void setWheelValue(double value) override;
    bool wheelEnabled() const override { return m_enabledAll; }
    // Page Up and Page Down move by this many steps.
    static constexpr int kStepsPerPage = 5;
    // One scroll event of the document view (public for tests: a wheel that sends no phases).
    void scrollWheelEvent(const CVNScrollWheelEvent& event);
    // The clip view's proposed visible rect (public for tests: the scroller dragged by the user).
    void newVisibleRect(const QRectF& rect);

    QWidget* contentView() const { return m_contentView; }
    CVNMacScrollSliderContentView* scrollingContentView() const { return m_scrollingContentView; }
    CVNMacScrollView* scrollView() const { return m_scrollView; }
    CVNMacScrollableView* documentView() const { return m_documentView; }
    CVNMacScrollSliderScroller* horizontalScroller() const { return m_horizontalScroller; }
    QLabel* valueTextField() const { return m_valueTextField; }
    CVNNSButton* incrementButton() const { return m_incrementButton; }
    CVNNSButton* decrementButton() const { return m_decrementButton; }
    CVNNSButton* leftButton() const { return m_decrementButton; }
    CVNNSButton* rightButton() const { return m_incrementButton; }
    QWidget* sliderFrontImageView() const { return m_sliderFrontImageView; }
    // The menu a right click on the strip opens now (none while disabled).
    QMenu* sliderFrontMenu() const { return m_sliderFrontMenu; }
    CVNMacScrollSliderFillView* fillView() const { return m_fillView; }
    // The colour the value text is drawn in now.
    QColor valueTextColor() const { return m_valueTextColor; }

    QWidget* makeView() override;
    void loadView() override;

    // Points of strip travel per notch of a wheel that reports only angles.
    static constexpr double kPointsPerWheelNotch = 15.0;

private:
    void applyBoundValue(const QString& binding, const QVariant& value);
    void enabledChanged();
    void scrollStripTo(double position);
    int visibleOrigin() const;

    double m_value = 0.5;
    CVNRange m_valueRange{0, 1};
    double m_rangeLength = 1;
    double m_indentPrecision = 0.1;
    double m_valuePerPoint = 0;
    double m_valueRounding = 0;
    double m_incrementValue = 0;
    bool m_incrementValueButtonSnap = false;
    double m_valueDefault = 0;
    bool m_valueDefaultIsSet = false;
    double m_valueBeforeResetToDefault = 0;
    bool m_enabled = true, m_enabled2 = true, m_enabledAll = true;
    std::function<QString(double)> m_numberFormatted;
    QColor m_numberColor, m_numberDefaultColor, m_numberDisabledColor, m_valueTextColor;
    QPointer<QMenu> m_rightClickMenu;
    QPointer<QMenu> m_sliderFrontMenu;
    bool m_hasInitialized = false;
    bool m_ignoreNextScrollRectUpdate = false;
    bool m_userIsSwipingDraggingWithMouse = false;
    bool m_doubleClick = false;
    double m_lastMouseX = 0;
    // Where the strip stands to the fraction of a point while the user moves it: every movement adds to it, so the
    // speed of the wheel does not depend on how many events the pointer sends. Taken again from the value whenever
    // something else has set it.
    double m_travelPosition = 0;
    double m_travelValue = std::numeric_limits<double>::quiet_NaN();
    CVNBindingManager::Ptr m_bindingManager;

    QPointer<CVNMacUIView> m_contentView;
    QPointer<CVNMacScrollSliderContentView> m_scrollingContentView;
    QPointer<CVNMacScrollView> m_scrollView;
    QPointer<CVNMacScrollableView> m_documentView;
    QPointer<CVNMacScrollSliderScroller> m_horizontalScroller;
    QPointer<QLabel> m_valueTextField;
    QPointer<CVNBlackDividerLineView> m_blackBackgroundView;
    QPointer<CVNNSButton> m_incrementButton, m_decrementButton;
    QPointer<QWidget> m_sliderFrontImageView;
    QPointer<CVNMacScrollSliderFillView> m_fillView;
};

/*
 * Declares a button whose look is held in a cell and whose behaviour comes from QAbstractButton.
 * Callers configure it through the setters here, which pass values on to the cell, or reach the
 * cell itself through uiButtonCell(). The cell is a member, so references to it are good for as
 * long as the button lives.
 */
#pragma once

#include "ui/toolkit/CVNNSButtonCell.h"

#include <QAbstractButton>
#include <QVariant>
#include <optional>

// A button that always draws through its CVNNSButtonCell. Image names resolve to application images
// (":/images/<name>.png"); insets and switches are numbers so that set-up by key can leave them unset.
class CVNNSButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CVNNSButton(QWidget* parent = nullptr);

    // Changes made through this reference do not repaint the button; call update() afterwards.
    // Insets set this way are overwritten by the next updateInsets(), and the default image colour
    // by the next paint unless setDefaultImageColor() was given a valid one.
    CVNNSButtonCell& uiButtonCell() { return m_cell; }
    const CVNNSButtonCell& uiButtonCell() const { return m_cell; }

    // The cell's state: -1 mixed, 0 off, 1 on; for a checkable button the same as its checked state.
    int state() const { return m_cell.state(); }
    // On a checkable button this also changes the checked flag, so toggled may be emitted during
    // the call.
    void setState(int state);

    void setDefaultBezelImageName(const QString& name);
    void setHighlightedBezelImageName(const QString& name);
    void setOnBezelImageName(const QString& name);
    void setMixedBezelImageName(const QString& name);
    void setHighlightedOnBezelImageName(const QString& name);
    void setHighlightedMixedBezelImageName(const QString& name);
    void setOnImageName(const QString& name);
    void setMixedImageName(const QString& name);
    void setHighlightedOnImageName(const QString& name);
    void setHighlightedMixedImageName(const QString& name);

    CVNBezelDrawFunction defaultBezelDrawFunction() const { return m_cell.defaultBezelDrawFunction(); }
    void setDefaultBezelDrawFunction(CVNBezelDrawFunction f);
    void setHighlightedBezelDrawFunction(CVNBezelDrawFunction f);
    void setOnBezelDrawFunction(CVNBezelDrawFunction f);
    void setMixedBezelDrawFunction(CVNBezelDrawFunction f);
    void setHighlightedOnBezelDrawFunction(CVNBezelDrawFunction f);
    void setHighlightedMixedBezelDrawFunction(CVNBezelDrawFunction f);
    // The pressed variants of the on and mixed image functions have no setter here; they are set
    // through uiButtonCell().
    void setDefaultImageDrawFunction(CVNImageDrawFunction f);
    void setOnImageDrawFunction(CVNImageDrawFunction f);
    void setMixedImageDrawFunction(CVNImageDrawFunction f);
    void setHighlightedImageDrawFunction(CVNImageDrawFunction f);
    void setDefaultImageColor(const QColor& color);
    void setEnabledImageColor(const QColor& color);
    void setImageSize(const QSizeF& size);

    // Returns the number as it was given, or nothing if unset; the cell holds it rounded to single
    // precision, with 0 for unset.
    std::optional<double> topInset() const { return m_topInset; }
    std::optional<double> bottomInset() const { return m_bottomInset; }
    std::optional<double> leftInset() const { return m_leftInset; }
    std::optional<double> rightInset() const { return m_rightInset; }
    void setTopInset(std::optional<double> inset);
    void setBottomInset(std::optional<double> inset);
    void setLeftInset(std::optional<double> inset);
    void setRightInset(std::optional<double> inset);
    // Sends all four insets to the cell again; the inset setters already call it.
    void updateInsets();

    void setEnableDrawingOfBezelOnState(std::optional<bool> flag);
    void setEnableDrawingOfBezelOnAsHighlighted(std::optional<bool> flag);
    void setDrawDisabledAsHighlighted(std::optional<bool> flag);
    void setUseCircularFocusRing(bool flag) { m_cell.setUseCircularFocusRing(flag); }
    void setFocusRingCornerRadius(double radius) { m_cell.setFocusRingCornerRadius(radius); }
    bool logFrameSizesDuringDrawing() const { return false; }
    void setLogFrameSizesDuringDrawing(bool) {}

    bool showDropMenuOnHover() const { return m_showDropMenuOnHover; }
    void setShowDropMenuOnHover(bool show);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setCellImage(void (CVNNSButtonCell::*setter)(const QImage&), const QString& name);
    CVNNSButtonCell m_cell;
    // Unset is kept apart from 0 for the getters, though both draw alike.
    std::optional<double> m_topInset, m_bottomInset, m_leftInset, m_rightInset;
    bool m_showDropMenuOnHover = false;
    // While false, each paint replaces the cell's default image colour with one from the palette.
    bool m_defaultImageColorSet = false;
};

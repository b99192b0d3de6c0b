/*
 * Wraps a Qt button around a drawing cell. Setters hand images, functions, colours and insets to
 * m_cell and ask for a repaint; paintEvent then copies the live Qt state (down, enabled, palette)
 * into the cell and draws bezel, image, title and focus ring in that order. The on state lives
 * twice, in QAbstractButton's checked flag and in the cell's state, and the toggled handler and
 * setState keep the two in step. Insets are held here as optionals and reach the cell as plain
 * numbers through updateInsets.
 */
#include "ui/toolkit/CVNNSButton.h"

#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNAccessibility.h"
#include "ui/toolkit/CVNDrawing.h"

#include <QEnterEvent>
#include <QPainter>

CVNNSButton::CVNNSButton(QWidget* parent) : QAbstractButton(parent) {
    CVNAccessibility::install();
    updateInsets();
    // One state: what a checkable button draws is what it reports as checked, whichever side changes it.
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        // Compares on with checked rather than the raw numbers, so a mixed cell that hears
        // toggled(false) stays mixed: -1 == 1 is false, which already matches. A cell at 0 that
        // hears toggled(true) goes to 1.
        if ((m_cell.state() == 1) != checked) {
            m_cell.setState(checked ? 1 : 0);
            update();
        }
    });
}

// A checkable button's checked state is its on state; a momentary one only draws the state its owner sets, so a
// click never turns it off behind its owner's back.
void CVNNSButton::setState(int state) {
    // Written before setChecked so that the toggled handler, and other slots that read state(),
    // already find the new value.
    m_cell.setState(state);
    if (isCheckable())
        setChecked(state == 1); // mixed reads as not checked; the toggle handler keeps the cell's -1 below
    // Written again because setChecked can run toggled slots, and one of them may have changed the
    // cell in between.
    m_cell.setState(state);
    update();
}

// The member pointer says which cell image to fill, so the named setters share one lookup. A null
// image counts as unset when the cell picks what to draw, and the next fallback takes its place.
void CVNNSButton::setCellImage(void (CVNNSButtonCell::*setter)(const QImage&), const QString& name) {
    // Registered images first (drawn at start-up), then the application's image files.
    (m_cell.*setter)(CVNImageEnhancements::imageNamed(name));
    update();
}

void CVNNSButton::setDefaultBezelImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setDefaultBezelImage, n);
}
void CVNNSButton::setHighlightedBezelImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setHighlightedBezelImage, n);
}
void CVNNSButton::setOnBezelImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setOnBezelImage, n);
}
void CVNNSButton::setMixedBezelImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setMixedBezelImage, n);
}
void CVNNSButton::setHighlightedOnBezelImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setHighlightedOnBezelImage, n);
}
void CVNNSButton::setHighlightedMixedBezelImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setHighlightedMixedBezelImage, n);
}
void CVNNSButton::setOnImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setOnImage, n);
}
void CVNNSButton::setMixedImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setMixedImage, n);
}
void CVNNSButton::setHighlightedOnImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setHighlightedOnImage, n);
}
void CVNNSButton::setHighlightedMixedImageName(const QString& n) {
    setCellImage(&CVNNSButtonCell::setHighlightedMixedImage, n);
}

#define CVN_FORWARD(setter, Type)                                                                                      \
    void CVNNSButton::setter(Type value) {                                                                             \
        m_cell.setter(value);                                                                                          \
        update();                                                                                                      \
    }
CVN_FORWARD(setDefaultBezelDrawFunction, CVNBezelDrawFunction)
CVN_FORWARD(setHighlightedBezelDrawFunction, CVNBezelDrawFunction)
CVN_FORWARD(setOnBezelDrawFunction, CVNBezelDrawFunction)
CVN_FORWARD(setMixedBezelDrawFunction, CVNBezelDrawFunction)
CVN_FORWARD(setHighlightedOnBezelDrawFunction, CVNBezelDrawFunction)
CVN_FORWARD(setHighlightedMixedBezelDrawFunction, CVNBezelDrawFunction)
CVN_FORWARD(setOnImageDrawFunction, CVNImageDrawFunction)
CVN_FORWARD(setMixedImageDrawFunction, CVNImageDrawFunction)
CVN_FORWARD(setHighlightedImageDrawFunction, CVNImageDrawFunction)
CVN_FORWARD(setEnabledImageColor, const QColor&)
CVN_FORWARD(setImageSize, const QSizeF&)
#undef CVN_FORWARD

// Painting always asks the cell, so no placeholder image is needed for the function to be called.
void CVNNSButton::setDefaultImageDrawFunction(CVNImageDrawFunction f) {
    m_cell.setDefaultImageDrawFunction(f);
    update();
}

void CVNNSButton::setTopInset(std::optional<double> inset) {
    m_topInset = inset;
    updateInsets();
}
void CVNNSButton::setBottomInset(std::optional<double> inset) {
    m_bottomInset = inset;
    updateInsets();
}
void CVNNSButton::setLeftInset(std::optional<double> inset) {
    m_leftInset = inset;
    updateInsets();
}
void CVNNSButton::setRightInset(std::optional<double> inset) {
    m_rightInset = inset;
    updateInsets();
}

void CVNNSButton::updateInsets() {
    // Single precision, as the numbers are kept.
    auto value = [](const std::optional<double>& v) { return double(float(v.value_or(0.0))); };
    // The cell's order is top, left, bottom, right, not the order in which the members are
    // declared here. All four sides are sent together, so a side that was reset goes back to 0
    // instead of keeping its old number.
    m_cell.setImageEdgeInsets({value(m_topInset), value(m_leftInset), value(m_bottomInset), value(m_rightInset)});
    update();
}

void CVNNSButton::setEnableDrawingOfBezelOnState(std::optional<bool> flag) {
    m_cell.setEnableDrawingOfBezelOnState(flag.value_or(false));
}
void CVNNSButton::setEnableDrawingOfBezelOnAsHighlighted(std::optional<bool> flag) {
    m_cell.setEnableDrawingOfBezelOnAsHighlighted(flag.value_or(false));
}
void CVNNSButton::setDrawDisabledAsHighlighted(std::optional<bool> flag) {
    m_cell.setDrawDisabledAsHighlighted(flag.value_or(false));
}

void CVNNSButton::setShowDropMenuOnHover(bool show) {
    m_showDropMenuOnHover = show;
    setAttribute(Qt::WA_Hover, show);
    // Switching off removes a triangle that is already showing; switching on shows none until the
    // next enterEvent.
    if (!show)
        m_cell.setShowDropMenuTriangle(false);
    update();
}

void CVNNSButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (m_showDropMenuOnHover && !m_cell.showDropMenuTriangle()) {
        m_cell.setShowDropMenuTriangle(true);
        update();
    }
}

void CVNNSButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    // Tests the triangle and not the hover switch, so a triangle turned on directly in the cell
    // also goes when the pointer leaves.
    if (m_cell.showDropMenuTriangle()) {
        m_cell.setShowDropMenuTriangle(false);
        update();
    }
}

QSize CVNNSButton::sizeHint() const {
    return QSize(36, 25);
}

void CVNNSButton::setDefaultImageColor(const QColor& color) {
    // An invalid colour clears the flag, which hands the choice back to the palette at the next
    // paint.
    m_defaultImageColorSet = color.isValid();
    m_cell.setDefaultImageColor(color);
    update();
}

void CVNNSButton::paintEvent(QPaintEvent*) {
    // Unless given one, the glyph takes the desktop's scheme: dark on a light window, light on a dark one.
    if (!m_defaultImageColorSet)
        m_cell.setDefaultImageColor(AppColors::glyphColor(palette()));
    // Copied at each paint, so a highlighted or enabled value set directly on the cell does not
    // last.
    m_cell.setHighlighted(isDown());
    m_cell.setEnabled(isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF frame = rect();
    m_cell.drawBezel(painter, frame);
    m_cell.drawImage(painter, frame, frame);
    if (!text().isEmpty())
        m_cell.drawTitle(painter, text(), frame, palette());
    if (hasFocus()) {
        painter.save();
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2.0));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the path, so moving the path in by 1 keeps the whole
        // stroke inside the widget: a 36 x 25 button gets a 34 x 23 path at (1, 1).
        painter.drawPath(m_cell.focusRingMask(frame.adjusted(1, 1, -1, -1)));
        painter.restore();
    }
}

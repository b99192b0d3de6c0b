#pragma once

#include <QColor>
#include <QLabel>
#include <optional>

// The text of the value tip, framed by a one-point outline.
class CVNToolTipTextField : public QLabel {
    Q_OBJECT
public:
    explicit CVNToolTipTextField(QWidget* parent = nullptr);

    QColor outlineColor() const { return m_outlineColor; }
    // None sets the default, a light grey.
    void setOutlineColor(const std::optional<QColor>& color);
    static QColor defaultOutlineColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_outlineColor;
};

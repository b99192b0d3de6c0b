#pragma once

#include "platform/foundation/Object.h"

#include <QColor>
#include <QWidget>
#include <functional>

// A plain view filled with one colour. The colour is observable through `backgroundColorChanged` callbacks, sent
// only for a real change.
class CVNColoredNSView : public QWidget {
    Q_OBJECT
public:
    explicit CVNColoredNSView(QWidget* parent = nullptr);
    // Clear while unset.
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor& color);

signals:
    void backgroundColorWillChange();
    void backgroundColorDidChange();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable QColor m_backgroundColor;
};

// A one-colour divider line in the toolbar line colour.
class CVNBlackDividerLineView : public CVNColoredNSView {
    Q_OBJECT
public:
    explicit CVNBlackDividerLineView(QWidget* parent = nullptr);

private:
    void setupCVNBlackDivierLineView();
};

// A box; its primary and secondary styles are filled with a rounded custom background beneath the box's drawing.
class CVNNSBox : public QWidget {
    Q_OBJECT
public:
    enum BoxType { Primary = 0, Secondary = 1, Separator = 2, Custom = 4 };
    explicit CVNNSBox(QWidget* parent = nullptr);
    BoxType boxType() const { return m_boxType; }
    void setBoxType(BoxType type);
    QColor customBackgroundColor() const { return m_customBackgroundColor; }
    void setCustomBackgroundColor(const QColor& color);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    // The rounded fill, when the type has one (null rectangle otherwise).
    QRectF customFillRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BoxType m_boxType = Primary;
    QColor m_customBackgroundColor;
    QString m_title;
};

#pragma once

#include <QLabel>

// A label that shows a changing value (a title, a time, a tempo) under a fixed caption, its accessible name. A screen
// reader reads what it shows, the caption describing it, and hears each change as it is drawn.
class CVNReadoutLabel : public QLabel {
    Q_OBJECT
public:
    explicit CVNReadoutLabel(const QString& caption, QWidget* parent = nullptr);

    QString caption() const { return accessibleName(); }
    // What it shows as words: the text without markup, or the caption while it shows nothing.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_announced;
};

#pragma once

#include "ui/toolkit/MacPreferencesBaseViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <memory>

class MacLyricsViewController;

// The lyrics pane's display settings, in a popover under its settings button: font size within the stored
// limits, the fixed-pitch font, alignment, text and background colours, following playback, and the command that
// reloads the lyrics from the song file. Each control writes its user default and the pane takes it at once.
// Main thread.
class MacLyricsPreferencesViewController : public MacPreferencesBaseViewController {
public:
    explicit MacLyricsPreferencesViewController(std::weak_ptr<MacLyricsViewController> pane);

    QWidget* makeView() override;
    void viewDidLoad() override;

    // Shows the popover next to the anchor, preferring the side below it; a second call while shown closes it.
    void showRelativeTo(QWidget* anchor);
    bool isShown() const;
    void close();

    QSpinBox* fontSizeField() const { return m_fontSize; }
    QCheckBox* monoSpaceFontButton() const { return m_monoSpace; }
    QComboBox* alignmentPopUp() const { return m_alignment; }
    QCheckBox* autoScrollButton() const { return m_autoScroll; }
    QToolButton* textColorWell() const { return m_textColor; }
    QToolButton* backgroundColorWell() const { return m_backgroundColor; }
    QPushButton* reloadButton() const { return m_reload; }

    // What the colour wells do once a colour is picked (the colour dialog calls it; tests too).
    void setTextColor(const QColor& color);
    void setBackgroundColor(const QColor& color);

private:
    void readDefaults();
    void write(const QString& key, const QVariant& value);
    void pickColor(const QString& key);

    std::weak_ptr<MacLyricsViewController> m_pane;
    QPointer<QSpinBox> m_fontSize;
    QPointer<QCheckBox> m_monoSpace, m_autoScroll;
    QPointer<QComboBox> m_alignment;
    QPointer<QToolButton> m_textColor, m_backgroundColor;
    QPointer<QPushButton> m_reload;
};

/*
 * Shows a popup of controls that edit the lyrics display settings kept in the user defaults.
 * Values flow in through readDefaults, on load and before the popup is shown, and flow out through
 * write, which stores one key and then has the lyrics pane reread its settings. Colours take a
 * longer way: a click closes the popup and opens a colour dialog, whose result comes back through
 * setTextColor or setBackgroundColor. The pane is held weakly, so the settings still work and are
 * stored when it is gone.
 */
#include "app/MacLyricsPreferencesViewController.h"

#include "app/MacLyricsViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/toolkit/AppColors.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MacLyricsPreferencesViewController", text);
}

// An invalid colour leaves the well as it was. The colour is written with its alpha first, so
// half-transparent red becomes #80ff0000.
void paintWell(QToolButton* well, const QColor& color) {
    if (!well || !color.isValid())
        return;
    well->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid palette(mid); }")
                            .arg(color.name(QColor::HexArgb)));
}
} // namespace

MacLyricsPreferencesViewController::MacLyricsPreferencesViewController(std::weak_ptr<MacLyricsViewController> pane)
    : m_pane(std::move(pane)) {}

QWidget* MacLyricsPreferencesViewController::makeView() {
    // Qt::Popup makes this a top-level window that Qt closes on a click outside it.
    auto* view = new QFrame(nullptr, Qt::Popup);
    view->setObjectName(QStringLiteral("MacLyricsPreferencesViewController"));
    view->setAccessibleName(tr("Lyrics Settings"));
    view->setFrameShape(QFrame::StyledPanel);
    // A click on the settings button while the popover shows only closes it, instead of closing and reopening it.
    view->setAttribute(Qt::WA_NoMouseReplay);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 12, 14, 12);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    column->addLayout(form);

    m_fontSize = new QSpinBox(view);
    m_fontSize->setObjectName(QStringLiteral("lyricFontSizeField"));
    m_fontSize->setAccessibleName(tr("Font size"));
    m_fontSize->setSuffix(tr(" pt"));
    // valueChanged then waits until typing is finished. Otherwise typing 100 would first store and
    // apply 10 on the way.
    m_fontSize->setKeyboardTracking(false);
    form->addRow(tr("Font size:"), m_fontSize);

    m_monoSpace = new QCheckBox(tr("Fixed-pitch font"), view);
    m_monoSpace->setObjectName(QStringLiteral("lyricUseMonoSpaceFontButton"));
    m_monoSpace->setAccessibleName(m_monoSpace->text());
    form->addRow(m_monoSpace);

    m_alignment = new QComboBox(view);
    m_alignment->setObjectName(QStringLiteral("lyricsTextAlignmentPopUp"));
    m_alignment->setAccessibleName(tr("Alignment"));
    // The item data, not the row index, is what gets stored. The numbers must match the order of
    // the alignment table in MacLyricsViewController::setLyricsTextAlignment: 0 left, 1 centre, 2
    // right.
    m_alignment->addItem(tr("Left"), 0);
    m_alignment->addItem(tr("Centre"), 1);
    m_alignment->addItem(tr("Right"), 2);
    form->addRow(tr("Alignment:"), m_alignment);

    // Creates a colour button, stores it in the given member and adds its form row; the colour
    // itself is painted later by readDefaults.
    const auto well = [&](QPointer<QToolButton>& slot, const char* name, const QString& title) {
        slot = new QToolButton(view);
        slot->setObjectName(QString::fromLatin1(name));
        slot->setAccessibleName(title);
        slot->setToolTip(title);
        slot->setFixedSize(44, 22);
        form->addRow(title + QLatin1Char(':'), slot);
    };
    well(m_textColor, "lyricTextColorWell", tr("Text colour"));
    well(m_backgroundColor, "lyricBackgroundColorWell", tr("Background colour"));

    m_autoScroll = new QCheckBox(tr("Scroll with playback"), view);
    m_autoScroll->setObjectName(QStringLiteral("autoScrollLyricsButton"));
    m_autoScroll->setAccessibleName(m_autoScroll->text());
    form->addRow(m_autoScroll);

    m_reload = new QPushButton(tr("Reload Lyrics from Song"), view);
    m_reload->setObjectName(QStringLiteral("reloadLyricsFromSongButton"));
    m_reload->setAccessibleName(m_reload->text());
    column->addWidget(m_reload);

    // The view is the context object of these connections, so they end when it is destroyed.
    QObject::connect(m_fontSize, &QSpinBox::valueChanged, view,
                     [this](int size) { write(LyricsDefaultsKeys::fontSize, size); });
    QObject::connect(m_monoSpace, &QCheckBox::toggled, view,
                     [this](bool on) { write(LyricsDefaultsKeys::useMonoSpaceFont, on); });
    // activated is emitted for a user's choice but not for setCurrentIndex, which is why
    // readDefaults needs no signal blocker for this control.
    QObject::connect(m_alignment, &QComboBox::activated, view, [this](int index) {
        write(LyricsDefaultsKeys::textAlignment, m_alignment->itemData(index).toInt());
    });
    QObject::connect(m_autoScroll, &QCheckBox::toggled, view,
                     [this](bool on) { write(LyricsDefaultsKeys::autoScroll, on); });
    QObject::connect(m_textColor, &QToolButton::clicked, view, [this] { pickColor(LyricsDefaultsKeys::textColor); });
    QObject::connect(m_backgroundColor, &QToolButton::clicked, view,
                     [this] { pickColor(LyricsDefaultsKeys::backgroundColor); });
    QObject::connect(m_reload, &QPushButton::clicked, view, [this] {
        // Hides the popup before the pane asks its question, so the two are not on screen
        // together.
        close();
        if (auto pane = m_pane.lock())
            pane->reloadLyricsFromSongButtonPressed();
    });
    return view;
}

void MacLyricsPreferencesViewController::viewDidLoad() {
    setTitle(tr("Lyrics Settings"));
    readDefaults();
}

// Copies the stored settings into the controls. The signal blockers keep this from running the
// change handlers, which would write the values straight back and restyle the pane once per
// control.
void MacLyricsPreferencesViewController::readDefaults() {
    auto& defaults = platform::UserDefaults::standard();
    const int low = int(defaults.integerForKey(LyricsDefaultsKeys::minFontSize));
    const int high = int(defaults.integerForKey(LyricsDefaultsKeys::maxFontSize));
    {
        const QSignalBlocker quiet(m_fontSize);
        // The range must be set before the value, since a spin box cuts its value to the current
        // range: a stored 100 would become 99 under Qt's default range of 0 to 99. Taking the
        // minimum and maximum keeps the range valid even if the two stored limits are swapped.
        m_fontSize->setRange(std::min(low, high), std::max(low, high));
        m_fontSize->setValue(int(defaults.integerForKey(LyricsDefaultsKeys::fontSize)));
    }
    {
        const QSignalBlocker quiet(m_monoSpace);
        m_monoSpace->setChecked(defaults.boolForKey(LyricsDefaultsKeys::useMonoSpaceFont));
    }
    {
        const QSignalBlocker quiet(m_autoScroll);
        m_autoScroll->setChecked(defaults.boolForKey(LyricsDefaultsKeys::autoScroll));
    }
    // An alignment that is not in the list gives index -1, which leaves the box with no selection.
    m_alignment->setCurrentIndex(m_alignment->findData(int(defaults.integerForKey(LyricsDefaultsKeys::textAlignment))));
    paintWell(m_textColor, ColorSupport::cvnColorForKey(LyricsDefaultsKeys::textColor));
    paintWell(m_backgroundColor, ColorSupport::cvnColorForKey(LyricsDefaultsKeys::backgroundColor));
}

// The value must be stored before the pane is told, because applyDefaults takes no arguments and
// reads everything from the defaults.
void MacLyricsPreferencesViewController::write(const QString& key, const QVariant& value) {
    platform::UserDefaults::standard().setObject(value, key);
    if (auto pane = m_pane.lock())
        pane->applyDefaults();
}

void MacLyricsPreferencesViewController::setTextColor(const QColor& color) {
    if (!color.isValid())
        return;
    paintWell(m_textColor, color);
    write(LyricsDefaultsKeys::textColor, ColorSupport::archivedColor(color));
}

void MacLyricsPreferencesViewController::setBackgroundColor(const QColor& color) {
    if (!color.isValid())
        return;
    paintWell(m_backgroundColor, color);
    write(LyricsDefaultsKeys::backgroundColor, ColorSupport::archivedColor(color));
}

void MacLyricsPreferencesViewController::pickColor(const QString& key) {
    // The popover closes as the dialog takes the focus; the dialog is not modal, so playback and the pane go on.
    auto pane = m_pane.lock();
    // Taken from the pane's window, not from the popup, which is about to be hidden. Without a
    // loaded pane the dialog has no parent.
    QWidget* parent = pane && pane->viewIfLoaded() ? pane->viewIfLoaded()->window() : nullptr;
    close();
    auto* dialog = new QColorDialog(ColorSupport::cvnColorForKey(key), parent);
    dialog->setObjectName(QStringLiteral("lyricsColorDialog"));
    // The dialog is created anew for each pick and deletes itself when closed, so no pointer to it
    // is kept.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool text = key == LyricsDefaultsKeys::textColor;
    // The dialog can outlive this controller, so the handler holds it weakly and drops the colour
    // if it is gone. colorSelected comes only when the dialog is accepted, so cancelling changes
    // nothing.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    QObject::connect(dialog, &QColorDialog::colorSelected, dialog, [weak, text](const QColor& color) {
        auto self = std::static_pointer_cast<MacLyricsPreferencesViewController>(weak.lock());
        if (!self)
            return;
        if (text)
            self->setTextColor(color);
        else
            self->setBackgroundColor(color);
    });
    dialog->open();
}

void MacLyricsPreferencesViewController::showRelativeTo(QWidget* anchor) {
    QWidget* popover = view();
    if (popover->isVisible()) {
        close();
        return;
    }
    readDefaults(); // the defaults may have changed since it last showed
    // The size must be settled before placing, as the position below is worked out from the
    // popup's width and height.
    popover->adjustSize();
    // Lines up the right edges, two pixels below the anchor: with a 30 pixel anchor and a 260
    // pixel popup, x starts 230 pixels left of the anchor.
    QPoint at =
        anchor ? anchor->mapToGlobal(QPoint(anchor->width() - popover->width(), anchor->height() + 2)) : QPoint();
    if (QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        if (anchor && at.y() + popover->height() > room.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - popover->height() - 2); // no room below: above
        // Keeps the popup within the screen's width. The inner maximum matters when the popup is
        // wider than the screen: std::clamp needs its upper bound to be no less than its lower
        // one, and the popup then starts at the left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popover->width())));
    }
    popover->move(at);
    popover->show();
}

// A popup whose view has not been loaded counts as not shown.
bool MacLyricsPreferencesViewController::isShown() const {
    QWidget* popover = viewIfLoaded();
    return popover && popover->isVisible();
}

void MacLyricsPreferencesViewController::close() {
    if (QWidget* popover = viewIfLoaded())
        popover->hide();
}

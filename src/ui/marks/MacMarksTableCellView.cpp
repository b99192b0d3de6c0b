/*
 * Shows one row of the marks list and keeps its controls in step with the bound row object. The
 * constructor builds the child widgets once; setObjectValue then drops the previous row's
 * observations and bindings and has bindRow attach the new row, so one view can serve many rows in
 * turn. Changes in the row or the playback controller arrive as observation callbacks that adjust
 * formatter ranges, texts and visibility, and layoutContents places the children by hand from the
 * current width. The focus hooks swap the label field for a combo box and enlarge the note field,
 * mostly through deferred calls. Which row's note is being edited is held by the list delegate, so
 * both the height and the focus code ask it.
 */
#include "ui/marks/MacMarksTableCellView.h"

#include "model/CVNAudioMark.h"
#include "model/CVNAudioMarkLabel.h"
#include "model/CVNConfigData.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackController.h"
#include "store/CVNMediaController.h"
#include "ui/marks/CVNAudioMarkProxy.h"
#include "ui/marks/CVNFormattedTextField.h"
#include "ui/marks/CVNNameValue.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/marks/MacMarksControlBindings.h"
#include "ui/marks/MacMarksTypeMenu.h"
#include "ui/toolkit/CVNColoredNSView.h"
#include "ui/toolkit/CVNDrawing.h"
#include "ui/toolkit/CVNNSButton.h"
#include "ui/toolkit/CVNPaneServices.h"
#include "utilities/CVNKVOManager.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNWidgetEnhancements.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

using platform::ObjectPtr;
namespace B = MacMarksControlBindings;

namespace {

// The initial option delivers the current value on registration, so a newly bound row sets up its
// controls through the same callback that handles later changes.
constexpr uint64_t kInitialAndNew = platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew;

QString loc(const char* key) {
    return platform::localizedString(QString::fromLatin1(key));
}

// Sorts the two ends, because the callers' values can come in either order. With no controller the
// duration counts as 0, so a mark at 12.5 gives {0, 12.5} instead of a range whose minimum exceeds
// its maximum.
CVNRange ordered(double a, double b) {
    return {std::min(a, b), std::max(a, b)};
}

// Queues the work on the main queue, so it runs after the current event handler has returned. The
// view may be gone by then, which is why callers capture a QPointer and test it first.
void later(std::function<void()> f) {
    platform::DispatchQueue::main()->async(std::move(f));
}

// The holder of the view's observations (observations need a shared observer).
class CellObserver : public platform::Object {};

} // namespace

void MacMarksTableCellView::installMarkTypeIcons() {
    // Every constructed cell calls this; the exchange sets the flag before any drawing, so later
    // calls return at once.
    static bool done = false;
    if (std::exchange(done, true))
        return;
    // A flag on a staff for each type, in the colours the waveform gives the marks; the Morphcue row gets a ramp.
    auto flag = [](const QColor& colour, int kind) {
        // 36 pixels at a ratio of 2 make an 18 by 18 drawing area, and the coordinates below are
        // in those units. The ratio has to be set before the painter opens on the image.
        QImage image(QSize(36, 36), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2.0);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour.darker(130), 1.2));
        p.setBrush(colour);
        // The ramp is a complete icon by itself, so this branch returns before the staff and flag
        // are drawn.
        if (kind == 3) { // Morphcue: a rising ramp
            QPainterPath ramp;
            ramp.moveTo(2, 15);
            ramp.lineTo(16, 3);
            ramp.lineTo(16, 15);
            ramp.closeSubpath();
            p.drawPath(ramp);
            return image;
        }
        p.drawLine(QPointF(4, 2), QPointF(4, 16));
        QPainterPath shape;
        shape.moveTo(4.5, 2.5);
        shape.lineTo(15, 2.5);
        shape.lineTo(12, 6.5);
        shape.lineTo(15, 10.5);
        shape.lineTo(4.5, 10.5);
        shape.closeSubpath();
        p.drawPath(shape);
        p.setPen(QPen(Qt::white, 1.4));
        // Qt counts arc angles in sixteenths of a degree: the arc starts at 30 degrees and sweeps
        // 300, leaving a 60 degree gap that faces right.
        if (kind == 1) // loop: a bracket inside the flag
            p.drawArc(QRectF(6.5, 4, 5, 5), 30 * 16, 300 * 16);
        else if (kind == 2) // skip: an arrow inside the flag
            p.drawLine(QPointF(6.5, 6.5), QPointF(11, 6.5));
        return image;
    };
    using CVNImageEnhancements::registerImage;
    registerImage(QStringLiteral("icon_marks_position"), flag(QColor(0xe0, 0x9a, 0x2e), 0));
    registerImage(QStringLiteral("icon_marks_loop"), flag(QColor(0x4a, 0x9e, 0xe8), 1));
    registerImage(QStringLiteral("icon_marks_skip"), flag(QColor(0xd0, 0x4a, 0x3c), 2));
    registerImage(QStringLiteral("icon_marks_morphcue"), flag(QColor(0x8a, 0x5c, 0xc8), 3));
}

MacMarksTableCellView::MacMarksTableCellView(QWidget* parent)
    : QWidget(parent), m_kvoManager(CVNKVOManager::kvoManager()), m_observer(std::make_shared<CellObserver>()) {
    installMarkTypeIcons();
    setObjectName(QStringLiteral("MacMarksTableCellView"));
    // A click on the row's own surface gives the view the keyboard focus, which lets keyPressEvent
    // see the space key.
    setFocusPolicy(Qt::ClickFocus);
    m_contentView = new CVNColoredNSView(this);
    m_contentView->setObjectName(QStringLiteral("contentView"));
    m_contentView->setBackgroundColor(Qt::transparent);
    m_markTypeButton = new CVNNSButton(this);
    m_markTypeButton->setObjectName(QStringLiteral("markTypeButton"));
    m_markTypeButton->setAccessibleName(loc("Mark Type"));
    m_labelTextField = new MacMarksTextField(this);
    m_labelTextField->setObjectName(QStringLiteral("labelTextField"));
    m_labelTextField->setAccessibleName(loc("Label"));
    m_labelTextField->setFrame(false);
    m_labelComboBox = new MacMarksComboBox(this);
    m_labelComboBox->setObjectName(QStringLiteral("labelComboBox"));
    m_labelComboBox->setAccessibleName(loc("Label"));
    // Its parts are read while the cell may never show (the list hidden in the side bar): named here, not on show.
    m_labelComboBox->lineEdit()->setAccessibleName(loc("Label"));
    m_labelComboBox->view()->setAccessibleName(loc("Label Choices"));
    // Text typed by the user is not added to the list, so the choices stay the presets that
    // setHideLabelComboBox loads.
    m_labelComboBox->setInsertPolicy(QComboBox::NoInsert);
    m_labelComboBox->hide();
    m_shortLabelTextField = new MacMarksTextField(this);
    m_shortLabelTextField->setObjectName(QStringLiteral("shortLabelTextField"));
    m_shortLabelTextField->setAccessibleName(loc("Short Label"));
    m_shortLabelTextField->setAlignment(Qt::AlignCenter);
    m_shortLabelTextField->setFrame(false);
    // The two formatters carry different limits: the mark time runs from 0 to the loop end or the
    // media duration, the loop time from the mark time to the duration. Only the checking is
    // switched on here; the limits come from the observers in bindRow and
    // setAudioPlaybackController.
    m_markTimeFormatter = CVNTimeIntervalFormatter::marksAndPlayback();
    m_loopTimeFormatter = CVNTimeIntervalFormatter::marksAndPlayback();
    m_markTimeFormatter->setRangeCheck(true);
    m_loopTimeFormatter->setRangeCheck(true);
    m_markTimeTextField = new CVNFormattedTextField(this);
    m_markTimeTextField->setObjectName(QStringLiteral("markTimeTextField"));
    m_markTimeTextField->setAccessibleName(loc("Mark Time"));
    m_markTimeTextField->setFormatter(m_markTimeFormatter);
    m_markTimeTextField->setFrame(false);
    m_markTimeTextField->setAlignment(Qt::AlignRight);
    m_loopTimeTextField = new CVNFormattedTextField(this);
    m_loopTimeTextField->setObjectName(QStringLiteral("loopTimeTextField"));
    m_loopTimeTextField->setAccessibleName(loc("Loop End Time"));
    m_loopTimeTextField->setFormatter(m_loopTimeFormatter);
    m_loopTimeTextField->setFrame(false);
    m_loopTimeTextField->setAlignment(Qt::AlignRight);
    m_upNext = new QLabel(loc("Up Next"), this);
    m_upNext->setObjectName(QStringLiteral("upNextLabel"));
    m_upNext->hide();
    m_notesTextField = new MacMarksTextField(this);
    m_notesTextField->setObjectName(QStringLiteral("notesTextField"));
    m_notesTextField->setAccessibleName(loc("Note"));
    m_notesTextField->setFrame(false);
    m_notesTextField->setFont(miniSystemFont());
    for (int i = 0; i < int(m_cells.size()); ++i) {
        m_cells[size_t(i)] = new QLabel(this);
        m_cells[size_t(i)]->setObjectName(QStringLiteral("morphcue%1").arg(i));
        m_cells[size_t(i)]->setFont(miniSystemFont());
    }
    QFont small = m_labelTextField->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_shortLabelTextField, m_markTimeTextField, m_loopTimeTextField, m_upNext})
        w->setFont(small);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_labelTextField, m_notesTextField, m_labelComboBox, m_shortLabelTextField})
        w->installEventFilter(this);
    // Waking: the controls ask this view before they change focus.
    m_labelTextField->setFirstResponderDelegate(this);
    m_labelComboBox->setFirstResponderDelegate(this);
    m_notesTextField->setFirstResponderDelegate(this);
    m_shortLabelTextField->setFirstResponderDelegate(this);
    connect(m_markTypeButton, &QAbstractButton::clicked, this, [this] { audioMarkTypeButtonPressed(); });
    // textActivated reports choices made by the user, not changes made by code, so refilling the
    // list or binding a row does not overwrite the short label and colour.
    connect(m_labelComboBox, &QComboBox::textActivated, this,
            [this](const QString& text) { comboBoxSelectionDidChange(text); });
    // The cast gives null when the service is absent or of another type, and the setter then
    // leaves the view without a controller.
    setAudioPlaybackController(
        std::dynamic_pointer_cast<AudioPlaybackController>(CVNPaneServices::shared().audioPlaybackController()));
    setupVariableConstraintsAnimated(false);
}

MacMarksTableCellView::~MacMarksTableCellView() {
    // A callback that is already queued can still run after this; it finds its QPointer null and
    // does nothing.
    m_kvoManager->removeAllKvos();
}

QFont MacMarksTableCellView::miniSystemFont() {
    // Computed on first use and then kept, so a later change of the application font does not
    // reach it. A 12 point font gives 9; an 8 point font would give 6 and is raised to 7.
    if (!m_miniSystemFont) {
        QFont font = QApplication::font();
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.75));
        m_miniSystemFont = font;
    }
    return *m_miniSystemFont;
}

void MacMarksTableCellView::setAudioPlaybackController(const std::shared_ptr<AudioPlaybackController>& controller) {
    // Observations are removed by object, so this has to happen before m_controller is replaced.
    // The weak reference may already have expired, in which case there is no object to look them
    // up by.
    if (const auto old = m_controller.lock())
        m_kvoManager->removeAllKvosForObject(old.get());
    m_controller = controller;
    if (!controller)
        return;
    QPointer<MacMarksTableCellView> self(this);
    // The duration replaces only the upper limit of the loop time; the lower limit stays as the
    // row's time observer left it.
    m_kvoManager->addKvoWithObject(
        controller, m_observer, QStringLiteral("mediaItemDuration"), kInitialAndNew,
        CVNKeyValueObserverBlockMethodMainAsync, nullptr,
        [self](const ObjectPtr&, const QString&, const ObjectPtr& object, const platform::KeyValueChange&) {
            const auto c = std::dynamic_pointer_cast<AudioPlaybackController>(object);
            if (self && c)
                self->m_loopTimeFormatter->setRange({self->m_loopTimeFormatter->range().min, c->mediaItemDuration()});
        });
    // No initial callback is requested, because binding a row lays the view out anyway. Later
    // switches must lay out again, since the summary cells of mark rows show only while this is
    // on.
    m_kvoManager->addKvoWithObject(
        controller, m_observer, QStringLiteral("morphcue"), 0, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
        [self](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange&) {
            if (self)
                self->layoutContents();
        });
}

// ----- binding a row

void MacMarksTableCellView::setObjectValue(const std::shared_ptr<CVNAudioMarkProxy>& row) {
    // This test needs the old row, so it must run before m_row changes.
    if (m_tableViewDelegate && m_row && m_tableViewDelegate->noteEditingMarkProxy() == m_row) {
        // A reused view gives up the note editing of its previous row.
        MacMarksTableViewProtocol* list = m_tableViewDelegate;
        QPointer<MacMarksTableCellView> self(this);
        later([self, list] {
            if (self)
                list->setNoteEditingMarkProxy(nullptr);
        });
    }
    // The old row's ties are cut while m_row still points to it. Deleting the scope object ends
    // the text bindings made under it; for the first row the pointer is null and the delete does
    // nothing.
    if (m_row)
        m_kvoManager->removeAllKvosForObject(m_row.get());
    m_markTimeTextField->unbind(QStringLiteral("value"));
    m_loopTimeTextField->unbind(QStringLiteral("value"));
    delete m_rowScope;
    m_row = row;
    if (m_row)
        bindRow();
    // A combo box left open for the previous row is closed here. The calls from here on read the
    // new m_row, and they also run for a null row, so that a view without a row is reset too.
    setHideLabelComboBox(true);
    setupPlaceholders();
    setupVariableConstraintsAnimated(false);
}

void MacMarksTableCellView::bindRow() {
    const QPointer<MacMarksTableCellView> self(this);
    // The callbacks hold the row weakly, so an observation does not keep alive the very object it
    // watches.
    const std::weak_ptr<CVNAudioMarkProxy> weakRow = m_row;
    // Registers one callback for all the given keys and passes it the new value. The view is
    // tested here, so the callbacks below use self without a test of their own. Those registered
    // with options 0 must not rely on the value they are passed.
    auto observe = [&](const QStringList& keys, uint64_t options, std::function<void(const QVariant&)> f) {
        m_kvoManager->addKvoWithObject(
            m_row, m_observer, keys, options, CVNKeyValueObserverBlockMethodMainAsync, nullptr,
            [self, f](const ObjectPtr&, const QString&, const ObjectPtr&, const platform::KeyValueChange& change) {
                if (self)
                    f(change.newValue);
            });
    };
    // Both the number of summary lines and the note text alter the height of the row, so the list
    // is told as well as this view. No initial call is needed, since setObjectValue finishes with
    // a layout.
    observe({QStringLiteral("morphcueRows"), QStringLiteral("textNote")}, 0, [self, weakRow](const QVariant&) {
        if (self->m_tableViewDelegate)
            if (const auto row = weakRow.lock())
                self->m_tableViewDelegate->tableViewRowHeightChangeForAudioMarkProxy(row);
        self->setupVariableConstraintsAnimated(false);
    });
    observe({QStringLiteral("loopTime")}, kInitialAndNew, [self, weakRow](const QVariant&) {
        const auto row = weakRow.lock();
        if (!row)
            return;
        const auto c = self->controller();
        // A mark may not lie beyond its loop end or, for other types, beyond the media. A loop
        // ending at 42 gives {0, 42}; a position mark in media of length 180 gives {0, 180}.
        const double x =
            row->audioMarkType() == CVNAudioMarkTypeLoop ? row->loopTime() : (c ? c->mediaItemDuration() : 0);
        self->m_markTimeFormatter->setRange(ordered(x, 0));
    });
    observe({QStringLiteral("time")}, kInitialAndNew, [self, weakRow](const QVariant&) {
        const auto row = weakRow.lock();
        const auto c = self->controller();
        // The loop end may not come before the mark: a mark at 30 in media of length 180 gives
        // {30, 180}.
        if (row)
            self->m_loopTimeFormatter->setRange(ordered(c ? c->mediaItemDuration() : 0, row->time()));
    });
    observe({QStringLiteral("hasSecondarySelection")}, kInitialAndNew, [self](const QVariant& v) {
        // A missing value counts as not selected, which also clears the tint left by a previous
        // row.
        const bool on = !platform::isNilOrNull(v) && v.toBool();
        self->m_contentView->setBackgroundColor(on ? QColor::fromRgbF(0.7f, 0.7f, 0.7f, 1.0f)
                                                   : QColor(Qt::transparent));
    });
    observe({QStringLiteral("audioMarkType")}, kInitialAndNew, [self, weakRow](const QVariant& v) {
        const auto row = weakRow.lock();
        if (!row)
            return;
        const int type = platform::isNilOrNull(v) ? 0 : v.toInt();
        self->m_markTypeButton->setToolTip(row->valueForKey(QStringLiteral("toolTip")).toString());
        self->m_markTypeButton->setDefaultBezelImageName(row->valueForKey(QStringLiteral("imageName")).toString());
        // audioMarkTypeButtonPressed reads this flag too, so it decides both the hover behaviour
        // and whether a click opens the type menu. A type outside both lists leaves the flag as it
        // was.
        if (type == 0 || type == CVNAudioMarkTypeLoop || type == 4)
            self->m_markTypeButton->setShowDropMenuOnHover(false);
        else if (type == CVNAudioMarkTypePosition || type == CVNAudioMarkTypeSkip)
            self->m_markTypeButton->setShowDropMenuOnHover(true);
        self->m_loopTimeTextField->setVisible(type == CVNAudioMarkTypeLoop);
        // The placeholders name the type ("Position Mark") and number the mark: a new type gives new ones.
        self->setupPlaceholders();
        self->layoutContents();
    });
    // Only changes matter here, because setObjectValue sets the placeholders itself after binding.
    observe({QStringLiteral("shortLabel")}, platform::KeyValueObservingOptionNew,
            [self](const QVariant&) { self->setupPlaceholders(); });
    observe({QStringLiteral("isUpNext")}, kInitialAndNew,
            [self](const QVariant& v) { self->m_upNext->setVisible(!platform::isNilOrNull(v) && v.toBool()); });
    // The row fills its summary cells in place as the mark's changes change; the summary text and the count of
    // lines change with them, so the cells are read again whenever either does.
    observe({QStringLiteral("morphcue0"), QStringLiteral("morphcue1"), QStringLiteral("morphcue2"),
             QStringLiteral("morphcue3"), QStringLiteral("morphcue4"), QStringLiteral("morphcue5"),
             QStringLiteral("morphcueChanges"), QStringLiteral("morphcueRows")},
            kInitialAndNew, [self, weakRow](const QVariant&) {
                const auto row = weakRow.lock();
                for (int i = 0; i < int(self->m_cells.size()); ++i) {
                    // A cell without a name gets an empty text, so a reused label does not keep
                    // the previous row's summary. A name "A" with the value 3 shows as "A 3".
                    const auto cell = row ? row->morphcueNameValue(i) : nullptr;
                    const QString text = cell && !cell->name().isEmpty()
                                             ? cell->name() + QLatin1Char(' ') + cell->value().toString()
                                             : QString();
                    self->m_cells[size_t(i)]->setText(text);
                }
            });

    // What the interface file binds: the controls to the row's keys.
    m_rowScope = new QObject(this);
    // The label field and the combo box are bound to the same key, so swapping one for the other
    // shows the same label.
    B::bindText(m_kvoManager, m_observer, m_rowScope, m_labelTextField, m_row, QStringLiteral("label"));
    B::bindText(m_kvoManager, m_observer, m_rowScope, m_labelComboBox, m_row, QStringLiteral("label"));
    B::bindText(m_kvoManager, m_observer, m_rowScope, m_shortLabelTextField, m_row, QStringLiteral("shortLabel"));
    B::bindText(m_kvoManager, m_observer, m_rowScope, m_notesTextField, m_row, QStringLiteral("textNote"));
    m_markTimeTextField->bind(QStringLiteral("value"), m_row, QStringLiteral("time"));
    m_loopTimeTextField->bind(QStringLiteral("value"), m_row, QStringLiteral("loopTime"));
    // A row without a mark holds the initial values: its label can be read but not edited, and the
    // short label, mark time and note are hidden. The loop time field is left out of the hiding
    // because the type observer controls it.
    const bool editable = m_row->audioMark() != nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{m_labelTextField, m_shortLabelTextField, m_notesTextField,
                                                      m_markTimeTextField, m_loopTimeTextField})
        w->setEnabled(editable);
    m_shortLabelTextField->setVisible(editable);
    m_markTimeTextField->setVisible(editable);
    m_notesTextField->setVisible(editable);
}

// ----- layout

void MacMarksTableCellView::setupVariableConstraintsAnimated(bool animated) {
    // layoutContents adds this to 36, so the summary starts at x = 5 for the row without a mark
    // and at 39 for the others, including a view with no row.
    m_morphcueLeading = m_row && !m_row->audioMark() ? -31.0 : 3.0;
    // The height comes first, because layoutContents uses it to size the note field.
    setupNotesFieldHeightAnimated(animated);
    layoutContents();
}

void MacMarksTableCellView::setupNotesFieldHeightAnimated(bool) {
    double height;
    // While this row's note is being edited the field has a fixed height. Otherwise it follows the
    // text wrapped to the view's width in the small font, plus 2, or takes the small empty height.
    // The argument has no effect: the change is immediate.
    if (m_tableViewDelegate && m_row && m_tableViewDelegate->noteEditingMarkProxy() == m_row) {
        height = kNoteEditingFieldHeight;
    } else {
        const QString text = m_notesTextField->text();
        height = text.isEmpty()
                     ? kEmptyNoteFieldHeight
                     : CVNWidget::sizeWithBoundingSize(text, QSizeF(width() - 33, 600), miniSystemFont()).height() + 2;
    }
    // Layout runs only when the height really changes, so callers that need a layout in any case
    // call layoutContents themselves.
    if (height != m_notesFieldHeight) {
        m_notesFieldHeight = height;
        layoutContents();
    }
}

void MacMarksTableCellView::layoutContents() {
    const int w = width();
    m_contentView->setGeometry(rect());
    m_markTypeButton->setGeometry(6, 6, 20, 20);
    const int timeWidth = 74, shortWidth = 30;
    const int labelX = 30, labelWidth = std::max(40, w - labelX - shortWidth - timeWidth - 10);
    const bool markRow = m_row && m_row->audioMark();
    // The row without a mark shows no short label or times, so its label may run almost to the
    // right edge.
    m_labelTextField->setGeometry(labelX, 5, markRow ? labelWidth : w - labelX - 6, 20);
    m_labelComboBox->setGeometry(labelX - 2, 3, labelWidth + 4, 24);
    m_shortLabelTextField->setGeometry(labelX + labelWidth + 2, 6, shortWidth, 18);
    m_markTimeTextField->setGeometry(w - timeWidth - 6, 6, timeWidth, 18);
    m_loopTimeTextField->setGeometry(w - timeWidth - 6, 24, timeWidth, 16);
    m_upNext->setGeometry(labelX, 26, 80, 14);
    // The summary: three columns of two lines, shifted left for the initial-values row, which has no icon room.
    // The summary shows while Morphcue is in effect, as the list measures the row.
    const auto c = controller();
    // The row without a mark shows its summary whether or not Morphcue is on. With 0 lines every
    // cell is hidden and the note moves up.
    const int rows = m_row && (!m_row->audioMark() || (c && c->morphcue())) ? int(m_row->morphcueRows()) : 0;
    // Mark rows leave space for a second line above the summary: the loop time (24 + 16) and the
    // "Up Next" label (26 + 14) both end at 40.
    const int summaryTop = markRow ? 40 : 24;
    const int summaryX = 36 + int(m_morphcueLeading);
    const int columnWidth = std::max(30, (w - summaryX - 4) / 3);
    for (int i = 0; i < int(m_cells.size()); ++i) {
        const int columnIndex = i / 2, line = i % 2;
        m_cells[size_t(i)]->setGeometry(summaryX + columnIndex * columnWidth, summaryTop + line * 11, columnWidth - 6,
                                        11);
        // With one line only the even-numbered cells show, which are the top cells of the three
        // columns.
        m_cells[size_t(i)]->setVisible(line < rows);
    }
    // In a mark row two summary lines put the note at 40 + 22 + 4 = 66; without a summary it sits
    // at 40.
    const int notesTop = summaryTop + (rows > 0 ? 11 * rows + 4 : 0);
    m_notesTextField->setGeometry(labelX, notesTop, std::max(40, w - labelX - 6), int(m_notesFieldHeight));
}

void MacMarksTableCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width wraps the note differently, so the height is measured again. The explicit layout
    // after it is still needed, since the measurement lays out only when the height changed.
    setupNotesFieldHeightAnimated(false);
    layoutContents();
}

void MacMarksTableCellView::setHideLabelComboBox(bool hide) {
    m_hideLabelComboBox = hide;
    // Exactly one of the two label controls is left visible, and the field is the resting state.
    m_labelComboBox->setVisible(!hide);
    m_labelTextField->setVisible(hide);
    if (!hide && m_tableViewDelegate) {
        // Clearing the list would lose the text being edited, so it is saved and put back. The
        // blocker holds back the combo box's own signals while its items are replaced.
        const QString current = m_labelComboBox->currentText();
        const QSignalBlocker block(m_labelComboBox);
        m_labelComboBox->clear();
        m_labelComboBox->addItems(m_tableViewDelegate->presetLabels());
        m_labelComboBox->setCurrentText(current);
    }
}

// ----- placeholders

void MacMarksTableCellView::setupPlaceholders() {
    QString label, shortLabel;
    // The block writes to local strings by reference, which works because the call waits for it to
    // finish. Without a mark both stay empty, and that clears the placeholders of a previous row.
    if (const auto mark = m_row ? m_row->audioMark() : nullptr)
        cvnPerformBlockAndWait(mark, [&] {
            label = mark->audioMarkLabelForLabel(QString());
            shortLabel = mark->audioMarkShortLabelForLabel(QString());
        });
    m_labelComboBox->lineEdit()->setPlaceholderText(label);
    m_notesTextField->setPlaceholderText(loc("Note"));
    m_labelTextField->setPlaceholderText(label);
    m_shortLabelTextField->setPlaceholderText(shortLabel);
}

// ----- focus

bool MacMarksTableCellView::eventFilter(QObject* watched, QEvent* event) {
    const bool pressing = event->type() == QEvent::MouseButtonPress;
    const bool focusing = event->type() == QEvent::FocusIn;
    if ((pressing || focusing) && watched == m_labelTextField) {
        // The label is always edited in the combo box.
        cvnResponderShouldBecomeFirstResponder(m_labelTextField);
        // A press is swallowed, so the field does not start editing by itself while the combo box
        // is on its way. A focus event is let through to the field.
        return pressing;
    }
    if (focusing && watched == m_notesTextField)
        cvnResponderShouldBecomeFirstResponder(m_notesTextField);
    if (event->type() == QEvent::FocusOut && watched == m_notesTextField)
        cvnResponderShouldResignFirstResponder(m_notesTextField);
    return QWidget::eventFilter(watched, event);
}

// Answers whether the control may take the focus and prepares the view for editing. The note field
// can reach this twice for one focus change, through its delegate and through eventFilter, so that
// branch has to tolerate repeated calls.
bool MacMarksTableCellView::cvnResponderShouldBecomeFirstResponder(QWidget* responder) {
    const QPointer<MacMarksTableCellView> self(this);
    if (responder == m_labelTextField) {
        // Deferred because the label field may still be handling the event that led here, and the
        // swap hides it. The combo box is shown before it gets the focus, and its text is selected
        // so that typing replaces it.
        later([self] {
            if (!self)
                return;
            self->setHideLabelComboBox(false);
            self->m_labelComboBox->setFocus(Qt::OtherFocusReason);
            self->m_labelComboBox->lineEdit()->selectAll();
        });
        return false;
    }
    if (responder == m_notesTextField) {
        const bool editing = m_tableViewDelegate && m_tableViewDelegate->noteEditingMarkProxy() == m_row;
        if (!editing && !m_notesFieldBecomingFirstResponder && m_row) {
            // The flag blocks a second start while one is pending, and it also serves as the
            // cancel signal: losing the focus clears it, and the delayed block then gives up.
            m_notesFieldBecomingFirstResponder = true;
            const std::weak_ptr<CVNAudioMarkProxy> row = m_row;
            appkit::RunLoopClock::main().after(kNoteDelay, [self, row] {
                if (!self || !self->m_notesFieldBecomingFirstResponder)
                    return;
                // The delegate must know the row before the height is worked out, because the
                // height code asks it and only then picks the editing height. The note switches to
                // the full application font for editing.
                if (self->m_tableViewDelegate)
                    self->m_tableViewDelegate->setNoteEditingMarkProxy(row.lock());
                self->setupNotesFieldHeightAnimated(false);
                self->m_notesTextField->setFont(QApplication::font());
                self->m_notesFieldBecomingFirstResponder = false;
            });
        }
        return true;
    }
    return true;
}

// The focus may always leave, as the result is true for every control; this only restores the
// resting look.
bool MacMarksTableCellView::cvnResponderShouldResignFirstResponder(QWidget* responder) {
    const QPointer<MacMarksTableCellView> self(this);
    if (responder == m_labelComboBox) {
        // Deferred so that the combo box is not hidden while it is still handling its own loss of
        // focus.
        later([self] {
            if (self)
                self->setHideLabelComboBox(true);
        });
    } else if (responder == m_notesTextField) {
        // Cancels a note edit that is still waiting for its delay. An edit already under way is
        // ended below, and only if the delegate names this row.
        m_notesFieldBecomingFirstResponder = false;
        if (m_tableViewDelegate && m_row && m_tableViewDelegate->noteEditingMarkProxy() == m_row)
            later([self] {
                if (!self)
                    return;
                self->m_notesTextField->setFont(self->miniSystemFont());
                // The delegate is cleared before the height is measured; in the other order the
                // field would keep its editing height.
                if (self->m_tableViewDelegate)
                    self->m_tableViewDelegate->setNoteEditingMarkProxy(nullptr);
                self->setupNotesFieldHeightAnimated(false);
            });
    } else if (responder == m_shortLabelTextField) {
        setupPlaceholders();
    }
    return true;
}

void MacMarksTableCellView::keyPressEvent(QKeyEvent* event) {
    // Keys arrive here when the view itself has the focus or a focused child left them unhandled.
    // Space toggles playback and then takes the focus away from whichever widget has it.
    if (event->text() == QStringLiteral(" ")) {
        appkit::sendAction(QStringLiteral("playPauseMenuItemSelected:"), nullptr, this);
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ----- menus and presets

void MacMarksTableCellView::audioMarkTypeButtonPressed() {
    // The type menu is offered only for a row with a mark whose type turned the flag on in
    // bindRow.
    if (!m_markTypeButton->showDropMenuOnHover() || !m_row || !m_row->audioMark())
        return;
    auto* menu = new MacMarksTypeMenu(QString(), this);
    // popup returns at once, so the menu has to outlive this function; it deletes itself when
    // closed, or goes with the view as its child.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAudioMark(m_row->audioMark());
    menu->popup(QCursor::pos());
}

void MacMarksTableCellView::comboBoxSelectionDidChange(const QString& text) {
    if (!m_row)
        return;
    QString shortLabel, colorName;
    const auto store = CVNPaneServices::shared().cvnMediaController();
    // The first preset whose label equals the text exactly supplies both values. If there is no
    // store, configuration or match, both strings stay empty and are written to the row as they
    // are.
    if (const auto config = store ? store->configData() : nullptr)
        cvnPerformBlockAndWait(config, [&] {
            for (const auto& preset : config->audioMarkLabels())
                if (preset->label() == text) {
                    shortLabel = preset->shortLabel();
                    colorName = preset->colorName();
                    break;
                }
        });
    // The block may run after this function has returned, so it copies the strings and holds the
    // row weakly. The label is not written here, because bindRow ties the combo box to it.
    const std::weak_ptr<CVNAudioMarkProxy> weak = m_row;
    cvnPerformBlock(m_row, [weak, shortLabel, colorName] {
        if (const auto row = weak.lock()) {
            row->setValueForKey(shortLabel, QStringLiteral("shortLabel"));
            row->setValueForKey(colorName, QStringLiteral("colorName"));
        }
    });
}

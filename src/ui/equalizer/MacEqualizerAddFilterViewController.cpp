/*
 * Describes the filter types and shows those that can still be added in a table of pictures and
 * texts. A static table supplies names, descriptions and picture names by type number, and the
 * pictures are drawn in code once, on first use. The controller asks for the list that fits the
 * data source's present filters, fills one row per type and sizes the view to the rows, up to an
 * optional limit. A double click passes the row's type to the selection block. Row numbers index
 * the stored type list directly, so rows and list must be renewed together, as update() does.
 */
#include "ui/equalizer/MacEqualizerAddFilterViewController.h"

#include "equalizer/CVNEqualizerTypes.h"
#include "equalizer/EqualizerController.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "ui/toolkit/CVNDrawing.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The texts are English and serve as keys for the localized strings; the image is the name the
// picture is registered under.
struct TypeEntry {
    const char* name;
    const char* description;
    const char* image;
};

// Indexed by the filter type constants, so the order of rows must follow their values. A row moved
// or inserted elsewhere would give types the wrong name and picture.
const TypeEntry kTypes[] = {
    {"Parametric", "Amplify or attenuate a range (bandwidth) from a center frequency.", "label_eq_filter_parametric"},
    {"Low Pass", "Attenuate frequencies above a cutoff frequency.", "label_eq_filter_lowpass"},
    {"High Pass", "Attenuate frequencies below a cutoff frequency.", "label_eq_filter_highpass"},
    {"Resonant Low Pass",
     "Attenuate frequencies above a cutoff frequency, and control the rate of attenuation with resonance.",
     "label_eq_filter_reslowpass"},
    {"Resonant High Pass",
     "Attenuate frequencies below a cutoff frequency, and control the rate of attenuation with resonance.",
     "label_eq_filter_reshighpass"},
    {"Band Pass", "Attenuate frequencies outside a range (bandwidth) from a center frequency.",
     "label_eq_filter_default"},
    {"Band Stop", "Attenuate frequencies inside a range (bandwidth) from a center frequency.",
     "label_eq_filter_bandstop"},
    {"Low Shelf", "Amplify or attenuate frequencies below a cutoff frequency.", "label_eq_filter_lowshelf"},
    {"High Shelf", "Amplify or attenuate frequencies above a cutoff frequency.", "label_eq_filter_highshelf"},
    {"Resonant Low Shelf",
     "Amplify or attenuate frequencies below a cutoff frequency, and control the slope to the shelf with resonance.",
     "label_eq_filter_reslowshelf"},
    {"Resonant High Shelf",
     "Amplify or attenuate frequencies above a cutoff frequency, and control the slope to the shelf with resonance.",
     "label_eq_filter_reshighshelf"},
};
constexpr int kTypeCount = int(sizeof(kTypes) / sizeof(kTypes[0]));
const char* const kDefaultImage = "label_eq_filter_default";

// Guards every lookup by an outside type number: with 11 rows, 0 to 10 pass, while -1 and 11 do
// not.
bool known(int type) {
    return type >= 0 && type < kTypeCount;
}

// The response shape of a type over x in [0, 1], as a level in [-1, 1] (0 is the flat line); the default
// picture is a flat line.
double shape(int type, double x) {
    // A bump of height 1 in the middle; at x = 0.62, one width away, it has fallen to about 0.37.
    const double bell = std::exp(-std::pow((x - 0.5) / 0.12, 2));
    const double rise = 1 / (1 + std::exp(-(x - 0.5) * 18)); // 0 below the corner, 1 above
    // Half as wide as the bell and at most 0.45 high, it marks the resonance at the corner.
    const double bump = std::exp(-std::pow((x - 0.5) / 0.06, 2)) * 0.45;
    switch (type) {
    case CVNEqualizerFilterTypeParametric:
        return 0.75 * bell;
    case CVNEqualizerFilterTypeBandStop:
        return -0.9 * bell;
    case CVNEqualizerFilterTypeLowPass:
        return -0.9 * rise;
    case CVNEqualizerFilterTypeHighPass:
        return -0.9 * (1 - rise);
    case CVNEqualizerFilterTypeResonantLowPass:
        // At the corner the fall of -0.45 and the bump of 0.45 cancel to 0, where the plain low
        // pass is already at -0.45. This makes the two pictures easy to tell apart.
        return -0.9 * rise + bump;
    case CVNEqualizerFilterTypeResonantHighPass:
        return -0.9 * (1 - rise) + bump;
    case CVNEqualizerFilterTypeLowShelf:
        return 0.6 * (1 - rise);
    case CVNEqualizerFilterTypeHighShelf:
        return 0.6 * rise;
    case CVNEqualizerFilterTypeResonantLowShelf:
        // The bump is taken away here, so the curve dips near the corner: at x = 0.5 it is 0.3 -
        // 0.27 = 0.03 instead of 0.3.
        return 0.6 * (1 - rise) - bump * 0.6;
    case CVNEqualizerFilterTypeResonantHighShelf:
        return 0.6 * rise - bump * 0.6;
    // Reached by the band pass type and by -1, the number used to draw the default picture.
    default:
        return 0;
    }
}

// The pictures are drawn once and registered under their names, so a picture missing from the bundle is only
// the default's flat line.
QImage drawnPicture(int type) {
    // Sizes are in logical units; the image holds 96 by 72 pixels, so it stays sharp on dense
    // screens.
    constexpr int w = 48, h = 36, scale = 2;
    QImage image(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 130, 140), 1));
    p.setBrush(QColor(30, 34, 40));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    p.setPen(QPen(QColor(90, 98, 108), 0.5, Qt::DashLine));
    p.drawLine(QPointF(4, h / 2.0), QPointF(w - 4, h / 2.0));
    QPainterPath path;
    for (int i = 0; i <= 40; ++i) {
        const double x = i / 40.0;
        // Keeps 4 units free at the sides and 5 above and below. The level is subtracted because y
        // grows downwards: a parametric peak of 0.75 lands at 18 - 0.75 * 13 = 8.25.
        const QPointF point(4 + x * (w - 8), h / 2.0 - shape(type, x) * (h / 2.0 - 5));
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    p.setPen(QPen(QColor(194, 130, 31), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    return image;
}

void registerPictures() {
    // The static initializer runs once per process, so later calls cost nothing and do not replace
    // registered pictures.
    static const bool done = [] {
        // Band pass is left out because its row names the default picture, which is registered
        // separately below.
        for (int type = 0; type < kTypeCount; ++type)
            if (type != CVNEqualizerFilterTypeBandPass)
                CVNImageEnhancements::registerImage(QString::fromLatin1(kTypes[type].image), drawnPicture(type));
        CVNImageEnhancements::registerImage(QString::fromLatin1(kDefaultImage), drawnPicture(-1));
        return true;
    }();
    (void)done;
}

} // namespace

CVNEqualizerFilterTypeObject::CVNEqualizerFilterTypeObject(int type)
    : m_type(type), m_name(typeToString(type)), m_description(typeToDetail(type)), m_image(typeToImage(type)) {}

QString CVNEqualizerFilterTypeObject::typeToString(int type) {
    // The row is read only after the range check; an unknown number gives a fixed text that is not
    // localized.
    return known(type) ? platform::localizedString(QString::fromLatin1(kTypes[type].name))
                       : QStringLiteral("Undefined Filter Type");
}

QString CVNEqualizerFilterTypeObject::typeToDetail(int type) {
    return known(type) ? platform::localizedString(QString::fromLatin1(kTypes[type].description))
                       : QStringLiteral("Undefined Filter Type");
}

QImage CVNEqualizerFilterTypeObject::typeToImage(int type) {
    // Must come first, since both the fallback and the type's own picture are looked up by their
    // registered names.
    registerPictures();
    const QImage fallback = CVNImageEnhancements::imageNamed(QString::fromLatin1(kDefaultImage));
    return known(type) ? CVNImageEnhancements::imageNamedOrDefault(QString::fromLatin1(kTypes[type].image), fallback)
                       : fallback;
}

QList<CVNEqualizerFilterTypeObject>
CVNEqualizerFilterTypeObject::filterTypeArray(const EqualizerController* dataSource) {
    // These two are offered whatever filters exist, so the list is never empty.
    QList<CVNEqualizerFilterTypeObject> types{CVNEqualizerFilterTypeObject(CVNEqualizerFilterTypeParametric),
                                              CVNEqualizerFilterTypeObject(CVNEqualizerFilterTypeBandStop)};
    // Each end of the spectrum takes one edge filter. With none present the list has 2 + 4 + 4 =
    // 10 types, with one end taken 6, and with both taken 2. A null data source counts as having
    // no filters.
    bool bottom = false, top = false;
    if (dataSource)
        for (const auto& filter : dataSource->equalizerFilters()) {
            bottom = bottom || filter->justification() == CVNEqualizerFilterJustificationUpperEdge;
            top = top || filter->justification() == CVNEqualizerFilterJustificationLowerEdge;
        }
    if (!bottom)
        for (int type : {CVNEqualizerFilterTypeLowShelf, CVNEqualizerFilterTypeResonantLowShelf,
                         CVNEqualizerFilterTypeHighPass, CVNEqualizerFilterTypeResonantHighPass})
            types.append(CVNEqualizerFilterTypeObject(type));
    if (!top)
        for (int type : {CVNEqualizerFilterTypeHighShelf, CVNEqualizerFilterTypeResonantHighShelf,
                         CVNEqualizerFilterTypeLowPass, CVNEqualizerFilterTypeResonantLowPass})
            types.append(CVNEqualizerFilterTypeObject(type));
    return types;
}

MacEqualizerAddFilterViewController::MacEqualizerAddFilterViewController() = default;
MacEqualizerAddFilterViewController::~MacEqualizerAddFilterViewController() = default;

void MacEqualizerAddFilterViewController::update() {
    // An expired data source locks to null, which yields the full list.
    const auto source = m_dataSource.lock();
    m_filterTypes = CVNEqualizerFilterTypeObject::filterTypeArray(source.get());
    // applyHeight() adds the 2 back, so the view ends up exactly as high as its rows.
    m_height = kRowHeight * double(m_filterTypes.size()) - 2;
    fillRows();
}

QWidget* MacEqualizerAddFilterViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacEqualizerAddFilterViewController"));
    view->setAccessibleName(platform::localizedString(QStringLiteral("Add Filter")));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new QTableWidget(0, 2, view);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(platform::localizedString(QStringLiteral("Filter Types")));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->setShowGrid(false);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setIconSize(QSize(48, 36));
    m_tableView->setColumnWidth(0, 60);
    // The text column takes whatever width the picture column leaves.
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->setDefaultSectionSize(int(kRowHeight));
    layout->addWidget(m_tableView);
    // The table is the context object, so the connection ends with the table.
    QObject::connect(m_tableView, &QTableWidget::cellDoubleClicked, m_tableView,
                     [this](int row, int) { tableViewDoubleClickAction(row); });
    // The second press of a double click is not reported as a press: a run driven from outside tells two single
    // clicks from a double click by these lines.
    QObject::connect(m_tableView, &QTableWidget::cellPressed, m_tableView,
                     [](int row, int) { CVNLog(QStringLiteral("The add-filter list pressed row %1").arg(row)); });
    view->setFixedWidth(kWidth);
    return view;
}

void MacEqualizerAddFilterViewController::loadView() {
    // Sets the types and the height before the view is built. Without a table its fillRows()
    // returns early, so the rows are filled again once the base class has loaded the view.
    update();
    appkit::ViewController::loadView();
    fillRows();
}

void MacEqualizerAddFilterViewController::fillRows() {
    if (!m_tableView)
        return;
    // Drops surplus rows when the list has become shorter. In the rows that stay, setting an item
    // or cell widget replaces the old one, and the table owns the new one.
    m_tableView->setRowCount(int(m_filterTypes.size()));
    for (int row = 0; row < m_filterTypes.size(); ++row) {
        const auto& entry = m_filterTypes[row];
        auto* picture = new QTableWidgetItem;
        picture->setIcon(QIcon(QPixmap::fromImage(entry.image())));
        m_tableView->setItem(row, 0, picture);
        auto* text = new QTableWidgetItem;
        // The item has no display text, since the label draws it and the two would overlap. The
        // accessible text lets screen readers name the row all the same.
        text->setData(Qt::AccessibleTextRole, entry.name());
        text->setToolTip(entry.eqDescription());
        m_tableView->setItem(row, 1, text);
        // The label shows rich text, so localized names and descriptions are escaped; a "<" in one
        // would otherwise be read as markup.
        auto* label = new QLabel(QStringLiteral("<b>%1</b><br><small>%2</small>")
                                     .arg(entry.name().toHtmlEscaped(), entry.eqDescription().toHtmlEscaped()));
        label->setWordWrap(true);
        // Lets presses fall through to the table; otherwise the label would catch them and the
        // cell signals for this column would not fire.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setContentsMargins(4, 2, 4, 2);
        m_tableView->setCellWidget(row, 1, label);
    }
    applyHeight();
}

void MacEqualizerAddFilterViewController::setHeightLimit(double limit) {
    // Zero or less means no limit. The limit is stored even without a table and applied when the
    // rows are filled.
    m_heightLimit = limit;
    applyHeight();
}

void MacEqualizerAddFilterViewController::applyHeight() {
    if (!m_tableView)
        return;
    const double wanted = m_height + 2;
    // If the rows want 400, a limit of 300 gives a height of 300 with a scroll bar, while a limit
    // of 0 or 500 gives 400 without one.
    const bool limited = m_heightLimit > 0 && wanted > m_heightLimit;
    m_tableView->setVerticalScrollBarPolicy(limited ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (auto* view = m_tableView->parentWidget()) {
        view->setFixedHeight(int(limited ? m_heightLimit : wanted));
        // The scroll bar takes its width beside the rows, so the descriptions wrap as they do without it.
        view->setFixedWidth(kWidth + (limited ? m_tableView->verticalScrollBar()->sizeHint().width() : 0));
    }
}

void MacEqualizerAddFilterViewController::tableViewDoubleClickAction(int clickedRow) {
    // Without a block there is nobody to tell, and a row outside the current list has no type to
    // report.
    if (!m_selectionBlock || clickedRow < 0 || clickedRow >= m_filterTypes.size())
        return;
    m_selectionBlock(m_filterTypes[clickedRow].type());
}

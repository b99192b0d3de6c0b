// Renders the toolkit's views, the notice overlay, an alert and the progress sheet to PNG files, so a person can
// look at them. Usage: toolkit_gallery [output folder]
#include "platform/appkit/Alert.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/appkit/Window.h"
#include "ui/toolkit/AppColors.h"
#include "ui/toolkit/CVNColoredBorderView.h"
#include "ui/toolkit/CVNColoredNSView.h"
#include "ui/toolkit/CVNDrawing.h"
#include "ui/toolkit/CVNMacGradientView.h"
#include "ui/toolkit/CVNMacUIImageView.h"
#include "ui/toolkit/CVNViewEnhancements.h"
#include "ui/toolkit/MacTunesProgressWindowController.h"
#include "ui/toolkit/PRPAlertView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

#ifndef VELLORA_GALLERY_DIR
// Used only when the build does not define the folder; main takes it when no argument is given.
#define VELLORA_GALLERY_DIR "gallery"
#endif

namespace {

// Set by main before anything is rendered, since save builds its paths from it.
QString g_dir;
// Pictures that could not be written; main turns any into exit code 1.
int g_failures = 0;

// A failure is reported and counted but does not stop the run, so the remaining pictures are still
// made. Written paths go to standard output and errors to standard error.
void save(const QImage& image, const QString& name) {
    const QString path = QDir(g_dir).filePath(name + ".png");
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// A window with the sheet drawn where it hangs: from the top edge, centred.
QImage windowWithSheet(QWidget* window, QWidget* sheet) {
    QImage image = window->grab().toImage();
    // Callers may pass null when no sheet came up; the plain window is then saved.
    if (!sheet)
        return image;
    QPainter p(&image);
    const QImage sheetImage = sheet->grab().toImage();
    // Half of the spare width goes on each side: a 420-point sheet in a 560-point window starts at
    // 70.
    const int x = (window->width() - sheet->width()) / 2;
    // Painted before the sheet, which then covers all of it but a 3-point strip at the right and
    // the bottom.
    p.fillRect(QRect(x + 3, 3, sheet->width(), sheet->height()), QColor(0, 0, 0, 60)); // its shadow
    p.drawImage(x, 0, sheetImage);
    return image;
}

QImage noteIcon() {
    // Starts transparent so that only the note itself has any ink. The head, stem and bar overlap
    // and read as one shape, and renderViews passes this one icon through cvnImageWithColor twice,
    // with two colours.
    QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(4, 20, 12, 9));
    p.drawRect(QRectF(13, 4, 3, 21));
    p.drawRect(QRectF(13, 4, 14, 4));
    return icon;
}

void renderViews(appkit::VirtualRunLoopClock& clock) {
    QWidget board;
    board.resize(520, 360);
    board.setAutoFillBackground(true);
    QPalette pal = board.palette();
    pal.setColor(QPalette::Window, AppColors::velloraBackgroundColor());
    board.setPalette(pal);

    // This view and the ones below are children of the board, which deletes them when it goes out
    // of scope.
    auto* toolbar = new CVNMacToolbarView(&board);
    toolbar->setGeometry(0, 0, 520, 34);
    auto* gradient = new CVNMacGradientView(&board);
    gradient->setGeometry(10, 44, 240, 90);
    gradient->setGradientWithColors(AppColors::velloraPlaybackGradientColors());
    auto* divider = new CVNBlackDividerLineView(&board);
    divider->setGeometry(10, 142, 500, 1);
    auto* colored = new CVNColoredNSView(&board);
    colored->setGeometry(270, 44, 110, 90);
    colored->setBackgroundColor(XXAppColors::loopFillColor());
    auto* box = new CVNNSBox(&board);
    box->setGeometry(390, 44, 120, 90);
    box->setCustomBackgroundColor(AppColors::velloraSubToolbarBackgroundColor());
    box->setTitle(QStringLiteral("Box"));
    const QImage icon = noteIcon();
    auto* image = new CVNMacUIImageView(CVNImageEnhancements::cvnImageWithColor(icon, XXAppColors::morphcueColor()), &board);
    image->setGeometry(10, 154, 60, 60);
    image->setContentMode(CVNPlacementCenter);
    image->setBackgroundColor(AppColors::velloraSubToolbarBackgroundColor());
    auto* tinted = new CVNMacUIImageView(CVNImageEnhancements::cvnImageWithColor(icon, XXAppColors::audioMarkStrokeColor()),
                                         &board);
    tinted->setGeometry(80, 154, 60, 60);
    tinted->setContentMode(CVNPlacementBottomRight);
    tinted->setBackgroundColor(Qt::white);

    // Text drawn centred in a rectangle, on a plain view.
    struct TextView : CVNMacUIView {
        using CVNMacUIView::CVNMacUIView;
        // Centres in the whole view and ignores the rectangle passed in, so a partial repaint puts
        // the text in the same place.
        void drawRect(QPainter& p, const QRectF&) override {
            CVNStringDrawing::drawInRect(p, QStringLiteral("Centred label"), QRectF(rect()), font(), Qt::white);
        }
    };
    auto* text = new TextView(&board);
    text->setGeometry(150, 154, 200, 60);
    text->setBackgroundColor(XXAppColors::playheadStrokeColor());

    // A push transition half way.
    auto* from = new CVNMacGradientView(&board);
    auto* to = new CVNMacGradientView(&board);
    // Both views share one frame, so the push happens within it; the second stays hidden until the
    // transition brings it in.
    for (auto* v : {from, to})
        v->setGeometry(10, 230, 500, 110);
    from->setGradientWithColors(AppColors::equalizerBackgroundGradient());
    to->setGradientWithColors(XXAppColors::morphcueGradient());
    to->hide();
    board.show();
    CVNViewEnhancements::transitionWithType(appkit::TransitionType::Push, from, to, appkit::TransitionSubtype::FromRight,
                                            1.0, [] {});
    // Half of the one-second transition, so the picture catches both gradients on the move.
    clock.advance(0.5);
    save(board.grab().toImage(), QStringLiteral("toolkit_views"));
    // More than the half second left, so the transition ends while the board and its views still
    // exist.
    clock.advance(1.0);
}

void renderNotice(appkit::VirtualRunLoopClock& clock) {
    QWidget board;
    board.resize(420, 160);
    board.setAutoFillBackground(true);
    QPalette pal = board.palette();
    // Needs the gradient to have at least three colours.
    pal.setColor(QPalette::Window, AppColors::velloraPlaybackGradientColors().at(2));
    board.setPalette(pal);
    auto* notice = new CVNColoredBorderView(&board);
    notice->setGeometry(40, 40, 340, 70);
    notice->setBorderColor(XXAppColors::playheadStrokeColor());
    notice->setEnableShadows(true);
    auto* label = new QLabel(QStringLiteral("The song's file could not be found."), notice);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    // The label is inside the notice, so it takes the notice's rect, which starts at (0, 0), and
    // not its geometry on the board.
    label->setGeometry(notice->rect());
    // Starts out invisible, so what the picture shows comes from showForDuration.
    notice->setAlpha(0);
    board.show();
    notice->showForDuration(5);
    clock.advance(0.3);
    save(board.grab().toImage(), QStringLiteral("notice_overlay"));
    // With the 0.3 before it this passes the 5 seconds asked for, so the notice's time is up
    // before the board is destroyed.
    clock.advance(6);
}

void renderAlert(appkit::VirtualRunLoopClock& clock) {
    appkit::Window window;
    window.resize(560, 300);
    window.setWindowTitle(QStringLiteral("Vellora"));
    window.show();
    QVariantMap options{{kPRPAlertViewOptionTextForInputKey, QStringLiteral("Chorus")},
                        {kPRPAlertViewOptionSuppressionTextKey, QStringLiteral("Do not ask again")},
                        {kPRPAlertViewOptionWindow, QVariant::fromValue<QObject*>(&window)}};
    PRPAlertView::showWithTitle(QStringLiteral("Name the new mark"),
                                QStringLiteral("The mark is placed at the playhead."), options,
                                QStringLiteral("Cancel"), nullptr,
                                {{{QStringLiteral("Add Mark"), [](PRPAlertView&) {}}},
                                 {{QStringLiteral("Add and Loop"), [](PRPAlertView&) {}}}});
    // Showing the alert hands nothing back here, so it is fetched afterwards and may be null.
    appkit::Alert* alert = PRPAlertView::lastAlert();
    // Lets the opening finish, so the picture shows the sheet at rest.
    clock.settle();
    save(windowWithSheet(&window, alert), QStringLiteral("alert_sheet"));
    // Answers the alert by pressing one of its buttons, so that it is dealt with before the window
    // it hangs from goes out of scope.
    if (alert)
        alert->buttons().at(1)->click();
    clock.settle();
}

// A minimal model for the progress sheet to watch. The name "fraction" has to be the same in the
// setter's notification, in the registered property and in the key path given to the controller,
// or the sheet would not follow the value.
class Progress : public platform::Object {
    VELLORA_OBJECT(Progress)
public:
    double fraction() const { return m_fraction; }
    void setFraction(double v) { setValueNotifying(m_fraction, v, QStringLiteral("fraction")); }

private:
    double m_fraction = 0;
};

const platform::ClassInfo& Progress::staticClassInfo() {
    // Built once, on the first call, and shared by all later ones.
    static const platform::ClassInfo info =
        platform::ClassInfoBuilder<Progress>("Progress", platform::Object::staticClassInfo())
            .property("fraction", &Progress::fraction, &Progress::setFraction)
            .build();
    return info;
}

void renderProgress(appkit::VirtualRunLoopClock& clock) {
    appkit::Window window;
    window.resize(560, 300);
    window.show();
    auto progress = std::make_shared<Progress>();
    // The lambda below holds this by reference, so the change to false further down is seen the
    // next time it is called, and the variable has to outlive the sheet.
    bool running = true;
    MacTunesProgressWindowController::presentProgressWindowFromWindow(
        &window, QStringLiteral("Importing 12 songs…"), progress, QStringLiteral("fraction"), 1.0,
        [&](auto*) { return running; }, {}, {}, {});
    clock.advance(1.0);
    progress->setFraction(0.4);
    clock.settle();
    auto sheet = MacTunesProgressWindowController::current();
    // The controller may have no current sheet, in which case the window is saved alone.
    save(windowWithSheet(&window, sheet ? sheet->window() : nullptr), QStringLiteral("progress_sheet"));
    // Ends the work first, then completes the fraction and gives the controller two seconds to
    // react while the window, the model and the flag are all still alive.
    running = false;
    progress->setFraction(1.0);
    clock.advance(2.0);
}

} // namespace

int main(int argc, char** argv) {
    // Qt reads this variable when the application object is built, so it has to be set before
    // then. A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELLORA_GALLERY_DIR);
    // Creates missing parent folders as well; if it fails, the saves fail and are counted.
    QDir().mkpath(g_dir);
    {
        // Lives in an inner block so that virtual time ends before the application object does.
        // The four renderers share this one clock and run in turn.
        appkit::VirtualClockScope scope;
        renderViews(scope.clock());
        renderNotice(scope.clock());
        renderAlert(scope.clock());
        renderProgress(scope.clock());
        scope.settle();
        // No event loop is run by main, so objects waiting on deleteLater would otherwise linger;
        // they are deleted here while the clock and the application still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return g_failures == 0 ? 0 : 1;
}

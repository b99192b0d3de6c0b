// The gain and pan knobs at several values, the value tip and each value sheet, drawn over the main window.
#include "Screens.h"

#include "playback/AudioPlaybackController.h"
#include "ui/marks/CVNToolTip.h"
#include "ui/marks/GainKnobSlider.h"
#include "ui/marks/MacValueEntrySheets.h"
#include "ui/marks/PanKnobSlider.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <cstdio>

namespace {

// The main window with the pictures of `layers` on it, as a sheet or a floating control shows there; a layer
// without a place goes to the top middle, where a sheet comes down.
bool saveOverWindow(const ScreensContext& c, const QList<std::pair<QWidget*, QPoint>>& layers, const QString& name) {
    QCoreApplication::processEvents();
    QImage picture = c.window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    for (auto [over, at] : layers) {
        const QPixmap top = over->grab();
        const QSize size = (QSizeF(top.size()) / top.devicePixelRatio()).toSize();
        if (at.x() < 0)
            at = QPoint((c.window->width() - size.width()) / 2, 0);
        painter.fillRect(QRect(at + QPoint(2, 3), size), QColor(0, 0, 0, 60)); // its shadow
        painter.drawPixmap(QRect(at, size), top);
    }
    painter.end();
    const QString path = QDir(c.folder).filePath(name);
    const bool ok = picture.save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

QWidget* knobPanel(QWidget* parent, const std::shared_ptr<AudioPlaybackController>& controller) {
    auto* panel = new QWidget(parent, Qt::Window);
    panel->setObjectName(QStringLiteral("knobPanel"));
    auto* grid = new QGridLayout(panel);
    const double gains[] = {-96, -12, 0, 6, 24};
    const double pans[] = {-1, -0.3, 0, 0.5, 1};
    for (int i = 0; i < 5; ++i) {
        auto* gain = new GainKnobSlider(panel);
        gain->setMinValue(-96);
        gain->setMaxValue(24);
        gain->awakeFromNib();
        gain->setValueDefault(0.0);
        gain->setDoubleValue(gains[i]);
        grid->addWidget(gain, 0, i, Qt::AlignCenter);
        auto* gainLabel = new QLabel(QStringLiteral("%1 dB").arg(gains[i]), panel);
        gainLabel->setAlignment(Qt::AlignCenter);
        grid->addWidget(gainLabel, 1, i);
        auto* pan = new PanKnobSlider(panel, controller);
        pan->setNumberOfTickMarks(11);
        pan->setValueDefault(0.0);
        pan->setDoubleValue(pans[i]);
        grid->addWidget(pan, 2, i, Qt::AlignCenter);
        auto* panLabel = new QLabel(QStringLiteral("pan %1").arg(pans[i]), panel);
        panLabel->setAlignment(Qt::AlignCenter);
        grid->addWidget(panLabel, 3, i);
    }
    panel->setDisabled(false);
    return panel;
}

int marksControlsScreens(ScreensContext& c) {
    int failures = 0;
    const auto controller = AudioPlaybackController::sharedAudioPlaybackController();

    QWidget* panel = knobPanel(nullptr, controller);
    panel->show();
    failures += c.save(panel, QStringLiteral("marks-knobs.png")) ? 0 : 1;

    // The value tip as a knob shows it while it is dragged.
    const auto tip = CVNToolTip::sharedToolTip();
    tip->doSetString(QStringLiteral("-12.0dB"), QPointF(300, 300), true, CVNToolTip::AboveLeft, {15, -15}, panel);
    ScreensContext::runUntil([&] { return tip->isVisible(); }, 5000);
    if (QWidget* window = tip->window()) {
        window->setWindowOpacity(1.0);
        failures += c.save(window, QStringLiteral("marks-value-tip.png")) ? 0 : 1;
        // The tip as while the second gain knob is dragged: its lower right corner 15 points left of and above
        // the pointer on that knob's dial.
        const QPoint pointer(40 + 125, 160 + 22);
        const QList<std::pair<QWidget*, QPoint>> layers = {
            {panel, QPoint(40, 160)}, {window, pointer - QPoint(15, 15) - QPoint(window->width(), window->height())}};
        failures += saveOverWindow(c, layers, QStringLiteral("marks-knobs-and-value-tip-over-window.png")) ? 0 : 1;
    } else {
        ++failures;
    }
    tip->closeAfterDelay(0);
    delete panel;

    // Each value sheet as it comes up on the main window.
    auto sheetPicture = [&](MacAudioBaseWindowController& sheet, const QString& name) {
        sheet.setAudioPlaybackController(controller);
        QWidget* window = sheet.window();
        window->adjustSize();
        window->show();
        QCoreApplication::processEvents();
        failures += saveOverWindow(c, {{window, QPoint(-1, 0)}}, name) ? 0 : 1;
        window->hide();
    };
    SetGainWindowController gain;
    gain.setGainKeyPath(QStringLiteral("mediaGainPlaybackParams.fileGainDb"));
    sheetPicture(gain, QStringLiteral("marks-set-gain-sheet.png"));
    SetPanWindowController pan;
    pan.setPanKeyPath(QStringLiteral("inputPanPlaybackParams.linePan"));
    sheetPicture(pan, QStringLiteral("marks-set-pan-sheet.png"));
    SetTempoWindowController tempo;
    sheetPicture(tempo, QStringLiteral("marks-set-tempo-sheet.png"));
    SetPitchWindowController pitch;
    sheetPicture(pitch, QStringLiteral("marks-set-pitch-sheet.png"));
    return failures;
}

const ScreensRegistration marksControls("marks-controls", marksControlsScreens);

} // namespace

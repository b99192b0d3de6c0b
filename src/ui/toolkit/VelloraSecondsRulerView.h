#pragma once

#include <QList>
#include <optional>

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QMouseEvent;

// Receives the ruler's click and drag reports (times in seconds).
class VelloraSecondsRulerViewDelegate {
public:
    virtual ~VelloraSecondsRulerViewDelegate() = default;
    virtual void velloraRulerMouseDownAtTimeDraggedToTime(double downTime, double currentTime, QMouseEvent* event) = 0;
    virtual void velloraRulerMouseDownAtTimeUpAtTime(double downTime, double upTime) = 0;
    virtual void velloraRulerDidDoubleClickAtTime(double downTime) = 0;
    virtual bool velloraRulerShouldShowCursor() = 0;
};

// One line of the ruler: a whole-second tick (with its label when its time is at least -0.1 s) or a tenth tick.
struct CVNRulerTick {
    double x = 0; // where the line is drawn: round(x) - 0.5
    double y0 = 0, y1 = 0;
    bool isSecond = false;
    bool hasLabel = false;
    double labelSeconds = 0; // the tick's time rounded to whole seconds
};

// The horizontal time ruler above the zoomed waveform. With the unit "Seconds" it draws its own ticks and labels
// from secondsPerPoint; clicks and drags become times for its delegate.
class VelloraSecondsRulerView : public QWidget {
    Q_OBJECT
public:
    // The ruler unit the main window registers: "Seconds", "s", 111.111 points per second.
    static inline const QString kSecondsUnit = QStringLiteral("Seconds");

    explicit VelloraSecondsRulerView(QWidget* parent = nullptr);

    // A unit rulers can measure in: its name, abbreviation, points per unit and the cycles of subdivision.
    struct Unit {
        QString name;
        QString abbreviation;
        double pointsPerUnit = 0;
        QList<double> stepUpCycle;
        QList<double> stepDownCycle;
    };
    // Units are registered once for the whole application (the main window registers "Seconds" when it wakes);
    // registering a name again replaces its unit.
    static void registerUnit(const Unit& unit);
    static std::optional<Unit> registeredUnit(const QString& name);

    void setMeasurementUnits(const QString& unitName);
    const QString& measurementUnits() const { return m_units; }
    bool useCustomDrawing() const { return m_useCustomDrawing; }

    double secondsPerPoint() const { return m_secondsPerPoint; }
    void setSecondsPerPoint(double secondsPerPoint);
    double pointsPerSecond() const { return m_pointsPerSecond; }
    double pointsPerTenthSecond() const { return m_pointsPerTenthSecond; }

    // The ruled document's x that counts as time 0, and the scroll position of the visible area.
    double originOffset() const { return m_originOffset; }
    void setOriginOffset(double offset);
    double visibleOriginX() const { return m_visibleOriginX; }
    void setVisibleOriginX(double x);

    double timeAtPoint(double x) const;
    double mouseDownTime() const { return m_mouseDownTime; }

    // Label text for a number of whole seconds. The time formatter of the marks interface is installed here by
    // whoever owns the ruler; without one the ruler writes minutes and seconds.
    void setTimeFormatter(std::function<QString(double)> formatter) { m_timeFormatter = std::move(formatter); }
    QString labelForSeconds(double seconds) const;
    const QFont& labelFont() const { return m_labelFont; }
    const QColor& labelColor() const { return m_labelColor; }

    void setVelloraSecondsRulerViewDelegate(VelloraSecondsRulerViewDelegate* delegate) { m_delegate = delegate; }

    // Second ticks, then tenth ticks, across the whole width for a ruler of the given height.
    QList<CVNRulerTick> tickWalk(double width, double height) const;

    // Mouse steps at a ruler x (the event handlers call these).
    void mouseDownAt(double x);
    void mouseDraggedTo(double x, QMouseEvent* event = nullptr);
    void mouseUpAt(double x, int clickCount);

    QSize sizeHint() const override { return {400, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    void updateCursor();

    QString m_units;
    bool m_useCustomDrawing = false;
    double m_secondsPerPoint = 0.009;
    double m_pointsPerSecond = 1 / 0.009;
    double m_pointsPerTenthSecond = 1 / 0.009 / 10;
    double m_originOffset = 0;
    double m_visibleOriginX = 0;
    double m_mouseDownTime = 0;
    int m_clickCount = 0;
    QElapsedTimer m_sinceRelease;
    QFont m_labelFont;
    QColor m_labelColor;
    std::function<QString(double)> m_timeFormatter;
    VelloraSecondsRulerViewDelegate* m_delegate = nullptr;
};

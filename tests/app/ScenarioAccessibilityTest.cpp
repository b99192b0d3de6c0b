// A screen reader's view of the real window: the accessible tree read over AT-SPI on a private session bus, and the
// tempo and pitch wheels used through it.
#include "ScenarioSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace scenario;

namespace {

QString accessibilityPython() {
    // The distribution's interpreter holds the AT-SPI bindings, whatever python3 comes first on PATH.
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable("python3")}) {
        if (candidate.isEmpty())
            continue;
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        if (probe.waitForFinished(kEventTimeoutMs) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return {};
}

struct AccessibleRun {
    QList<QJsonObject> nodes;
    QList<QJsonObject> steps;
    int exitCode = -1;
    QString errors;
    QByteArray raw;

    QJsonObject step(const QString& name) const {
        for (const auto& s : steps)
            if (s.value("step").toString() == name)
                return s;
        return {};
    }
    QJsonObject slider(const QString& name) const {
        for (const auto& n : nodes)
            if (n.value("role").toString() == QLatin1String("slider") && n.value("name").toString() == name &&
                n.value("showing").toBool())
                return n;
        return {};
    }
};

// Runs the program on the song under a session bus of its own, reads its tree and takes the steps asked for.
AccessibleRun readAccessibleTree(const QString& python, QProcessEnvironment env, const QString& song,
                                 const QStringList& steps) {
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    const QString script =
        QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("helper/accessible_tree.py"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("dbus-run-session"),
              QStringList{QStringLiteral("--"), python, script} + steps +
                  QStringList{QStringLiteral("--"), QStringLiteral(VELLORA_BINARY), song});
    AccessibleRun result;
    if (!run.waitForStarted(kEventTimeoutMs) || !run.waitForFinished(140000)) {
        run.kill();
        run.waitForFinished(20000);
        result.errors = QStringLiteral("the AT-SPI reader did not finish");
        return result;
    }
    result.raw = run.readAllStandardOutput();
    result.errors = QString::fromUtf8(run.readAllStandardError()).right(4000);
    for (const QByteArray& line : result.raw.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString kind = o.value("kind").toString();
        if (kind == QLatin1String("node"))
            result.nodes.append(o);
        else if (kind == QLatin1String("step"))
            result.steps.append(o);
        else if (kind == QLatin1String("exit"))
            result.exitCode = o.value("code").toInt(-1);
        else if (kind == QLatin1String("error"))
            result.errors.prepend(o.value("what").toString() + QLatin1Char('\n'));
    }
    return result;
}

// What a screen reader lets the user act on. A table's or list's cells are its data, read as such (an empty one as
// blank); the table itself is the control.
bool isInteractive(const QJsonObject& node) {
    if (const QString role = node.value("role").toString();
        role == QLatin1String("table cell") || role == QLatin1String("list item"))
        return false;
    static const QSet<QString> roles = {
        "push button",     "toggle button", "check box", "radio button", "slider",    "spin button",
        "combo box",       "text",          "entry",     "page tab",     "menu item", "check menu item",
        "radio menu item", "table",         "tree",      "tree table",   "list",      "link",
        "scroll bar",      "dial"};
    return roles.contains(node.value("role").toString()) || node.value("focusable").toBool();
}

} // namespace

// The window as a screen reader reads it, and the windows and panes a musician opens (the export panel, the
// equalizer, the library, the preferences, the mark editor): every control it can act on has a name that says what
// it does (never an identifier of the code); the readouts say what they show and tell when it changes as the song
// plays and the tempo moves; the wheels and knobs are sliders with their values and ranges, a value set through the
// reader moves the wheel, the keyboard moves the focused wheel rather than the window's shortcut, and the values are
// found back after a restart.
TEST(ScenarioAccessibility, EveryControlHasANameAndTheWheelsReportAndTakeTheirValues) {
    const QString python = accessibilityPython();
    if (!toolsInstalled() || python.isEmpty() || QStandardPaths::findExecutable("dbus-run-session").isEmpty())
        GTEST_SKIP() << "needs Xvfb, sox, dbus-run-session and python3-pyatspi";
    Xvfb x;
    ASSERT_TRUE(x.start());
    // A client of the test's own keeps the server from resetting between the two runs, when a new client could not
    // connect.
    XKeyboard holdsTheServer(x.display());
    ASSERT_TRUE(holdsTheServer.isOpen());
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString song = home.filePath(QStringLiteral("Reader Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 8, 440));
    const QProcessEnvironment env = home.environment(x.display());

    const AccessibleRun first = readAccessibleTree(python, env, song,
                                                   {QStringLiteral("--play"),
                                                    QStringLiteral("--set-tempo"),
                                                    QStringLiteral("20"),
                                                    QStringLiteral("--key-up"),
                                                    QStringLiteral("Pitch"),
                                                    QStringLiteral("--keys"),
                                                    QStringLiteral("ctrl+shift+e"),
                                                    QStringLiteral("Export Song"),
                                                    QStringLiteral("--open"),
                                                    QStringLiteral("Equalizer"),
                                                    QStringLiteral("Add Filter"),
                                                    QStringLiteral("--open"),
                                                    QStringLiteral("Show Library"),
                                                    QStringLiteral("Filter Songs"),
                                                    QStringLiteral("--open"),
                                                    QStringLiteral("Preferences…"),
                                                    QStringLiteral("Preferences"),
                                                    QStringLiteral("--open"),
                                                    QStringLiteral("Add Mark and Edit"),
                                                    QStringLiteral("Audio Mark Editor")});
    ASSERT_GT(first.nodes.size(), 100) << first.errors.toStdString() << first.raw.left(2000).toStdString();
    EXPECT_EQ(first.exitCode, 0) << first.errors.toStdString();

    static const QRegularExpression identifier(
        QStringLiteral("^(Mac|CVN|Vellora|Q)[A-Za-z]+$|ViewController|ContainerView|^[a-z]+[A-Z][A-Za-z]*$"));
    int interactive = 0;
    QStringList unnamed, identifiers;
    for (const auto& node : first.nodes) {
        const QString role = node.value("role").toString();
        const QString name = node.value("name").toString();
        if (identifier.match(name).hasMatch())
            identifiers << role + QStringLiteral(" \"") + name + QStringLiteral("\" at ") +
                               node.value("path").toString();
        if (!isInteractive(node))
            continue;
        ++interactive;
        if (name.trimmed().isEmpty())
            unnamed << role + QStringLiteral(" at ") + node.value("path").toString();
    }
    EXPECT_GT(interactive, 60);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(identifiers.isEmpty()) << identifiers.join(QLatin1Char('\n')).toStdString();

    struct Range {
        const char* name;
        double minimum, maximum;
    };
    for (const Range& r : {Range{"Tempo", -95, 300}, Range{"Pitch", -24.9, 24.9}}) {
        const QJsonObject wheel = first.slider(QString::fromLatin1(r.name));
        ASSERT_FALSE(wheel.isEmpty()) << r.name;
        EXPECT_TRUE(wheel.value("focusable").toBool()) << r.name;
        EXPECT_TRUE(wheel.contains("value")) << r.name;
        EXPECT_NEAR(wheel.value("minimum").toDouble(), r.minimum, 1e-3) << r.name;
        EXPECT_NEAR(wheel.value("maximum").toDouble(), r.maximum, 1e-3) << r.name;
    }
    for (const char* knob : {"Music Gain", "Music Pan"}) {
        const QJsonObject k = first.slider(QString::fromLatin1(knob));
        ASSERT_FALSE(k.isEmpty()) << knob;
        EXPECT_TRUE(k.contains("value")) << knob;
        EXPECT_LT(k.value("minimum").toDouble(), k.value("maximum").toDouble()) << knob;
    }

    // The windows and panes were read too (their controls are in the names checked above).
    QStringList opened;
    for (const auto& s : first.steps)
        if (s.value("step").toString() == QLatin1String("open") && s.value("found").toBool() &&
            s.value("opened").toBool())
            opened << s.value("shown").toString();
    EXPECT_EQ(opened, QStringList({"Export Song", "Add Filter", "Filter Songs", "Preferences", "Audio Mark Editor"}))
        << first.errors.toStdString();
    EXPECT_TRUE(first.step("close").value("closed").toBool()) << "Escape left the export panel open";

    // The readouts are read by what they show: the opened song's title and times; playing moves the times and
    // tells the reader so; the tempo readout follows the wheel.
    const QJsonObject play = first.step("play");
    ASSERT_TRUE(play.value("pressed").toBool()) << "no Play button";
    const QJsonObject before = play.value("before").toObject(), after = play.value("after").toObject();
    static const QRegularExpression time(QStringLiteral("^-?\\d+:\\d\\d\\.\\d{3}$"));
    EXPECT_EQ(before.value("Title").toString(), QStringLiteral("Reader Song"));
    for (const char* caption : {"Current time", "Remaining time"}) {
        const QString was = before.value(caption).toString(), now = after.value(caption).toString();
        EXPECT_TRUE(time.match(was).hasMatch()) << caption << ": " << was.toStdString();
        EXPECT_TRUE(time.match(now).hasMatch()) << caption << ": " << now.toStdString();
        EXPECT_NE(was, now) << caption << " did not move while playing";
        EXPECT_TRUE(play.value("told").toArray().contains(QString::fromLatin1(caption)))
            << caption << " changed without telling the reader";
    }
    EXPECT_EQ(before.value("Remaining time").toString(), QStringLiteral("-0:08.000"));

    EXPECT_TRUE(first.step("set-tempo").value("reached").toBool()) << first.errors.toStdString();
    EXPECT_DOUBLE_EQ(first.step("set-tempo").value("value").toDouble(), 20.0);
    EXPECT_EQ(first.step("set-tempo").value("before").toString(), QStringLiteral("1.00x"));
    EXPECT_EQ(first.step("set-tempo").value("shown").toString(), QStringLiteral("1.20x"));
    EXPECT_TRUE(first.step("focus").value("focused").toBool()) << "the pitch wheel never took the focus";
    const QJsonObject up = first.step("key-up");
    EXPECT_TRUE(up.value("reached").toBool()) << first.errors.toStdString();
    EXPECT_NEAR(up.value("value").toDouble(), up.value("before").toDouble() + 1.0, 1e-3);
    EXPECT_DOUBLE_EQ(up.value("tempo").toDouble(), 20.0) << "Up went to the window's tempo shortcut";

    // Started again on the same song: the reader finds the values the first run left.
    const AccessibleRun second = readAccessibleTree(python, env, song, {});
    EXPECT_EQ(second.exitCode, 0) << second.errors.toStdString();
    EXPECT_DOUBLE_EQ(second.slider(QStringLiteral("Tempo")).value("value").toDouble(), 20.0)
        << second.errors.toStdString();
    EXPECT_NEAR(second.slider(QStringLiteral("Pitch")).value("value").toDouble(), up.value("value").toDouble(), 1e-3);
}

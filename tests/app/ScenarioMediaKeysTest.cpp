// The desktop's media keys and now-playing panel on the real program: on a session bus of the test's own, the
// player's name is taken, the song's details read, and play, pause, a position and a seek move the song as a media
// key or the panel would; the desktop's quit ends the program.
#include "ScenarioSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

using namespace scenario;

namespace {

constexpr const char* kMediaKeysService = "org.mpris.MediaPlayer2.vellora";
constexpr const char* kMediaKeysPath = "/org/mpris/MediaPlayer2";

// A session bus of the test's own, as dbus-run-session would give one; the desktop's connection to it.
class MediaKeysBus {
public:
    MediaKeysBus() : m_address(startSessionBus(m_daemon)) {}
    ~MediaKeysBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("media-keys-desktop"));
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    const QString& address() const { return m_address; }
    QDBusConnection desktop() const {
        return QDBusConnection::connectToBus(m_address, QStringLiteral("media-keys-desktop"));
    }

    // A call to the player; the program answers from its own process, so the test may wait for the reply.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kMediaKeysService),
                                                              QString::fromLatin1(kMediaKeysPath), interface, method);
        message.setArguments(args);
        return desktop().call(message, QDBus::Block, kEventTimeoutMs);
    }
    QVariant property(const QString& name) const {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.mpris.MediaPlayer2.Player"), name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QVariantMap metadata() const {
        QVariantMap map;
        property(QStringLiteral("Metadata")).value<QDBusArgument>() >> map;
        return map;
    }
    bool player(const QString& method, const QVariantList& args = {}) const {
        return call(QStringLiteral("org.mpris.MediaPlayer2.Player"), method, args).type() == QDBusMessage::ReplyMessage;
    }
    double positionSeconds() const { return double(property(QStringLiteral("Position")).toLongLong()) / 1e6; }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace

TEST(ScenarioMediaKeys, TheDesktopPlaysPausesAndSeeksTheSongAndReadsItsDetails) {
    if (!toolsInstalled() || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "needs Xvfb, sox, ffmpeg and dbus-daemon";
    Xvfb x;
    ASSERT_TRUE(x.start()) << "the X server did not start";
    MediaKeysBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "the session bus did not start";
    Home home;
    ASSERT_TRUE(home.isValid());
    const QString song = home.filePath(QStringLiteral("Media Song.wav"));
    ASSERT_TRUE(home.makeSine(song, 8, 440));
    QProcessEnvironment env = home.environment(x.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    VelloraProcess app(env, {song});
    ASSERT_TRUE(app.waitForOpenedSong(QStringLiteral("Media Song"))) << app.output().toStdString();
    ASSERT_TRUE(app.pollUntil([&] {
        return bus.desktop().interface()->isServiceRegistered(QString::fromLatin1(kMediaKeysService)).value();
    })) << "the player never took its name";

    // The now-playing panel's details.
    const QVariantMap details = bus.metadata();
    EXPECT_EQ(details.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Media Song"));
    EXPECT_NEAR(double(details.value(QStringLiteral("mpris:length")).toLongLong()) / 1e6, 8.0, 0.05);
    const QDBusObjectPath track = details.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>();
    EXPECT_FALSE(track.path().isEmpty());
    EXPECT_DOUBLE_EQ(bus.property(QStringLiteral("Rate")).toDouble(), 1.0) << "the tempo factor";

    // The panel's slider and its skip buttons: a position, then a seek back from it.
    ASSERT_TRUE(bus.player(QStringLiteral("SetPosition"), {QVariant::fromValue(track), qlonglong(5'000'000)}));
    EXPECT_TRUE(app.pollUntil([&] { return std::abs(bus.positionSeconds() - 5.0) < 0.05; })) << bus.positionSeconds();
    ASSERT_TRUE(bus.player(QStringLiteral("Seek"), {qlonglong(-2'000'000)}));
    EXPECT_TRUE(app.pollUntil([&] { return std::abs(bus.positionSeconds() - 3.0) < 0.05; })) << bus.positionSeconds();

    // Play and pause, as the media keys do: the song plays on from where the seek left it.
    ASSERT_TRUE(bus.player(QStringLiteral("Play")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Playback started at"))) << app.output().toStdString();
    EXPECT_NEAR(app.lastNumber(QStringLiteral("Playback started at ([0-9.]+) s")).value_or(-1), 3.0, 0.1);
    EXPECT_TRUE(app.pollUntil([&] { return bus.property(QStringLiteral("PlaybackStatus")).toString() == "Playing"; }));
    EXPECT_TRUE(app.pollUntil([&] { return bus.positionSeconds() > 3.05; })) << bus.positionSeconds();
    ASSERT_TRUE(bus.player(QStringLiteral("Pause")));
    EXPECT_TRUE(app.pollUntil([&] { return bus.property(QStringLiteral("PlaybackStatus")).toString() == "Paused"; }))
        << bus.property(QStringLiteral("PlaybackStatus")).toString().toStdString();

    // The desktop's quit ends the program as the menu's does.
    EXPECT_EQ(bus.call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Quit")).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(app.waitForExit(), 0) << app.output().toStdString();
}

/*
 * Runs MprisService against a real D-Bus session bus and checks, from the desktop's end, what it
 * answers and what it does to the player. The fixture starts a bus daemon, registers the service
 * on one connection and sends requests from another, all on a single thread. Method calls and
 * property reads both pass through call(), which turns the event loop until the reply arrives.
 * Effects on the player are then awaited with waitFor() before the next step relies on them.
 */
#include "playback/PlaybackFixture.h"

#include "app/MprisService.h"
#include "ScenarioSupport.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// A private session bus of the test's own, as dbus-run-session would give one.
class PrivateBus {
public:
    PrivateBus() : m_address(scenario::startSessionBus(m_daemon)) {}
    ~PrivateBus() {
        // Qt keeps named connections in a process-wide table. A name left there would hand the
        // next test its old connection, to a daemon that has ended, when it asks for "player" or
        // "desktop" again.
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    // An empty address is how a failed start of the daemon shows.
    bool isRunning() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        // The name "desktop" is asked for on every call and so is listed many times;
        // connectToBus() returns the connection already open under a name, and a repeated
        // disconnect finds nothing to do.
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    // Declared before m_address because members are initialised in this order and the address
    // comes from starting this process.
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

struct MprisServiceTest : PlaybackFixture {
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<MprisService> service;
    int raised = 0, quits = 0;

    void SetUp() override {
        PlaybackFixture::SetUp();
        bus = std::make_unique<PrivateBus>();
        // Skipping returns from SetUp with no service made. The test body is not run, but TearDown
        // still is, and resetting the null pointer there does nothing.
        if (!bus->isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        make();
        service = std::make_unique<MprisService>(apc, MprisService::Hooks{[this] { ++raised; }, [this] { ++quits; }});
        ASSERT_TRUE(service->registerOn(bus->connect(QStringLiteral("player"))));
    }
    void TearDown() override {
        // The service goes first, while its connection is still open, then the bus, and last the
        // fixture's player that the service was given.
        service.reset();
        bus.reset();
        PlaybackFixture::TearDown();
    }

    // The desktop's side: a connection of its own. Each call is waited for with the event loop running, since the
    // player answers on this same thread.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {}) {
        QDBusConnection desktop = bus->connect(QStringLiteral("desktop"));
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(MprisService::kServiceName),
                                           QString::fromLatin1(MprisService::kObjectPath), interface, method);
        message.setArguments(args);
        QDBusPendingCall pending = desktop.asyncCall(message, 30000);
        QDeadlineTimer deadline(30000);
        while (!pending.isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // If the deadline passed without an answer this is a message of type InvalidMessage, so
        // checks for ReplyMessage fail instead of hanging.
        return pending.reply();
    }
    QVariant property(const QString& name) {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.mpris.MediaPlayer2.Player"), name});
        // An error reply gives an invalid QVariant, which reads as an empty string or zero.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QVariantMap metadata() {
        QVariantMap map;
        const QVariant value = property(QStringLiteral("Metadata"));
        // D-Bus dictionaries inside a variant arrive still marshalled, so the map has to be
        // streamed out of the QDBusArgument.
        value.value<QDBusArgument>() >> map;
        return map;
    }
    void player(const QString& method, const QVariantList& args = {}) {
        const QDBusMessage reply = call(QStringLiteral("org.mpris.MediaPlayer2.Player"), method, args);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    bool waitFor(const std::function<bool()>& done) {
        QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Asks once more, so a condition met by the last round of events still counts.
        return done();
    }
};

} // namespace

// The road a media key or a now-playing panel takes: the song's details, play, pause, a seek and a position, the
// tempo as the rate, and the window raised.
TEST_F(MprisServiceTest, TheDesktopDrivesTheSongAndReadsItsDetails) {
    EXPECT_EQ(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    auto song = addSong(QStringLiteral("Blue Rondo"), 8.0);
    cvnPerformBlockAndWait(song, [&] {
        song->setValueForKey(QStringLiteral("The Quartet"), QStringLiteral("artist"));
        song->setValueForKey(QStringLiteral("Time Out"), QStringLiteral("albumTitle"));
    });
    apc->setCurrentItemLocalData(song);
    ASSERT_TRUE(waitFor([&] { return apc->mediaItemDuration() > 0; }));

    const QVariantMap details = metadata();
    EXPECT_EQ(details.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Blue Rondo"));
    EXPECT_EQ(details.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("The Quartet")});
    EXPECT_EQ(details.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Time Out"));
    EXPECT_NEAR(details.value(QStringLiteral("mpris:length")).toLongLong() / 1e6, 8.0, 0.1);
    // The picture (the placeholder for a song without its own) as a file the desktop can read.
    const QUrl art(details.value(QStringLiteral("mpris:artUrl")).toString());
    ASSERT_TRUE(art.isLocalFile()) << art.toString().toStdString();
    EXPECT_FALSE(QImage(art.toLocalFile()).isNull()) << art.toString().toStdString();
    // Kept because SetPosition below must name the track it is meant for.
    const QString track = details.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    EXPECT_TRUE(track.startsWith(QStringLiteral("/com/corvanetech/Vellora/track/"))) << track.toStdString();

    player(QStringLiteral("PlayPause"));
    ASSERT_TRUE(waitFor([&] { return apc->isPlaying(); }));
    EXPECT_EQ(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    player(QStringLiteral("Pause"));
    ASSERT_TRUE(waitFor([&] { return !apc->isPlaying(); }));
    EXPECT_EQ(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));

    // MPRIS counts in microseconds: 5'000'000 is 5.0 seconds. The song is paused, so the position
    // stays put while it is compared.
    player(QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath(track)), qlonglong(5'000'000)});
    ASSERT_TRUE(waitFor([&] { return std::abs(apc->mediaItemCurrentPosition() - 5.0) < 0.05; }));
    EXPECT_NEAR(property(QStringLiteral("Position")).toLongLong() / 1e6, 5.0, 0.05);
    // Seek is relative, unlike SetPosition: 5.0 - 2.0 = 3.0 seconds.
    player(QStringLiteral("Seek"), {qlonglong(-2'000'000)});
    ASSERT_TRUE(waitFor([&] { return std::abs(apc->mediaItemCurrentPosition() - 3.0) < 0.05; }));
    // A position for another track is stale and ignored.
    player(QStringLiteral("SetPosition"),
           {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/com/corvanetech/Vellora/track/other"))),
            qlonglong(1'000'000)});
    EXPECT_NEAR(apc->mediaItemCurrentPosition(), 3.0, 0.05);

    // The tempo change is in percent and the rate is a factor: 1 - 25/100 = 0.75.
    apc->setTempoChange(-25.0f);
    EXPECT_NEAR(property(QStringLiteral("Rate")).toDouble(), 0.75, 1e-6);

    // Raise belongs to the root interface, not the Player one, so it goes through call() directly;
    // the hook given in SetUp counts it.
    const QDBusMessage raise = call(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"));
    EXPECT_EQ(raise.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(raised, 1);
}

// A second player cannot take the name: the first keeps the media keys.
TEST_F(MprisServiceTest, TheNameBelongsToOnePlayer) {
    // It shares the player but gets a connection of its own, so the bus has two rivals for one
    // name to decide between. The property read afterwards shows that the name is still answered.
    MprisService second(apc, {});
    EXPECT_FALSE(second.registerOn(bus->connect(QStringLiteral("second"))));
    EXPECT_EQ(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
}

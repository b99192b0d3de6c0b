/*
 * Checks the event reporter, its reply rules and the collector that groups events into batches.
 * Most reporter tests replace the timer and the sender: each post is stored with its completion
 * callback, and the test plays the server by calling that callback with a chosen outcome. The
 * outcome decides whether the event leaves the queue, which server comes next and how long the
 * timer waits. One test uses a local server instead, to check the signature over a real
 * connection. The collector tests run on a clock they set by hand, so the hour limit needs no
 * waiting.
 */
#include "LocalHttpServer.h"

#include "online/ZOVManager.h"
#include "model/ZOVStats.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Outcome = ZOVManager::Outcome;
// Signs in the reporter and verifies in the tests, so both sides must use this one constant.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Ticks only when the test says; remembers each interval it was started with.
class FakeTimer : public ZOVManager::Timer {
public:
    // The timer is handed over to the reporter, so the test keeps its view of it through this
    // shared list of intervals.
    explicit FakeTimer(std::shared_ptr<QList<qint64>> starts) : m_starts(std::move(starts)) {}
    void start(qint64 seconds, std::function<void()> tick) override {
        // Appends on every start, so the length of the list shows whether the timer was restarted,
        // even with an unchanged interval.
        m_starts->append(seconds);
        m_tick = std::move(tick);
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

private:
    std::shared_ptr<QList<qint64>> m_starts;
    std::function<void()> m_tick;
    bool m_active = false;
};

// A request held back from the network. Nothing is answered until the test calls done, so the
// event can be examined while it is still waiting.
struct Post {
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::function<void(const Outcome&)> done;
};

// Sets up a reporter with a valid configuration, a recording sender and an event file in a
// temporary directory.
class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_configuration.serverURL = QStringLiteral("https://api.stats.example:4443/api/v1");
        m_configuration.signingKey = kKey;
        // The leading dot is part of the match: it admits eu.stats.example but not
        // evilstats.example.
        m_configuration.domainSuffixes = {QStringLiteral(".stats.example")};
        m_configuration.eventFilename = m_dir.filePath(QStringLiteral("ZOVEvents.txt"));
        m_reporter = make(m_configuration);
    }
    // Reporters made here share one list of posts and one of timer starts. The sender holds its
    // list by shared pointer, so it does not depend on the fixture.
    ZOVManager::Ptr make(const ZOVManager::Configuration& configuration) {
        auto posts = m_posts;
        return ZOVManager::create(configuration, std::make_unique<FakeTimer>(m_starts),
                                  [posts](const QUrl& url, const QByteArray& body,
                                          const QList<QPair<QByteArray, QByteArray>>& headers,
                                          std::function<void(const Outcome&)> done) {
                                      posts->append(Post{url, body, headers, std::move(done)});
                                  });
    }
    // Tests that expect a post call this before sendEvent().
    void connect() { m_reporter->networkStatusChanged(2); }
    // The content type is acceptable by default, so the status alone decides unless a test adds
    // headers. Header names are given in lower case.
    static Outcome reply(int status, QHash<QByteArray, QByteArray> headers = {}) {
        Outcome o;
        o.status = status;
        o.contentType = "application/json";
        o.headers = std::move(headers);
        return o;
    }

    QTemporaryDir m_dir;
    ZOVManager::Configuration m_configuration;
    std::shared_ptr<QList<qint64>> m_starts = std::make_shared<QList<qint64>>();
    std::shared_ptr<QList<Post>> m_posts = std::make_shared<QList<Post>>();
    ZOVManager::Ptr m_reporter;
};

// Events "0" to "100" are 101, one too many. The oldest is dropped, so the queue runs from "1" to
// "100".
TEST_F(ReporterTest, TheQueueKeepsTheNewestHundredEvents) {
    for (int i = 0; i < 101; ++i)
        m_reporter->addUpgradeEvent(QString::number(i));
    ASSERT_EQ(m_reporter->queuedEvents().size(), 100);
    const auto payload = [](const QVariant& e) {
        return e.toMap().value(QStringLiteral("payload")).toMap().value(QStringLiteral("version")).toString();
    };
    EXPECT_EQ(payload(m_reporter->queuedEvents().first()), QStringLiteral("1"));
    EXPECT_EQ(payload(m_reporter->queuedEvents().last()), QStringLiteral("100"));
}

// Three configurations that switch the reporter off: no key, no server, and a server address
// without https. The whole life cycle is then run to show that each call does nothing, down to
// leaving no event file behind.
TEST_F(ReporterTest, WithoutServerOrKeyNothingIsQueuedOrSent) {
    for (auto change : {std::function<void(ZOVManager::Configuration&)>([](auto& c) { c.signingKey.clear(); }),
                        std::function<void(ZOVManager::Configuration&)>([](auto& c) { c.serverURL.clear(); }),
                        std::function<void(ZOVManager::Configuration&)>(
                            [](auto& c) { c.serverURL = QStringLiteral("http://api.stats.example/api/v1"); })}) {
        auto configuration = m_configuration;
        change(configuration);
        auto reporter = make(configuration);
        EXPECT_FALSE(reporter->isActive());
        reporter->activate();
        reporter->addUpgradeEvent(QStringLiteral("1.0"));
        reporter->networkStatusChanged(2);
        reporter->sendEvent();
        reporter->deactivate();
        EXPECT_TRUE(reporter->queuedEvents().isEmpty());
    }
    EXPECT_TRUE(m_posts->isEmpty());
    EXPECT_FALSE(QFile::exists(m_configuration.eventFilename));
}

TEST_F(ReporterTest, APostIsSignedOverItsExactBodyAndRemovedWhenAccepted) {
    m_reporter->addUserEvents({QVariantMap{{QStringLiteral("name"), QStringLiteral("x")},
                                           {QStringLiteral("time"), QStringLiteral("t")},
                                           {QStringLiteral("value"), QVariantMap()}}});
    connect();
    m_reporter->sendEvent();
    ASSERT_EQ(m_posts->size(), 1);
    const Post& post = m_posts->first();
    EXPECT_EQ(post.url, QUrl(m_configuration.serverURL));
    QByteArray hmac;
    for (const auto& header : post.headers)
        if (header.first == "Content-HMAC")
            hmac = header.second;
    // Computed over the captured bytes, not over JSON parsed and written again, since a different
    // key order or spacing would give a different digest.
    const QByteArray expected =
        "sha1 " + QMessageAuthenticationCode::hash(post.body, kKey.toLatin1(), QCryptographicHash::Sha1).toHex();
    EXPECT_EQ(hmac, expected);
    const QJsonObject event = QJsonDocument::fromJson(post.body).object();
    EXPECT_EQ(event.value(QStringLiteral("target")).toString(), QStringLiteral("user"));
    EXPECT_FALSE(event.contains(QStringLiteral("device")));
    // The JSON is compact. The check works because none of the test's own values contains a space.
    EXPECT_FALSE(post.body.contains(' '));
    // The event leaves the queue only on this answer; until then it is merely in flight.
    post.done(reply(200));
    EXPECT_TRUE(m_reporter->queuedEvents().isEmpty());
}

// One reporter goes through all the replies, so each expected interval depends on the steps before
// it.
TEST_F(ReporterTest, FailuresBackOffAndThrottlingFollowsRetryAfter) {
    m_reporter->addUpgradeEvent(QStringLiteral("2.0"));
    connect();
    // Sends the waiting event and answers that post at once. It is also used with status 200,
    // which is not a failure.
    auto fail = [&](const Outcome& outcome) {
        m_reporter->sendEvent();
        m_posts->last().done(outcome);
    };
    // Each server error doubles the interval, from 10 to 20 to 40 seconds. The accepted reply
    // after them empties the queue and puts the interval back to 10.
    fail(reply(500));
    EXPECT_EQ(m_reporter->timerInterval(), 20);
    fail(reply(502));
    EXPECT_EQ(m_reporter->timerInterval(), 40);
    fail(reply(200));
    EXPECT_EQ(m_reporter->queuedEvents().size(), 0);
    EXPECT_EQ(m_reporter->timerInterval(), 10);
    m_reporter->addUpgradeEvent(QStringLiteral("2.1"));
    struct Case {
        QHash<QByteArray, QByteArray> headers;
        qint64 interval;
    };
    // The rows with 120 come before others so that a return to 10 is a visible change. A value of
    // 0, a date or no header gives the normal 10, and 999999 is cut to 86400, one day.
    const Case cases[] = {
        {{{"retry-after", "120"}}, 120},
        {{{"retry-after", "0"}}, 10},
        {{{"retry-after", "120"}}, 120},
        {{{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}}, 10},
        {{}, 10},
        {{{"retry-after", "999999"}}, 86400},
    };
    for (const Case& c : cases) {
        fail(reply(429, c.headers));
        EXPECT_EQ(m_reporter->timerInterval(), c.interval);
    }
    // A positive wait below the minimum is raised: 3 becomes 5. Throttling keeps the event, so the
    // one added above is still queued after seven such replies.
    fail(reply(503, {{"retry-after", "3"}}));
    EXPECT_EQ(m_reporter->timerInterval(), 5);
    EXPECT_EQ(m_reporter->queuedEvents().size(), 1);
    // At the cap a back-off changes nothing and does not restart the timer.
    m_reporter->resetTimerInterval(86400);
    // Doubling 86400 would pass the cap, so the interval stays and the count of starts must not
    // grow.
    const qsizetype starts = m_starts->size();
    fail(reply(500));
    EXPECT_EQ(m_reporter->timerInterval(), 86400);
    EXPECT_EQ(m_starts->size(), starts);
    // A 400 means the event itself was refused. It is dropped instead of being sent again, and the
    // interval returns to normal.
    fail(reply(400));
    EXPECT_TRUE(m_reporter->queuedEvents().isEmpty());
    EXPECT_EQ(m_reporter->timerInterval(), 10);
}

TEST(ReporterReplies, OnlyJsonRepliesInTheSuccessRangeAreAccepted) {
    struct Case {
        int status;
        QByteArray type;
        QByteArray body;
        bool accepted;
    };
    // A reply needs a status from 200 to 299, a JSON-like type and a body that is empty or parses.
    // Parameters after the type are ignored. Status 0 stands for no reply at all.
    const Case cases[] = {
        {200, "application/json", "", true},
        {204, "text/json; charset=utf-8", "{}", true},
        {299, "text/javascript", "[1]", true},
        {200, "text/html", "{}", false},
        {200, "application/json", "not json", false},
        {300, "application/json", "", false},
        {0, "", "", false},
    };
    for (const Case& c : cases) {
        ZOVManager::Outcome outcome;
        outcome.status = c.status;
        outcome.contentType = c.type;
        outcome.body = c.body;
        EXPECT_EQ(ZOVManager::isAcceptedReply(outcome), c.accepted) << c.status << " " << c.type.toStdString();
    }
}

TEST_F(ReporterTest, RedirectsGoOnlyToTheServicesOwnHostsOverHttps) {
    m_reporter->addUpgradeEvent(QStringLiteral("3.0"));
    connect();
    struct Case {
        int status;
        QByteArray location;
        QString first;
    };
    const QString home = m_configuration.serverURL;
    // Each refused row breaks one rule: a foreign host, the suffix in the middle of the host
    // instead of at its end, the suffix without its dot, and a target without https. The last row
    // meets them all, so it becomes the first choice.
    const Case cases[] = {
        {307, "https://evil.example/api", home},
        {307, "https://stats.example.evil.example/api", home},
        {307, "https://evilstats.example/api", home},
        {301, "http://eu.stats.example/api", home},
        {307, "https://eu.stats.example/api/v1", QStringLiteral("https://eu.stats.example/api/v1")},
    };
    for (const Case& c : cases) {
        m_reporter->sendEvent();
        m_posts->last().done(reply(c.status, {{"location", c.location}}));
        EXPECT_EQ(m_reporter->chooseServer(), c.first) << c.location.toStdString();
        // A redirect, followed or refused, is not a failure for the timer: the interval does not
        // double.
        EXPECT_EQ(m_reporter->timerInterval(), 10);
    }
    m_reporter->sendEvent();
    EXPECT_EQ(m_posts->last().url, QUrl(QStringLiteral("https://eu.stats.example/api/v1")));
    // The redirects did not deliver the event, so it is still queued and goes to the new server.
    EXPECT_EQ(m_reporter->queuedEvents().size(), 1);
    // No reply: the next server takes over and the interval doubles.
    m_posts->last().done(reply(0));
    EXPECT_EQ(m_reporter->chooseServer(), home);
    EXPECT_EQ(m_reporter->timerInterval(), 20);
}

TEST_F(ReporterTest, TheQueueGoesToTheFileAndComesBackFirst) {
    m_reporter->addUpgradeEvent(QStringLiteral("old"));
    // Deactivating moves the queue to the event file, so memory is empty afterwards.
    m_reporter->deactivate();
    EXPECT_TRUE(m_reporter->queuedEvents().isEmpty());
    ASSERT_TRUE(QFile::exists(m_configuration.eventFilename));
    // An empty queue leaves the file alone.
    m_reporter->deactivate();
    ASSERT_TRUE(QFile::exists(m_configuration.eventFilename));
    auto next = make(m_configuration);
    // Added before activation on purpose: the stored event must go in front of one that is already
    // queued, which keeps the order of time.
    next->addUpgradeEvent(QStringLiteral("new"));
    next->activate();
    // The file is removed once read, so the same events cannot be loaded a second time.
    EXPECT_FALSE(QFile::exists(m_configuration.eventFilename));
    ASSERT_EQ(next->queuedEvents().size(), 2);
    EXPECT_EQ(
        next->queuedEvents().at(0).toMap().value(QStringLiteral("payload")).toMap().value(QStringLiteral("version")),
        QStringLiteral("old"));
    // A file that is no archive adds nothing and goes.
    next->deactivate();
    QFile bad(m_configuration.eventFilename);
    // Opening for writing truncates the archive that deactivate() has just written, so only the
    // garbage remains.
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("garbage");
    bad.close();
    auto third = make(m_configuration);
    third->activate();
    EXPECT_TRUE(third->queuedEvents().isEmpty());
    EXPECT_FALSE(QFile::exists(m_configuration.eventFilename));
    third->deactivate();
}

// No sender is passed to create() here, so the reporter's own one does the posting.
TEST(ReporterServer, TheLocalServerFindsTheSignatureOfTheExactBytes) {
    LocalHttpServer server;
    ASSERT_TRUE(server.isListening());
    auto verified = std::make_shared<int>(0);
    // Recomputes the digest from the body as received, so a byte changed between signing and
    // sending would give 403 and leave the counter at 0.
    server.setHandler([verified](const LocalHttpServer::Request& request) {
        const QByteArray expected =
            "sha1 " + QMessageAuthenticationCode::hash(request.body, kKey.toLatin1(), QCryptographicHash::Sha1).toHex();
        const bool ok = request.method == "POST" && request.headers.value("content-hmac") == expected &&
                        request.headers.value("content-type") == "application/json";
        if (ok)
            ++*verified;
        return LocalHttpServer::Reply{ok ? 200 : 403, "{}", {{"Content-Type", "application/json"}}, false};
    });
    QTemporaryDir dir;
    ZOVManager::Configuration configuration;
    configuration.serverURL = server.url(QStringLiteral("/api/v1")).toString();
    configuration.signingKey = kKey;
    configuration.eventFilename = dir.filePath(QStringLiteral("ZOVEvents.txt"));
    auto starts = std::make_shared<QList<qint64>>();
    auto reporter = ZOVManager::create(configuration, std::make_unique<FakeTimer>(starts));
    // The accented letter takes two bytes in UTF-8, so the signature has to cover the encoded
    // bytes and not the characters.
    reporter->addUpgradeEvent(QString::fromUtf8("4.0 \xc3\xa9"));
    reporter->networkStatusChanged(2);
    reporter->sendEvent();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return reporter->queuedEvents().isEmpty(); }, std::chrono::seconds(60)));
    // An empty queue is not proof enough, since a refused event can be dropped too. The counter
    // shows that the one request was signed correctly.
    EXPECT_EQ(*verified, 1);
}

// ----- the collector

class CollectorTest : public ::testing::Test {
protected:
    // Declared before m_stats because its callbacks use the clock and the list of batches; members
    // are built in the order they are declared.
    QDateTime m_now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    QList<QVariantList> m_batches;
    ZOVStats m_stats{[this](const QVariantList& batch) { m_batches.append(batch); }, [this] { return m_now; }};
};

// The clock stands still, so only the count can trigger the batch: 49 events stay pending and the
// 50th sends all of them, oldest first.
TEST_F(CollectorTest, FiftyEventsMakeABatch) {
    for (int i = 0; i < 49; ++i)
        m_stats.addEventNamed(QStringLiteral("e%1").arg(i), QVariantMap());
    EXPECT_TRUE(m_batches.isEmpty());
    m_stats.addEventNamed(QStringLiteral("e49"), QVariantMap());
    ASSERT_EQ(m_batches.size(), 1);
    EXPECT_EQ(m_batches.first().size(), 50);
    EXPECT_EQ(m_batches.first().first().toMap().value(QStringLiteral("name")), QStringLiteral("e0"));
    EXPECT_EQ(m_batches.first().first().toMap().value(QStringLiteral("time")), QStringLiteral("2026-01-01T12:00:00Z"));
    EXPECT_EQ(m_stats.pendingCount(), 0);
}

// The hour runs from the collector's creation and then from the last batch. At 3600 seconds the
// event waits, at 3601 the next one sends both. Another 3600 seconds later an event waits again,
// and one second more brings the second batch.
TEST_F(CollectorTest, TheFirstEventAfterAnHourGoesAtOnceAndTheHourRestarts) {
    m_now = m_now.addSecs(3600);
    m_stats.addEventNamed(QStringLiteral("at the hour"), QVariantMap());
    EXPECT_TRUE(m_batches.isEmpty()); // strictly more than an hour
    m_now = m_now.addSecs(1);
    m_stats.addEventNamed(QStringLiteral("after"), QVariantMap());
    ASSERT_EQ(m_batches.size(), 1);
    EXPECT_EQ(m_batches.first().size(), 2);
    m_now = m_now.addSecs(3600);
    m_stats.addEventNamed(QStringLiteral("again at the hour"), QVariantMap());
    EXPECT_EQ(m_batches.size(), 1);
    m_now = m_now.addSecs(1);
    m_stats.addEventNamed(QStringLiteral("again after"), QVariantMap());
    EXPECT_EQ(m_batches.size(), 2);
}

// Two events are far below the limit of 50, yet the quit event sends them at once and is itself
// the last in the batch.
TEST_F(CollectorTest, TheQuitActionHandsOverEverything) {
    m_stats.addEventNamed(QStringLiteral("one"), QVariantMap());
    m_stats.addEventNamed(ZOVStats::kQuitEventName, QVariantMap());
    ASSERT_EQ(m_batches.size(), 1);
    ASSERT_EQ(m_batches.first().size(), 2);
    EXPECT_EQ(m_batches.first().last().toMap().value(QStringLiteral("name")), ZOVStats::kQuitEventName);
}

TEST_F(CollectorTest, EventsFromOtherThreadsReachTheMainThreadAsOneBatch) {
    std::thread worker([this] {
        for (int i = 0; i < 50; ++i)
            m_stats.addEventNamed(QStringLiteral("w%1").arg(i), QVariantMap());
    });
    // Joining first means the worker is done with the collector before the test looks at it. The
    // batch is delivered through the main loop, which has to run before it can be seen.
    worker.join();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return !m_batches.isEmpty(); }));
    EXPECT_EQ(m_batches.first().size(), 50);
}

} // namespace

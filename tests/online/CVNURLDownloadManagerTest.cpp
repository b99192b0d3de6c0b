/*
 * Runs the download queue against a real server on the loopback address and checks what its users
 * see: status, status text, saved file, and the list file that carries unfinished downloads into
 * the next run. The fixture gives each of its tests a temporary folder, a server and a queue;
 * enqueue() starts a download and returns a record that the completion block fills in. The server
 * answers from the event loop, so a test sets its replies, enqueues, then runs the loop with
 * waitFor() until the block has counted a call.
 */
#include "LocalHttpServer.h"
#include "TestCertificate.h"

#include "online/CVNURLDownloadManager.h"
#include "online/OnlineNetwork.h"
#include "utilities/CVNFileManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Reply = LocalHttpServer::Reply;

class DownloadQueueTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but not TearDown(), which is why TearDown() checks
    // m_manager. The list's own folder is not made here; a test that writes the list file by hand
    // must create it first.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_server.isListening());
        QDir(m_dir.path()).mkpath(QStringLiteral("downloads"));
        m_manager = CVNURLDownloadManager::create(archivePath(), downloadFolder());
    }
    // Saves still pending write into m_dir, so they have to end before the fixture's destruction
    // removes that folder.
    void TearDown() override {
        if (m_manager)
            m_manager->waitForPendingSaves();
    }
    QString archivePath() const { return m_dir.filePath(QStringLiteral("list/urlDownloadList.archive")); }
    QUrl downloadFolder() const { return QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("downloads"))); }
    // Gives false when the condition has not come true within 60 seconds. Callers wrap it in
    // ASSERT_TRUE, so that a download that never ends stops the test instead of letting later
    // checks read empty results.
    static bool waitFor(const std::function<bool()>& done) {
        return vtest::runMainLoopUntil(done, std::chrono::seconds(60));
    }
    // Enqueues the path of the server and counts the completions with their last status.
    struct Tracked {
        CVNURLDownload::Ptr download;
        // The results sit behind shared pointers because the completion block works on its own
        // copy of the struct: what it writes there shows in the copy that enqueue() returned to
        // the test.
        std::shared_ptr<int> calls = std::make_shared<int>(0);
        std::shared_ptr<CVNURLDownloadStatus> last = std::make_shared<CVNURLDownloadStatus>();
        std::shared_ptr<QString> text = std::make_shared<QString>();
        std::shared_ptr<QByteArray> contents = std::make_shared<QByteArray>();
        std::shared_ptr<QString> file = std::make_shared<QString>();
    };
    Tracked enqueue(const QUrl& url, const QVariantMap& info = {}) {
        Tracked t;
        // The block copies t before the assignment takes place, so its copy has a null download.
        // It must therefore use the argument d, and it does not keep the download alive through
        // its own block.
        t.download = m_manager->enqueueDownloadWithURL(url, info, [t](const CVNURLDownload::Ptr& d) {
            ++*t.calls;
            *t.last = d->downloadStatus();
            *t.text = d->statusString();
            *t.file = d->localFileURL().toLocalFile();
            // The file is read inside the block because the download gives up its local URL once
            // the block has run. A failed or cancelled download without a readable file leaves
            // contents empty.
            QFile file(*t.file);
            if (file.open(QIODevice::ReadOnly))
                *t.contents = file.readAll();
        });
        return t;
    }

    // Members are destroyed in reverse order: the fixture's hold on the queue goes first, then the
    // server, and the folder last, while nothing in the fixture needs it any more.
    QTemporaryDir m_dir;
    LocalHttpServer m_server;
    CVNURLDownloadManager::Ptr m_manager;
};

TEST_F(DownloadQueueTest, DownloadsTheFileIntoTheFolderAndCompletesOnce) {
    // The fields of Reply are given by position: status, body, headers, hold. A true in the fourth
    // place makes the server keep the answer until release().
    m_server.setReply("/music/song.mp3", Reply{200, QByteArray(5000, 'x'), {}, false});
    auto t = enqueue(m_server.url(QStringLiteral("/music/song.mp3")));
    ASSERT_TRUE(waitFor([&] { return *t.calls > 0; }));
    EXPECT_EQ(*t.calls, 1);
    EXPECT_EQ(*t.last, kCVNURLDownloadStatusComplete);
    EXPECT_EQ(*t.text, QStringLiteral("Complete"));
    EXPECT_EQ(*t.contents, QByteArray(5000, 'x'));
    // The server sent no name of its own, so the file takes the last component of the URL's path.
    EXPECT_EQ(*t.file, QDir(downloadFolder().toLocalFile()).filePath(QStringLiteral("song.mp3")));
    // Complete downloads keep their length; the file stays for the block's owner.
    EXPECT_EQ(t.download->currentLength(), 5000);
    // The same URL was set while the block ran, as t.file shows. Code that wants the file later
    // has to note its path in the block.
    EXPECT_TRUE(t.download->localFileURL().isEmpty());
    EXPECT_TRUE(QFile::exists(*t.file));
    vtest::runMainLoopFor(std::chrono::milliseconds(0));
    // The queue may let go of a download after its block has run, so the count is waited for and
    // not checked at once.
    ASSERT_TRUE(waitFor([&] { return m_manager->numActiveDownloads() == 0; }));
}

// Both URLs end in take.mp3 and so aim at the same file. The first reply is held, which keeps the
// first download running for as long as the test needs to look at the second.
TEST_F(DownloadQueueTest, DownloadsOfOneFileNameRunOneAfterTheOther) {
    m_server.setReply("/a/take.mp3", Reply{200, "first", {}, true});
    m_server.setReply("/b/take.mp3", Reply{200, "second", {}, false});
    auto first = enqueue(m_server.url(QStringLiteral("/a/take.mp3")));
    auto second = enqueue(m_server.url(QStringLiteral("/b/take.mp3")));
    ASSERT_TRUE(waitFor([&] { return m_server.waitingCount("/a/take.mp3") == 1; }));
    // A download that waits for its file name counts as active too: the count is 2 while the
    // second is still New and the server has seen no request for it.
    ASSERT_TRUE(waitFor([&] { return m_manager->numActiveDownloads() == 2; }));
    EXPECT_EQ(second.download->downloadStatus(), kCVNURLDownloadStatusNew);
    EXPECT_EQ(m_server.requestCount("/b/take.mp3"), 0);
    m_server.release("/a/take.mp3");
    ASSERT_TRUE(waitFor([&] { return *second.calls > 0; }));
    EXPECT_EQ(*first.last, kCVNURLDownloadStatusComplete);
    // The block read this file as soon as the first download ended. Had the second started early
    // or overwritten it before the block, the bytes would be \"second\" or a mixture.
    EXPECT_EQ(*first.contents, QByteArray("first"));
    EXPECT_EQ(*second.last, kCVNURLDownloadStatusComplete);
    EXPECT_EQ(*second.contents, QByteArray("second"));
}

TEST_F(DownloadQueueTest, AServerErrorFailsWithTheStatusText) {
    // No reply is set for this path, so the server answers 404 with an empty body.
    auto t = enqueue(m_server.url(QStringLiteral("/missing.mp3")));
    ASSERT_TRUE(waitFor([&] { return *t.calls > 0; }));
    // Keeps the loop running a little after the first call, so that a second call for the same
    // failure would be counted.
    vtest::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(*t.calls, 1);
    EXPECT_EQ(*t.last, kCVNURLDownloadStatusFailed);
    EXPECT_EQ(*t.text, QStringLiteral("Failed not found"));
    EXPECT_EQ(t.download->currentLength(), 0);
}

// Addresses that are neither http nor https still go through the queue and reach the block like
// any failure, with the text of a failed connection, so callers need no separate path for them.
TEST_F(DownloadQueueTest, OnlyWebAddressesAreFetched) {
    for (const QString& url : {QStringLiteral("file:///etc/passwd"), QStringLiteral("ftp://127.0.0.1/x.mp3"),
                               QStringLiteral("data:text/plain,hello")}) {
        auto t = enqueue(QUrl(url));
        ASSERT_TRUE(waitFor([&] { return *t.calls > 0; })) << url.toStdString();
        EXPECT_EQ(*t.last, kCVNURLDownloadStatusFailed) << url.toStdString();
        EXPECT_EQ(*t.text, QStringLiteral("Failed to connect to server.")) << url.toStdString();
    }
}

TEST_F(DownloadQueueTest, CancellingAWaitingDownloadEndsItCancelled) {
    m_server.setReply("/a/same.mp3", Reply{200, "held", {}, true});
    auto running = enqueue(m_server.url(QStringLiteral("/a/same.mp3")));
    auto waiting = enqueue(m_server.url(QStringLiteral("/b/same.mp3")));
    ASSERT_TRUE(waitFor([&] { return m_server.waitingCount("/a/same.mp3") == 1; }));
    // The two share the name same.mp3, so the second cannot start while the first is held. This
    // makes sure the cancel below meets a download that has not begun.
    ASSERT_EQ(waiting.download->downloadStatus(), kCVNURLDownloadStatusNew);
    m_manager->cancelDownload(waiting.download);
    // The loop does not run between the cancel and this check, so the block has to be called
    // before cancelDownload() returns. The same holds for cleanupDownload() below.
    EXPECT_EQ(*waiting.calls, 1);
    EXPECT_EQ(*waiting.last, kCVNURLDownloadStatusCancelled);
    EXPECT_EQ(*waiting.text, QStringLiteral("Cancelled"));
    // Cleaning up a running download still tells its block once, cancelled.
    m_manager->cleanupDownload(running.download);
    EXPECT_EQ(*running.calls, 1);
    EXPECT_EQ(*running.last, kCVNURLDownloadStatusCancelled);
    EXPECT_FALSE(m_manager->downloads().contains(running.download));
    // The late answer must not bring a second call to a download that was already told it was
    // cancelled. The name same.mp3 is free by now, yet the cancelled waiter must not send its
    // request either.
    m_server.release("/a/same.mp3");
    vtest::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(*running.calls, 1);
    EXPECT_EQ(m_server.requestCount("/b/same.mp3"), 0);
}

TEST_F(DownloadQueueTest, WaitingAndRunningDownloadsRestartFromTheListFile) {
    m_server.setReply("/again.mp3", Reply{200, "fresh", {}, false});
    // Builds by hand the list that an earlier run could have left: one download cut off after 3
    // bytes and one that had finished. Neither is given a block, since the new queue has to report
    // through its default block.
    auto stale = CVNURLDownload::downloadWithURL(m_server.url(QStringLiteral("/again.mp3")), downloadFolder(), {}, {});
    stale->forceDownloadStatusTo(kCVNURLDownloadStatusDownloading);
    stale->setCurrentLength(3);
    auto done = CVNURLDownload::downloadWithURL(m_server.url(QStringLiteral("/done.mp3")), downloadFolder(), {}, {});
    done->forceDownloadStatusTo(kCVNURLDownloadStatusComplete);
    // A file left by the run that ended is recreated from the start.
    QFile old(QDir(downloadFolder().toLocalFile()).filePath(QStringLiteral("again.mp3")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // These 25 bytes are longer than the 5 of \"fresh\" on purpose. Writing over them without
    // truncating would leave \"freshytes that are longer\", and appending would keep the old text
    // in front; both fail the comparison below.
    old.write("old bytes that are longer");
    old.close();
    QDir().mkpath(QFileInfo(archivePath()).absolutePath());
    QFile list(archivePath());
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(CVNURLDownloadManager::archiveDataForDownloads({stale, done}));
    list.close();

    // The fixture's first queue uses the same list path, so its saves are finished before a second
    // queue is made on it.
    m_manager->waitForPendingSaves();
    auto calls = std::make_shared<int>(0);
    auto contents = std::make_shared<QByteArray>();
    m_manager = CVNURLDownloadManager::create(archivePath(), downloadFolder());
    // Set before the loop runs again, so that it is in place when the restored download ends.
    m_manager->setDefaultCompletionBlock([calls, contents](const CVNURLDownload::Ptr& d) {
        ++*calls;
        QFile file(d->localFileURL().toLocalFile());
        if (d->downloadStatus() == kCVNURLDownloadStatusComplete && file.open(QIODevice::ReadOnly))
            *contents = file.readAll();
    });
    // The finished download was the last run's: neither the queue nor the list file keeps it.
    ASSERT_EQ(m_manager->downloads().size(), 1);
    EXPECT_EQ(m_manager->downloads().at(0)->downloadURL(), stale->downloadURL());
    // The new queue drops the finished entry from the file as well as from memory. Its save has to
    // be on disk before the file is read back.
    m_manager->waitForPendingSaves();
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(CVNURLDownloadManager::downloadsFromArchiveData(list.readAll()).size(), 1);
    list.close();
    ASSERT_TRUE(waitFor([&] { return *calls > 0; }));
    EXPECT_EQ(*contents, QByteArray("fresh"));
    EXPECT_EQ(m_server.requestCount("/done.mp3"), 0);
}

// One download carries the do-not-restart key and the other does not. The second is held by the
// server, so it is still unfinished, and thus listed, when the file is read.
TEST_F(DownloadQueueTest, ADownloadThatMustNotRestartIsNeverListed) {
    m_server.setReply("/once.json", Reply{200, "{}", {}, false});
    m_server.setReply("/kept.mp3", Reply{200, "kept", {}, true});
    auto once = enqueue(m_server.url(QStringLiteral("/once.json")),
                        {{kCVNURLDownloadManagerDoNotRestartDownloadExtraInfoKey, true}});
    auto kept = enqueue(m_server.url(QStringLiteral("/kept.mp3")));
    ASSERT_TRUE(waitFor([&] { return *once.calls > 0 && m_server.waitingCount("/kept.mp3") == 1; }));
    EXPECT_EQ(*once.last, kCVNURLDownloadStatusComplete);
    // A short run of the loop lets work queued on it by the completion happen before the pending
    // saves are waited for.
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    m_manager->waitForPendingSaves();
    QFile list(archivePath());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const auto listed = CVNURLDownloadManager::downloadsFromArchiveData(list.readAll());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0)->downloadURL(), m_server.url(QStringLiteral("/kept.mp3")));
    EXPECT_EQ(listed.at(0)->suggestedFilename(), QStringLiteral("kept.mp3"));
    // Lets the held download finish, so the test does not end with a transfer still open.
    m_server.release("/kept.mp3");
    ASSERT_TRUE(waitFor([&] { return *kept.calls > 0; }));
}

TEST_F(DownloadQueueTest, ServerFileNamesBecomeOneComponentInsideTheFolder) {
    struct Case {
        QByteArray disposition;
        QString expected;
    };
    // A name sent in Content-Disposition replaces the one from the URL. Separators are
    // percent-encoded and leading dots dropped: ../../escape.mp3 becomes ..%2F..%2Fescape.mp3 and
    // then %2F..%2Fescape.mp3, a single component. Nothing is left of \"..\", so the fallback name
    // download is used.
    const Case cases[] = {
        {"attachment; filename=\"My Song.mp3\"", QStringLiteral("My%20Song.mp3")},
        {"attachment; filename=\"../../escape.mp3\"", QStringLiteral("%2F..%2Fescape.mp3")},
        {"attachment; filename=\"..\"", QStringLiteral("download")},
        {"attachment; filename=\"/etc/passwd\"", QStringLiteral("%2Fetc%2Fpasswd")},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a path of its own, from /named0.bin to /named3.bin, so the saved name can
        // be told apart from the URL's.
        const QByteArray path = "/named" + QByteArray::number(n++) + ".bin";
        m_server.setReply(path, Reply{200, "data", {{"Content-Disposition", c.disposition}}, false});
        auto t = enqueue(m_server.url(QString::fromLatin1(path)));
        ASSERT_TRUE(waitFor([&] { return *t.calls > 0; })) << c.disposition.toStdString();
        EXPECT_EQ(*t.last, kCVNURLDownloadStatusComplete);
        EXPECT_EQ(QFileInfo(*t.file).fileName(), c.expected) << c.disposition.toStdString();
        EXPECT_EQ(QFileInfo(*t.file).absolutePath(), QFileInfo(downloadFolder().toLocalFile()).absoluteFilePath());
        QFile::remove(*t.file);
    }
}

TEST(DownloadFileName, NamesAreSanitizedAndTheirStemsCut) {
    const QString e = QString(QChar(0xe9));
    struct Case {
        QString name;
        QString expected;
    };
    // Long stems are cut so that name and extension fit in 246 bytes of UTF-8. With .mp3 taking 4,
    // 242 remain: 242 letters a, or 121 of the two-byte character e. A cut must not split a
    // percent escape: after 241 letters only the % of %20 would fit, after 240 only %2, and in
    // both cases the broken piece is dropped.
    const Case cases[] = {
        {QStringLiteral("song.mp3"), QStringLiteral("song.mp3")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd")},
        {QStringLiteral("a\\b"), QStringLiteral("a_b")},
        {QStringLiteral("."), QStringLiteral("download")},
        {QStringLiteral(".."), QStringLiteral("download")},
        {QString(), QStringLiteral("download")},
        {QStringLiteral("bad\x01\nname.mp3"), QStringLiteral("badname.mp3")},
        {QString(300, QLatin1Char('a')) + QStringLiteral(".mp3"),
         QString(242, QLatin1Char('a')) + QStringLiteral(".mp3")},
        {QString(200, QChar(0xe9)) + QStringLiteral(".mp3"), e.repeated(121) + QStringLiteral(".mp3")},
        {QString(241, QLatin1Char('a')) + QStringLiteral("%20b.mp3"),
         QString(241, QLatin1Char('a')) + QStringLiteral(".mp3")},
        {QString(240, QLatin1Char('a')) + QStringLiteral("%20b.mp3"),
         QString(240, QLatin1Char('a')) + QStringLiteral(".mp3")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVNURLDownload::sanitizedFileName(c.name), c.expected) << c.name.toStdString();
}

TEST(DownloadRedirects, OnlyWebAddressesAndNeverDownFromHttps) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    // The host may change and http may move up to https; what is refused is a step from https to
    // http, or to a scheme that is not a web one.
    const Case cases[] = {
        {"http://a.example/x", "http://b.example/y", true},   {"http://a.example/x", "https://b.example/y", true},
        {"https://a.example/x", "https://b.example/y", true}, {"https://a.example/x", "http://a.example/y", false},
        {"http://a.example/x", "file:///etc/passwd", false},  {"http://a.example/x", "ftp://a.example/y", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnlineNetwork::isAllowedRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))),
                  c.allowed)
            << c.from << " -> " << c.to;
}

TEST_F(DownloadQueueTest, ARedirectToAnotherSchemeFailsTheDownload) {
    m_server.setReply("/moved.mp3", Reply{302, {}, {{"Location", "file:///etc/passwd"}}, false});
    auto t = enqueue(m_server.url(QStringLiteral("/moved.mp3")));
    ASSERT_TRUE(waitFor([&] { return *t.calls > 0; }));
    EXPECT_EQ(*t.last, kCVNURLDownloadStatusFailed);
    // The counterpart of the refused case: a redirect within http is followed, and the download
    // ends with the target's bytes.
    m_server.setReply("/hop.mp3",
                      Reply{302, {}, {{"Location", m_server.url(QStringLiteral("/real.mp3")).toEncoded()}}, false});
    m_server.setReply("/real.mp3", Reply{200, "real", {}, false});
    auto hop = enqueue(m_server.url(QStringLiteral("/hop.mp3")));
    ASSERT_TRUE(waitFor([&] { return *hop.calls > 0; }));
    EXPECT_EQ(*hop.last, kCVNURLDownloadStatusComplete);
    EXPECT_EQ(*hop.contents, QByteArray("real"));
}

// Each redirect is judged against the address it came from. The reply's own URL is already the redirect's
// target when it tells of the redirect, which let an https download fall to plain http.
TEST_F(DownloadQueueTest, RedirectsOverHttpsAreCheckedHopByHop) {
    const TestCertificate& certificate = TestCertificate::loopback();
    ASSERT_TRUE(certificate.isValid()) << "the openssl command made no certificate";
    TrustedCertificate trust(certificate.certificate);
    LocalHttpServer secure(certificate.certificate, certificate.key);
    ASSERT_TRUE(secure.isListening());
    // Makes a 302 reply to the given address. Targets are built with url(), as the ports are known
    // only once the servers listen.
    const auto redirect = [](const QUrl& to) { return Reply{302, {}, {{"Location", to.toEncoded()}}, false}; };
    m_server.setReply("/plain.png", Reply{200, "plain", {}, false});
    secure.setReply("/secure.png", Reply{200, "secure", {}, false});
    secure.setReply("/down.png", redirect(m_server.url(QStringLiteral("/plain.png"))));
    // The same server under the name localhost counts as another host for the client, so one
    // certificate and one listener are enough to test a change of host.
    secure.setReply("/elsewhere.png", redirect(secure.url(QStringLiteral("/secure.png"), QStringLiteral("localhost"))));
    // Takes two hops: https to https on localhost, which is allowed, then /down.png to plain http,
    // which is not. A check that looked at the first hop alone would let it through.
    secure.setReply("/elsewhere-then-down.png",
                    redirect(secure.url(QStringLiteral("/down.png"), QStringLiteral("localhost"))));
    struct Case {
        const char* path;
        CVNURLDownloadStatus status;
        QByteArray contents;
    };
    const Case cases[] = {
        {"/secure.png", kCVNURLDownloadStatusComplete, "secure"},
        {"/down.png", kCVNURLDownloadStatusFailed, {}},
        {"/elsewhere.png", kCVNURLDownloadStatusComplete, "secure"}, // https on another host
        {"/elsewhere-then-down.png", kCVNURLDownloadStatusFailed, {}},
    };
    for (const Case& c : cases) {
        auto t = enqueue(secure.url(QString::fromLatin1(c.path)));
        ASSERT_TRUE(waitFor([&] { return *t.calls > 0; })) << c.path;
        EXPECT_EQ(*t.last, c.status) << c.path << ": " << t.text->toStdString();
        EXPECT_EQ(*t.contents, c.contents) << c.path;
        if (c.status == kCVNURLDownloadStatusFailed)
            EXPECT_EQ(*t.text, QStringLiteral("The server redirected to an address that is not allowed.")) << c.path;
    }
    // The failed status alone would not show whether the http address had been contacted before
    // the refusal; the plain server's own record does.
    EXPECT_EQ(m_server.requestCount("/plain.png"), 0) << "a plain http address was fetched";
}

// The transfer's time limit ends the reply as cancelled, as a refused redirect does: the text tells them apart.
TEST_F(DownloadQueueTest, AServerThatStopsAnsweringIsReportedSo) {
    // The reply is held and never released, so the time limit is what ends this request.
    m_server.setReply("/stalled.mp3", Reply{200, "late", {}, true});
    auto ended = std::make_shared<QString>();
    auto download = CVNURLDownload::downloadWithURL(m_server.url(QStringLiteral("/stalled.mp3")), downloadFolder(), {},
                                                    [ended](const CVNURLDownload::Ptr& d) { *ended = d->statusString(); });
    // Set before startDownload(), so that the request is made with it. The download runs without
    // the queue here, and the local variable keeps it alive until the block has reported.
    download->setRequestTimeout(200);
    download->startDownload();
    ASSERT_TRUE(waitFor([&] { return !ended->isEmpty(); }));
    EXPECT_EQ(download->downloadStatus(), kCVNURLDownloadStatusFailed);
    EXPECT_EQ(*ended, QStringLiteral("The server did not answer."));
}

// A download larger than its kind may be is refused, whether its length is announced or not, and leaves no file.
TEST_F(DownloadQueueTest, ADownloadLargerThanItsKindMayBeIsRefused) {
    const QByteArray big(4096, 'x');
    m_server.setReply("/announced.png", Reply{200, big, {}, false});
    m_server.setReply("/unannounced.png", Reply{200, big, {}, false, false}); // the body runs until the close
    struct Case {
        const char* path;
        qint64 limit;
        CVNURLDownloadStatus status;
    };
    // The limit is inclusive: 4096 bytes pass a limit of 4096 and fail one of 4095. Without an
    // announced length the size shows only as the body arrives, so the last case goes over 1000
    // bytes during the transfer.
    const Case cases[] = {
        {"/announced.png", 4096, kCVNURLDownloadStatusComplete},
        {"/announced.png", 4095, kCVNURLDownloadStatusFailed},
        {"/unannounced.png", 4096, kCVNURLDownloadStatusComplete},
        {"/unannounced.png", 1000, kCVNURLDownloadStatusFailed},
    };
    for (const Case& c : cases) {
        Tracked t;
        // Calls the queue directly because enqueue() has no parameter for the size limit.
        t.download = m_manager->enqueueDownloadWithURL(
            m_server.url(QString::fromLatin1(c.path)), {},
            [t](const CVNURLDownload::Ptr& d) {
                ++*t.calls;
                *t.last = d->downloadStatus();
                *t.text = d->statusString();
                *t.file = d->localFileURL().toLocalFile();
            },
            c.limit);
        ASSERT_TRUE(waitFor([&] { return *t.calls > 0; })) << c.path;
        EXPECT_EQ(*t.last, c.status) << c.path << " " << c.limit << ": " << t.text->toStdString();
        if (c.status == kCVNURLDownloadStatusFailed) {
            EXPECT_TRUE(t.text->startsWith(QStringLiteral("The file is too large: more than "))) << t.text->toStdString();
            // This holds only because each successful case removes its own file below; one left
            // behind would make the next refused case fail.
            EXPECT_TRUE(QDir(downloadFolder().toLocalFile()).isEmpty(QDir::Files)) << c.path;
        } else {
            QFile::remove(*t.file);
        }
    }
}

// An empty or damaged list must not stop the queue from being made; it counts as a list without
// downloads.
TEST(DownloadListFile, UnreadableListsGiveAnEmptyQueue) {
    EXPECT_TRUE(CVNURLDownloadManager::downloadsFromArchiveData(QByteArray()).isEmpty());
    EXPECT_TRUE(CVNURLDownloadManager::downloadsFromArchiveData("not an archive").isEmpty());
    // A listed address of another scheme does not come back.
    auto local = CVNURLDownload::downloadWithURL(QUrl(QStringLiteral("file:///etc/passwd")), {}, {}, {});
    EXPECT_TRUE(CVNURLDownloadManager::downloadsFromArchiveData(CVNURLDownloadManager::archiveDataForDownloads({local}))
                    .isEmpty());
}

} // namespace

// The application's queue downloads into a folder of the cache, emptied when the queue is first made: what the
// last run left there (a song already imported, a download cut off) does not pile up.
TEST(DownloadFolder, TheSharedQueueDownloadsIntoTheCacheAndStartsItEmpty) {
    const QString cache = CVNFileManager::sharedCVNFileManager().cachedDataDirectory();
    const QString folder = QDir(cache).filePath(QStringLiteral("CVNURLDownloadManager/Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Stands for a file left by the last run. It must exist before the shared queue is made, since
    // making the queue is what empties the folder.
    QFile left(QDir(folder).filePath(QStringLiteral("last run.mp3")));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("left over");
    left.close();
    // Drops a shared queue that an earlier test may have made. Otherwise the next call could
    // return that one, and the folder would not be emptied again.
    CVNURLDownloadManager::setShared(nullptr);
    const auto manager = CVNURLDownloadManager::sharedCVNURLDownloadManager();
    // Both paths are cleaned first, so a trailing slash or a doubled separator does not count as a
    // difference.
    EXPECT_EQ(QDir::cleanPath(manager->defaultDownloadDirectory().toLocalFile()), QDir::cleanPath(folder));
    EXPECT_FALSE(left.exists());
    EXPECT_TRUE(QDir(folder).exists());
    manager->waitForPendingSaves();
    // Leaves no shared queue behind, so a later test in the same process starts with a new one or
    // sets its own.
    CVNURLDownloadManager::setShared(nullptr);
}

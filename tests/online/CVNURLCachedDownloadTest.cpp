/*
 * Runs cached downloads against a local HTTP server and watches what lands in the cache. Making a
 * cached download already starts the first transfer, so tests wait for its update callback before
 * they change the server's reply. A stored file is replaced when the new bytes differ and the
 * replace callback agrees. The counters in Calls show which callbacks ran, and download() repeats
 * a transfer and reports its outcome.
 */
#include "OnlineTestSupport.h"

#include "online/CVNURLCachedDownload.h"

#include <QFile>

namespace {

using Reply = LocalHttpServer::Reply;

class CachedDownloadTest : public OnlineTest {
protected:
    // The callbacks hold copies of this struct, and the shared pointers make those copies count in
    // the same place. It also lets a test change the answer in allow after the download object
    // exists.
    struct Calls {
        std::shared_ptr<int> replace = std::make_shared<int>(0);
        std::shared_ptr<int> update = std::make_shared<int>(0);
        std::shared_ptr<bool> allow = std::make_shared<bool>(true);
    };
    CVNURLCachedDownload::Ptr make(const QString& path, const Calls& calls) {
        return CVNURLCachedDownload::cachedDownloadForRemoteURL(
            m_server.url(path),
            [calls](CVNURLCachedDownload&, const QUrl&, const QUrl&, const QByteArray&) {
                ++*calls.replace;
                return *calls.allow;
            },
            [calls](CVNURLCachedDownload&, const QUrl&, const QByteArray&) { ++*calls.update; }, cacheRoot());
    }
    // Runs one download of the cached file and returns (success, updated).
    std::pair<bool, bool> download(const CVNURLCachedDownload::Ptr& cached) {
        // Shared with the callback, so a late answer after a timed-out wait still has somewhere to
        // go.
        auto result = std::make_shared<std::optional<std::pair<bool, bool>>>();
        cached->downloadRemoteFileWithCompletionBlock(
            [result](const CVNURLDownload::Ptr&, bool ok, bool updated) { *result = std::make_pair(ok, updated); });
        EXPECT_TRUE(waitFor([&] { return result->has_value(); }));
        // After a timeout the result is (false, false), next to the failed expectation above.
        return result->value_or(std::make_pair(false, false));
    }
};

// The path is the host followed by the still encoded URL path. Segments of "." and ".." become %2E
// and %2E%2E, so they are ordinary folder names, and an encoded slash stays %2F instead of
// splitting a segment. A URL without a file name has no cache path.
TEST_F(CachedDownloadTest, TheCacheFileLiesUnderTheHostAndPathAndNeverOutside) {
    const QString root = QStringLiteral("/cache");
    const QString base = QStringLiteral("/cache/CVNURLDownloadManager/CVNURLCachedDownload/");
    struct Case {
        const char* url;
        QString expected;
    };
    const Case cases[] = {
        {"http://h/a/b/list.json", base + QStringLiteral("h/a/b/list.json")},
        {"http://h/a/../../../etc/passwd", base + QStringLiteral("h/a/%2E%2E/%2E%2E/%2E%2E/etc/passwd")},
        {"http://h/a%2F..%2F..%2Fx/img.png", base + QStringLiteral("h/a%2F..%2F..%2Fx/img.png")},
        {"http://h/./list.json", base + QStringLiteral("h/%2E/list.json")},
        {"http://h/my song.mp3", base + QStringLiteral("h/my%20song.mp3")},
        {"http://h/", QString()},
    };
    for (const Case& c : cases) {
        // Parsing the bytes as already encoded keeps %2F as it is, while tolerant mode accepts the
        // bare space and turns it into %20.
        const QUrl url = QUrl::fromEncoded(QByteArray(c.url), QUrl::TolerantMode);
        EXPECT_EQ(CVNURLCachedDownload::cachePathForURL(url, root), c.expected) << c.url;
    }
}

TEST_F(CachedDownloadTest, AFirstDownloadIsStoredAndAnIdenticalOneChangesNothing) {
    m_server.setReply("/lists/one.json", Reply{200, "version 1", {}, false});
    Calls calls;
    auto cached = make(QStringLiteral("/lists/one.json"), calls);
    ASSERT_TRUE(waitFor([&] { return *calls.update == 1; }));
    // The update callback alone does not show that the transfer is over, and a request made during
    // one would join it instead of starting another.
    ASSERT_TRUE(waitFor([&] { return !cached->downloadInProgress(); }));
    EXPECT_EQ(*calls.replace, 0); // a first download is always stored
    EXPECT_EQ(cached->contents(), QByteArray("version 1"));
    // The transfer succeeded, but equal bytes count as no update, and the replace callback is not
    // asked either.
    EXPECT_EQ(download(cached), std::make_pair(true, false));
    EXPECT_EQ(*calls.replace, 0);
    EXPECT_EQ(*calls.update, 1);
    // The downloaded copies do not pile up in the download folder.
    EXPECT_TRUE(QDir(m_dir.filePath(QStringLiteral("downloads"))).entryList(QDir::Files).isEmpty());
}

TEST_F(CachedDownloadTest, TheReplaceBlockDecidesOverADifferentFile) {
    m_server.setReply("/lists/two.json", Reply{200, "old", {}, false});
    Calls calls;
    auto cached = make(QStringLiteral("/lists/two.json"), calls);
    ASSERT_TRUE(waitFor([&] { return *calls.update == 1; }));
    ASSERT_TRUE(waitFor([&] { return !cached->downloadInProgress(); }));
    m_server.setReply("/lists/two.json", Reply{200, "new", {}, false});
    *calls.allow = false;
    // A refusal is not a failure: success stays true, updated is false and the old bytes remain.
    EXPECT_EQ(download(cached), std::make_pair(true, false));
    EXPECT_EQ(*calls.replace, 1);
    EXPECT_EQ(cached->contents(), QByteArray("old"));
    *calls.allow = true;
    // The refused file still differs from the cached one, so the same reply is offered again and
    // now accepted.
    EXPECT_EQ(download(cached), std::make_pair(true, true));
    EXPECT_EQ(*calls.update, 2);
    EXPECT_EQ(cached->contents(), QByteArray("new"));
}

// The reply is held back at the server, so both requests arrive while the first transfer is open.
// One request at the server then has to serve the creation and both callers.
TEST_F(CachedDownloadTest, RequestsDuringADownloadJoinIt) {
    m_server.setReply("/lists/held.json", Reply{200, "held", {}, true});
    Calls calls;
    auto cached = make(QStringLiteral("/lists/held.json"), calls);
    auto answers = std::make_shared<int>(0);
    for (int i = 0; i < 2; ++i)
        cached->getFileContentsWithCompletionBlock([answers](const QByteArray& contents, const platform::Error* error) {
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(contents, QByteArray("held"));
            ++*answers;
        });
    // The reply is released once the request is waiting at the server, so the callers have
    // certainly joined an open transfer.
    ASSERT_TRUE(waitFor([&] { return m_server.waitingCount("/lists/held.json") == 1; }));
    m_server.release("/lists/held.json");
    ASSERT_TRUE(waitFor([&] { return *answers == 2; }));
    EXPECT_EQ(m_server.requestCount("/lists/held.json"), 1);
}

// With a cached file present, a failing request calls back twice: first with the stored bytes and
// no error, then with the error. Callers must be ready for both calls.
TEST_F(CachedDownloadTest, AFailedDownloadAnswersTheCachedBytesThenTheError) {
    m_server.setReply("/lists/gone.json", Reply{200, "cached", {}, false});
    Calls calls;
    auto cached = make(QStringLiteral("/lists/gone.json"), calls);
    ASSERT_TRUE(waitFor([&] { return *calls.update == 1; }));
    ASSERT_TRUE(waitFor([&] { return !cached->downloadInProgress(); }));
    m_server.setReply("/lists/gone.json", Reply{404, {}, {}, false});
    auto answers = std::make_shared<QList<std::pair<QByteArray, QString>>>();
    cached->getFileContentsWithCompletionBlock([answers](const QByteArray& contents, const platform::Error* error) {
        // The status text is copied out during the call, because the error comes as a bare
        // pointer.
        answers->append({contents, error ? error->userInfo.value(QStringLiteral("status")).toString() : QString()});
        if (error) {
            EXPECT_EQ(error->domain, CVNURLCachedDownload::kErrorDomain);
        }
    });
    ASSERT_TRUE(waitFor([&] { return answers->size() == 2; }));
    EXPECT_EQ(answers->at(0).first, QByteArray("cached"));
    EXPECT_TRUE(answers->at(0).second.isEmpty());
    EXPECT_EQ(answers->at(1).second, QStringLiteral("Failed not found"));
    // The failed transfer leaves the stored file as it was.
    EXPECT_EQ(cached->contents(), QByteArray("cached"));
}

TEST_F(CachedDownloadTest, FilesOfOneNameOnTwoPathsEachKeepTheirOwnCache) {
    m_server.setReply("/a/list.json", Reply{200, "A", {}, false});
    m_server.setReply("/b/list.json", Reply{200, "B", {}, false});
    // Separate counters, so that two updates of one file cannot be taken for one update of each.
    Calls first, second;
    auto a = make(QStringLiteral("/a/list.json"), first);
    auto b = make(QStringLiteral("/b/list.json"), second);
    ASSERT_TRUE(waitFor([&] { return *first.update == 1 && *second.update == 1; }));
    EXPECT_EQ(a->contents(), QByteArray("A"));
    EXPECT_EQ(b->contents(), QByteArray("B"));
    EXPECT_NE(a->localCacheFileURL(), b->localCacheFileURL());
}

} // namespace

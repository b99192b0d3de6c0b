/*
 * Checks how an application URL turns into a song download, a settings download and the opening of
 * both files. The handler is one shared object, so the fixture replaces its hooks for opening
 * files, asking for consent and showing alerts with recorders, and takes them out again
 * afterwards. A URL is accepted or refused at once by return value, while the rest of the chain
 * runs through the main loop against a local server. The settings are requested only after the
 * song has succeeded, and a web page in place of the song ends the chain in a window.
 */
#include "OnlineTestSupport.h"

#include "online/MacWebViewWindowController.h"
#include "online/VelloraDownloadURLHandler.h"
#include "utilities/CVNURLEnhancements.h"

#include <QFile>
#include <QLabel>

namespace {

using Reply = LocalHttpServer::Reply;

// Values stay undecoded because they can be URLs themselves: decoding "%20" in songurl would
// change the address. Keys are decoded, so "k%41y" becomes "kAy", but a key with a lone "%C3" is
// no valid UTF-8 and is left out.
TEST(ApplicationURLQuery, TheGrammarKeepsValuesAsWritten) {
    struct Case {
        const char* url;
        QVariantMap expected;
    };
    const Case cases[] = {
        {"vellora://x?action=download-song&songurl=http://h/a%20b.mp3",
         {{"action", "download-song"}, {"songurl", "http://h/a%20b.mp3"}}},
        {"vellora://x?a=1&a=2", {{"a", "2"}}},                             // the last of a repeated key
        {"vellora://x?a=1+2&b", {{"a", "1+2"}, {"b", ""}}},                // "+" stays, no "=" gives ""
        {"vellora://x?a=1=2=3", {{"a", "1"}}},                             // pieces after the second "=" go
        {"vellora://x?k%41y=v&%C3=bad&ok=1", {{"kAy", "v"}, {"ok", "1"}}}, // undecodable keys are skipped
        {"vellora://x?%26=amp", {{"%26", "amp"}}},                         // reserved escapes stay in keys
        {"vellora://x", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVNURL::parseQueryNonDecodedValues(QUrl::fromEncoded(c.url)), c.expected) << c.url;
}

// Records what the shared handler opens, asks and reports, and gives tests short ways to pass it a
// URL.
class ApplicationURLTest : public OnlineTest {
protected:
    void SetUp() override {
        OnlineTest::SetUp();
        auto& handler = VelloraDownloadURLHandler::shared();
        // Reads the file at the moment it is opened, so a test can compare the content even if the
        // file is moved or removed later.
        handler.openFile = [this](const QUrl& file) {
            QFile in(file.toLocalFile());
            in.open(QIODevice::ReadOnly);
            m_opened.append({file.fileName(), in.readAll()});
        };
        // Answers immediately, with the flag as it stands at the time of the question, so a test
        // may change it after SetUp().
        handler.confirmSettingsFromHost = [this](const QString& host, std::function<void(bool)> answer) {
            m_askedHosts.append(host);
            answer(m_applySettings);
        };
        handler.alert = [this](const QString& title, const QString& message) {
            m_alerts.append(title + ": " + message);
        };
    }
    // The hooks refer to this fixture and the handler outlives it, so they are cleared before the
    // fixture goes. Windows opened by a test are released with them.
    void TearDown() override {
        VelloraDownloadURLHandler::shared().openFile = {};
        VelloraDownloadURLHandler::shared().confirmSettingsFromHost = {};
        VelloraDownloadURLHandler::shared().alert = {};
        VelloraDownloadURLHandler::shared().releaseWindows();
        OnlineTest::TearDown();
    }
    QUrl appURL(const QString& query) const { return QUrl(QStringLiteral("vellora://open?") + query); }
    bool handle(const QString& query) {
        return VelloraDownloadURLHandler::shared().handleVelloraDownloadURL(appURL(query));
    }

    QList<std::pair<QString, QByteArray>> m_opened;
    QStringList m_askedHosts;
    QStringList m_alerts;
    bool m_applySettings = true;
};

// One condition is broken per URL: a different action, no action, no songurl, an address that is
// not on the web, and a web address whose path ends in .json. A refused URL must also leave the
// manager without any download.
TEST_F(ApplicationURLTest, URLsWithoutASongOrWithAnotherActionAreIgnored) {
    const QString song = m_server.url(QStringLiteral("/song.mp3")).toString();
    EXPECT_FALSE(handle(QStringLiteral("action=play&songurl=") + song));
    EXPECT_FALSE(handle(QStringLiteral("songurl=") + song));
    EXPECT_FALSE(handle(QStringLiteral("action=download-song&vlcfg=") + song));
    EXPECT_FALSE(handle(QStringLiteral("action=download-song&songurl=file:///etc/passwd")));
    EXPECT_FALSE(handle(QStringLiteral("action=download-song&songurl=") +
                        m_server.url(QStringLiteral("/partnerData.json")).toString()));
    EXPECT_TRUE(m_manager->downloads().isEmpty());
}

// The full chain, with both files served: the song is opened first, then the settings once consent
// is given.
TEST_F(ApplicationURLTest, TheSongThenItsSettingsAreDownloadedAndOpenedAfterConsent) {
    m_server.setReply("/song.mp3", Reply{200, "song", {{"Content-Type", "audio/mpeg"}}, false});
    m_server.setReply("/set/Song.vlcfg.txt", Reply{200, "settings", {}, false});
    ASSERT_TRUE(handle(QStringLiteral("action=download-song&songurl=%1&vlcfg=%2")
                           .arg(m_server.url(QStringLiteral("/song.mp3")).toString(),
                                m_server.url(QStringLiteral("/set/Song.vlcfg.txt")).toString())));
    ASSERT_TRUE(waitFor([&] { return m_opened.size() == 2; }));
    EXPECT_EQ(m_opened.at(0), std::make_pair(QStringLiteral("song.mp3"), QByteArray("song")));
    // The second extension "txt" goes before the settings file is opened.
    EXPECT_EQ(m_opened.at(1), std::make_pair(QStringLiteral("Song.vlcfg"), QByteArray("settings")));
    // One question for two files: the song opens without asking, and the question names the host
    // the settings came from.
    EXPECT_EQ(m_askedHosts, QStringList{QStringLiteral("127.0.0.1")});
    // The parameters travel with the download.
    EXPECT_EQ(m_manager->downloads().first()->extraInfo().value(QStringLiteral("action")),
              QStringLiteral("download-song"));
}

TEST_F(ApplicationURLTest, DeclinedSettingsAreNotOpened) {
    m_applySettings = false;
    m_server.setReply("/s2.mp3", Reply{200, "song", {}, false});
    m_server.setReply("/s2.vlcfg", Reply{200, "settings", {}, false});
    ASSERT_TRUE(handle(QStringLiteral("action=download-song&songurl=%1&vlcfg=%2")
                           .arg(m_server.url(QStringLiteral("/s2.mp3")).toString(),
                                m_server.url(QStringLiteral("/s2.vlcfg")).toString())));
    // Waits for the question, since no second file will open. The hook has already passed on the
    // refusal by the time this condition is seen, so the one opened file below is the song.
    ASSERT_TRUE(waitFor([&] { return m_askedHosts.size() == 1; }));
    EXPECT_EQ(m_opened.size(), 1);
}

TEST_F(ApplicationURLTest, AFailedSongEndsTheChainQuietly) {
    ASSERT_TRUE(handle(QStringLiteral("action=download-song&songurl=%1&vlcfg=%2")
                           .arg(m_server.url(QStringLiteral("/none.mp3")).toString(),
                                m_server.url(QStringLiteral("/s.vlcfg")).toString())));
    // No reply is set for the song, so its download ends as failed.
    ASSERT_TRUE(
        waitFor([&] { return m_manager->downloads().first()->downloadStatus() == kCVNURLDownloadStatusFailed; }));
    // Gives the chain time to go on wrongly; the absence of a request, an opened file or an alert
    // cannot be awaited.
    vtest::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_TRUE(m_alerts.isEmpty());
    EXPECT_EQ(m_server.requestCount("/s.vlcfg"), 0);
}

// The .mp3 address passes the check on the URL, and only the reply reveals a page. The content
// type is recognised although a charset follows it.
TEST_F(ApplicationURLTest, ARedirectToAPageShowsThePageInsteadOfTheSettings) {
    m_server.setReply("/buy.mp3",
                      Reply{302, {}, {{"Location", m_server.url(QStringLiteral("/shop.html")).toEncoded()}}, false});
    m_server.setReply("/shop.html", Reply{200, "<html></html>", {{"Content-Type", "text/html; charset=utf-8"}}, false});
    ASSERT_TRUE(handle(QStringLiteral("action=download-song&songurl=%1&vlcfg=%2")
                           .arg(m_server.url(QStringLiteral("/buy.mp3")).toString(),
                                m_server.url(QStringLiteral("/s.vlcfg")).toString())));
    auto& handler = VelloraDownloadURLHandler::shared();
    // The first condition keeps the accessor from being called until the handler has a controller.
    ASSERT_TRUE(waitFor([&] {
        return handler.hasWebViewWindowController() && handler.webViewWindowController().window()->isVisible();
    }));
    auto& web = handler.webViewWindowController();
    // The window gets the address after the redirect, not the .mp3 address that was asked for.
    EXPECT_EQ(web.homeURL(), m_server.url(QStringLiteral("/shop.html")));
    EXPECT_EQ(web.window()->windowTitle(), m_server.url(QStringLiteral("/shop.html")).toString());
    QList<QUrl> opened;
    web.openURL = [&](const QUrl& url) {
        opened.append(url);
        return true;
    };
    web.openInBrowserButton()->click();
    EXPECT_EQ(opened, QList<QUrl>{m_server.url(QStringLiteral("/shop.html"))});
    web.window()->close();
    EXPECT_EQ(m_server.requestCount("/s.vlcfg"), 0);
}

// These downloads are queued directly, without an application URL, so the manager's default
// completion deals with them.
TEST_F(ApplicationURLTest, TheDefaultCompletionOpensCompleteFilesAndAlertsFailures) {
    m_server.setReply("/marks.vlcfg", Reply{200, "marks", {}, false});
    m_manager->setDefaultCompletionBlock(
        [](const CVNURLDownload::Ptr& d) { VelloraDownloadURLHandler::shared().defaultCompletion(d); });
    m_manager->enqueueDownloadWithURL(m_server.url(QStringLiteral("/marks.vlcfg")), {}, {});
    m_manager->enqueueDownloadWithURL(m_server.url(QStringLiteral("/gone.vlcfg")), {}, {});
    // The two downloads may finish in either order, so both results are awaited together.
    ASSERT_TRUE(waitFor([&] { return m_opened.size() == 1 && m_alerts.size() == 1; }));
    EXPECT_EQ(m_opened.first().second, QByteArray("marks"));
    // The recorder joins title and message with a colon, so the title is "Download Error" and the
    // rest is the message.
    EXPECT_EQ(m_alerts.first(), QStringLiteral("Download Error: Failed not found"));
}

// The function renames the file on disk and returns the new address, so the files have to exist
// first. Only a final "txt" is removed: a.vlcfg.txt becomes a.vlcfg, while b.json keeps its name.
TEST(SettingsFileName, TheTextExtensionIsStrippedOrTheNameKept) {
    QTemporaryDir dir;
    const QString txt = dir.filePath(QStringLiteral("a.vlcfg.txt"));
    QFile(txt).open(QIODevice::WriteOnly);
    EXPECT_EQ(VelloraDownloadURLHandler::stripTextExtension(QUrl::fromLocalFile(txt)).fileName(),
              QStringLiteral("a.vlcfg"));
    const QString json = dir.filePath(QStringLiteral("b.json"));
    QFile(json).open(QIODevice::WriteOnly);
    EXPECT_EQ(VelloraDownloadURLHandler::stripTextExtension(QUrl::fromLocalFile(json)).fileName(),
              QStringLiteral("b.json"));
    // A move that fails keeps the original name.
    const QString missing = dir.filePath(QStringLiteral("gone.vlcfg.txt"));
    EXPECT_EQ(VelloraDownloadURLHandler::stripTextExtension(QUrl::fromLocalFile(missing)).toLocalFile(), missing);
}

} // namespace

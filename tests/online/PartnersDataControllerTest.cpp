/*
 * Checks the partner catalogue from its JSON lists to the menu rows built from it, with a local
 * HTTP server answering the requests. The served lists carry URLs that point back at that server,
 * so fetching the partner list leads on to the lesson list and the image. Creating a catalogue
 * reads the cached list and starts a download, so replies and cache files must be in place first.
 * Results arrive through the main loop, which is why tests wait on a condition before they assert.
 * Parser tests pass bytes straight to the static functions, and menu tests inspect the actions and
 * labels made from parsed data.
 */
#include "OnlineTestSupport.h"

#include "online/MacLessonMenuViewControllers.h"
#include "online/PartnersDataController.h"

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

namespace {

using Reply = LocalHttpServer::Reply;

// Encodes a real 4 by 4 image in memory, because the partner's image only becomes non-null when
// the served bytes decode.
QByteArray png() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Shared lists, server replies and recording hooks for the catalogue and menu tests.
class CatalogueTest : public OnlineTest {
protected:
    // Three elements, of which one is usable: an object with a name, an object without one and a
    // bare number. The two-argument arg() fills both places in one pass, so a percent sign inside
    // an inserted URL is not taken for a placeholder.
    QByteArray partnerList(const QString& lessonsPath = QStringLiteral("/lessons.json")) const {
        return QStringLiteral(R"({"partners":[{"name":"Studio One","about":"Guitar lessons","imageURL":"%1",)"
                              R"("lessonDataURL":"%2","webPageURL":"https://studio.example/home"},)"
                              R"({"about":"no name"}, 7]})")
            .arg(m_server.url(QStringLiteral("/partner.png")).toString(), m_server.url(lessonsPath).toString())
            .toUtf8();
    }
    // Four elements that give three lessons, whose indexes the tests rely on: 0 has a song, a
    // store page, a web page and marks, 1 has only a store page with its own command title, and 2
    // has only a title. The trailing string is dropped.
    QByteArray lessonList() const {
        return QStringLiteral(
                   R"({"lessons":[{"song":"Blue Train","songURL":"%1","iTunesURL":"https://store.example/b",)"
                   R"("artistName":"J. C.","instrument":"Sax","lessonDescription":"Solo","lessonURL":)"
                   R"("https://studio.example/l1","marksURL":"%2"},)"
                   R"({"song":"Only In Store","iTunesURL":"https://store.example/x","downloadAction":"Buy it"},)"
                   R"({"song":"Nothing"}, "skipped"]})")
            .arg(m_server.url(QStringLiteral("/songs/blue.mp3")).toString(),
                 m_server.url(QStringLiteral("/marks/blue.vlcfg")).toString())
            .toUtf8();
    }
    // Covers the lists and the image only. The song and marks files named in the lesson list get
    // no reply here, so a test that wants them must set them itself.
    void serveAll() {
        m_server.setReply("/partnerData.json", Reply{200, partnerList(), {}, false});
        m_server.setReply("/lessons.json", Reply{200, lessonList(), {}, false});
        m_server.setReply("/partner.png", Reply{200, png(), {}, false});
    }
    // Each call starts a fresh change counter. The observer holds the counter through its own
    // shared pointer and not through the fixture, so a late notification still has a live target.
    PartnersDataController::Ptr makeCatalogue() {
        auto catalogue = PartnersDataController::create(m_server.url(QStringLiteral("/partnerData.json")), cacheRoot());
        m_changes = std::make_shared<int>(0);
        auto changes = m_changes;
        catalogue->addChangeObserver([changes](const PartnerData::Ptr&, const PartnerLessonData::Ptr&) { ++*changes; });
        // Records the address instead of opening a browser; returning true reports the page as
        // opened.
        catalogue->openURL = [this](const QUrl& url) {
            m_opened.append(url);
            return true;
        };
        return catalogue;
    }
    // Built from the same URL and cache root that makeCatalogue() passes, so a test can plant or
    // read the very file the catalogue uses.
    QString cachedListPath() const {
        return CVNURLCachedDownload::cachePathForURL(m_server.url(QStringLiteral("/partnerData.json")), cacheRoot());
    }
    std::shared_ptr<int> m_changes;
    QList<QUrl> m_opened;
};

TEST_F(CatalogueTest, ServedListsBecomePartnersWithLessonsAndImages) {
    serveAll();
    auto catalogue = makeCatalogue();
    // The lesson list and the image are separate requests that follow the partner list, so all
    // three conditions are needed. Calling first() is fine before the list arrives because a
    // placeholder partner stands in until then.
    ASSERT_TRUE(waitFor([&] {
        const auto partners = catalogue->partnerDataArray();
        return !partners.first()->isPlaceholder() && partners.first()->lessonDataArray().size() == 3 &&
               !partners.first()->image().isNull();
    }));
    const auto partners = catalogue->partnerDataArray();
    ASSERT_EQ(partners.size(), 1); // the object without a name and the number are skipped
    const auto partner = partners.first();
    EXPECT_EQ(partner->name, QStringLiteral("Studio One"));
    EXPECT_EQ(partner->about, QStringLiteral("Guitar lessons"));
    EXPECT_EQ(partner->webPageURL, QUrl(QStringLiteral("https://studio.example/home")));
    const auto lessons = partner->lessonDataArray();
    EXPECT_EQ(lessons.at(0)->song, QStringLiteral("Blue Train"));
    EXPECT_EQ(lessons.at(0)->instrument, QStringLiteral("Sax"));
    EXPECT_EQ(lessons.at(1)->downloadAction, QStringLiteral("Buy it"));
    // Index 2 is the lesson with nothing but a title: it is kept, and its missing address reads as
    // an empty URL.
    EXPECT_TRUE(lessons.at(2)->songURL.isEmpty());
    EXPECT_GT(*m_changes, 0);
}

TEST_F(CatalogueTest, AnEmptyPartnerListDoesNotReplaceTheCachedOne) {
    serveAll();
    auto catalogue = makeCatalogue();
    // The first download must be finished and its file in place before the reply changes, or the
    // request below could overlap it and there would be no earlier list to keep.
    ASSERT_TRUE(waitFor(
        [&] { return QFile::exists(cachedListPath()) && !catalogue->urlCachedDownload()->downloadInProgress(); }));
    m_server.setReply("/partnerData.json", Reply{200, R"({"partners":[]})", {}, false});
    auto done = std::make_shared<bool>(false);
    catalogue->urlCachedDownload()->downloadRemoteFileWithCompletionBlock(
        [done](const CVNURLDownload::Ptr&, bool ok, bool updated) {
            // The transfer itself succeeds, so ok is true. The list in it holds no partner, so the
            // cached file is left alone and updated is false.
            EXPECT_TRUE(ok);
            EXPECT_FALSE(updated);
            *done = true;
        });
    ASSERT_TRUE(waitFor([&] { return *done; }));
    QFile cached(cachedListPath());
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    // Comparing bytes works because partnerList() gives the same text on each call while the
    // server keeps its address.
    EXPECT_EQ(cached.readAll(), partnerList());
}

TEST_F(CatalogueTest, AnUnusableCachedListIsDeletedAndThePlaceholderShown) {
    // Nothing served: the list read at start is all there is.
    const QString path = cachedListPath();
    // No download has made the cache directory yet, and opening a file for writing does not create
    // its parents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Two kinds of unusable list: bytes that do not parse, and valid JSON whose only partner lacks
    // the required name.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray(R"({"partners":[{"about":"nameless"}]})")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bad);
        file.close();
        // Has to come after the file is closed, since the cached list is read during creation.
        auto catalogue = makeCatalogue();
        const auto partners = catalogue->partnerDataArray();
        // Callers do not see an empty array: with no usable list it holds exactly the placeholder.
        ASSERT_EQ(partners.size(), 1) << bad.toStdString();
        EXPECT_TRUE(partners.first()->isPlaceholder());
        EXPECT_EQ(partners.first()->name, QStringLiteral("Vellora"));
        EXPECT_EQ(partners.first()->about, QStringLiteral("Download Error"));
        EXPECT_FALSE(QFile::exists(path)) << bad.toStdString();
        // Creation also started a request for the unserved list. It must be over before the next
        // round writes to the same path, so the two rounds cannot mix.
        ASSERT_TRUE(waitFor([&] { return !catalogue->urlCachedDownload()->downloadInProgress(); }));
    }
}

TEST(CatalogueParsing, ListsNeedTheirKeyAndUsableElements) {
    struct Case {
        QByteArray json;
        int partners;
    };
    // A bad optional field costs only that field, so the file: image address still leaves two
    // partners. A wrong shape gives zero: an object where the array belongs, an array at the top
    // level, a name that is a number, or no bytes at all.
    const Case cases[] = {
        {R"({"partners":[{"name":"A"},{"name":"B","imageURL":"file:///etc/passwd"}]})", 2},
        {R"({"partners":[]})", 0},
        {R"({"partners":{"name":"A"}})", 0},
        {R"([{"name":"A"}])", 0},
        {R"({"partners":[{"name":7},"A",null]})", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PartnersDataController::partnerDataArrayFromJSONData(c.json).size(), c.partners)
            << c.json.toStdString();
    // Only web addresses count.
    const auto partners = PartnersDataController::partnerDataArrayFromJSONData(
        R"({"partners":[{"name":"B","webPageURL":"javascript:x"}]})");
    ASSERT_EQ(partners.size(), 1);
    // The partner stays and only the address is dropped.
    EXPECT_TRUE(partners.first()->webPageURL.isEmpty());
    // A list in which no element is an object yields no lesson, so it never replaces a cached one.
    EXPECT_TRUE(PartnerData::lessonDataArrayFromJSONData(R"({"lessons":[1,"two",null]})").isEmpty());
    // Unlike a partner, a lesson has no required field, so even an empty object counts as one.
    EXPECT_EQ(PartnerData::lessonDataArrayFromJSONData(R"({"lessons":[{}]})").size(), 1);
}

TEST_F(CatalogueTest, SongsDownloadStorePagesOpenAndLessonsWithoutEitherFail) {
    m_server.setReply("/songs/blue.mp3", Reply{200, "song bytes", {}, false});
    auto catalogue = makeCatalogue();
    auto lessons = PartnerData::lessonDataArrayFromJSONData(lessonList(), cacheRoot());
    ASSERT_EQ(lessons.size(), 3);
    // Counts runs of the manager's default completion, which happens for failed downloads as well
    // as good ones: 1 after the song, still 1 after the store page, 2 after the missing marks
    // file.
    auto defaults = std::make_shared<int>(0);
    m_manager->setDefaultCompletionBlock([defaults](const CVNURLDownload::Ptr&) { ++*defaults; });
    // The optional separates "no answer yet" from an answer of false. It is reset before each step
    // so that an earlier answer cannot pass for the new one.
    auto result = std::make_shared<std::optional<bool>>();
    catalogue->downloadSongFromPartnerLessonData(lessons.at(0), [result](bool ok) { *result = ok; });
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    EXPECT_TRUE(**result);
    EXPECT_EQ(*defaults, 1);
    EXPECT_TRUE(m_opened.isEmpty()); // the song, not the store page
    result->reset();
    catalogue->downloadSongFromPartnerLessonData(lessons.at(1), [result](bool ok) { *result = ok; });
    // No waiting here: without a download the answer is given before the call returns. The same
    // holds for the lesson that has neither a song nor a store page.
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(**result);
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(m_opened.first(), QUrl(QStringLiteral("https://store.example/x")));
    result->reset();
    catalogue->downloadSongFromPartnerLessonData(lessons.at(2), [result](bool ok) { *result = ok; });
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(**result);
    // A marks file that is not there fails through the default completion.
    result->reset();
    catalogue->downloadMarksFromPartnerLessonData(lessons.at(0), [result](bool ok) { *result = ok; });
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    EXPECT_FALSE(**result);
    EXPECT_EQ(*defaults, 2);
}

// ----- menu items

QStringList titles(QMenu* menu) {
    QStringList list;
    // Keeps menu order, so comparisons check the position of the commands as well as their names.
    for (QAction* action : menu->actions())
        list.append(action->text());
    return list;
}

TEST_F(CatalogueTest, LessonItemsOfferTheCommandsTheirLessonHas) {
    auto lessons = PartnerData::lessonDataArrayFromJSONData(lessonList(), cacheRoot());
    ASSERT_EQ(lessons.size(), 3);
    QMenu parent;
    struct Case {
        int lesson;
        QStringList commands;
    };
    // Each command depends on its own field. Lesson 1 has no song file, so its store page is
    // offered under the lesson's downloadAction text. Lesson 2 has nothing to offer but still gets
    // a submenu, which is empty.
    const Case cases[] = {
        {0, {QStringLiteral("Download"), QStringLiteral("Goto Lessons"), QStringLiteral("Download Marks")}},
        {1, {QStringLiteral("Buy it")}},
        {2, {}},
    };
    for (const Case& c : cases) {
        QAction* item = MacLessonAvailableMenuViewController::menuItemFromViewControllerForPartnerLessonData(
            lessons.at(c.lesson), false, &parent);
        ASSERT_TRUE(item->menu());
        EXPECT_EQ(titles(item->menu()), c.commands) << c.lesson;
        EXPECT_EQ(item->text(), lessons.at(c.lesson)->song);
        auto* view = qobject_cast<QWidgetAction*>(item)->defaultWidget();
        auto* row = dynamic_cast<MacLessonAvailableMenuView*>(view);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->songTextField()->text(), lessons.at(c.lesson)->song);
        EXPECT_TRUE(row->albumTextField()->text().isEmpty());
        // The menu is never shown, so isVisible() would be false for each widget in it; isHidden()
        // tells whether the line itself was hidden.
        EXPECT_FALSE(row->topHorizontalLine()->isHidden()); // lesson items always show the line
    }
    // Commands reach the handlers with their lesson.
    PartnerLessonData::Ptr seen;
    // The command table is shared by the whole program and this handler refers to a local
    // variable, so the table is cleared again before the test ends.
    MacLessonMenuCommands::shared().downloadLessonMarks = [&](const PartnerLessonData::Ptr& l) { seen = l; };
    QAction* item = MacLessonAvailableMenuViewController::menuItemFromViewControllerForPartnerLessonData(
        lessons.at(0), false, &parent);
    // Index 2 is "Download Marks", as in the first row of the table above.
    item->menu()->actions().at(2)->trigger();
    EXPECT_EQ(seen, lessons.at(0));
    MacLessonMenuCommands::shared() = {};
}

// Catalogue texts are the partners' own: markup in them shows as written, never as a heading, a link or an image.
TEST_F(CatalogueTest, CatalogueTextsShowAsPlainText) {
    const QString markup[] = {QStringLiteral("<h1>Big</h1>"), QStringLiteral("<a href=\"https://x.example\">link</a>"),
                              QStringLiteral("<font color=red size=7>red</font>"),
                              QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\">")};
    auto lesson = std::make_shared<PartnerLessonData>();
    lesson->song = markup[0];
    lesson->artistName = markup[1];
    lesson->instrument = markup[2];
    lesson->lessonDescription = markup[3];
    auto partner = PartnersDataController::partnerDataArrayFromJSONData(
                       R"({"partners":[{"name":"<h1>Big</h1>","about":"<b>bold</b> <img src=\"/x.png\">"}]})")
                       .value(0);
    // value(0) gives a null pointer when parsing yields no partner, so the test stops here instead
    // of building a menu item from it.
    ASSERT_TRUE(partner);
    QMenu menu;
    const QAction* items[] = {
        MacLessonAvailableMenuViewController::menuItemFromViewControllerForPartnerLessonData(lesson, false, &menu),
        MacLessonPartnerMenuViewController::menuItemFromViewControllerForPartnerData(partner, false, &menu)};
    // Guards the loop against passing with nothing to check. The lesson shows four texts (song,
    // artist, instrument, description) and the partner two (name, about), which makes 6.
    int shown = 0;
    for (const QAction* item : items) {
        const QWidget* row = qobject_cast<const QWidgetAction*>(item)->defaultWidget();
        for (const QLabel* label : row->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            ++shown;
            // QLabel's default format guesses from the content and would render these strings as
            // rich text, so each label has to be set to plain text explicitly.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    }
    EXPECT_EQ(shown, 6);
}

TEST_F(CatalogueTest, APartnerItemAddsItsLessonsOnceAndHidesTheFirstLine) {
    m_server.setReply("/partnerData.json", Reply{200, partnerList(), {}, false});
    m_server.setReply("/lessons.json", Reply{200, R"({"lessons":[{"song":"Only One"}]})", {}, false});
    auto partners = PartnersDataController::partnerDataArrayFromJSONData(partnerList(), cacheRoot());
    ASSERT_EQ(partners.size(), 1);
    // Removes the web page command, so that the single action awaited below can only be the
    // lesson.
    partners.first()->webPageURL = QUrl();
    QMenu menu;
    // Two items for one partner, differing only in the flag: true marks the first row, whose
    // separating line is hidden.
    QAction* first =
        MacLessonPartnerMenuViewController::menuItemFromViewControllerForPartnerData(partners.first(), true, &menu);
    QAction* second =
        MacLessonPartnerMenuViewController::menuItemFromViewControllerForPartnerData(partners.first(), false, &menu);
    // The item is returned before its lessons are known; the submenu fills when the lesson list
    // arrives.
    ASSERT_TRUE(waitFor([&] { return first->menu()->actions().size() == 1; }));
    // A second answer of the same list adds nothing.
    auto again = std::make_shared<bool>(false);
    partners.first()->partnerLessonDataArrayWithCompletionBlock(
        [again](const QList<PartnerLessonData::Ptr>&, const platform::Error*) { *again = true; });
    ASSERT_TRUE(waitFor([&] { return *again; }));
    // Nothing signals that an action was not added, so the loop runs a little longer to let a
    // duplicate show up.
    vtest::runMainLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(titles(first->menu()), QStringList{QStringLiteral("Only One")});
    auto* firstRow = dynamic_cast<MacLessonMenuItemView*>(qobject_cast<QWidgetAction*>(first)->defaultWidget());
    auto* secondRow = dynamic_cast<MacLessonMenuItemView*>(qobject_cast<QWidgetAction*>(second)->defaultWidget());
    EXPECT_TRUE(firstRow->topHorizontalLine()->isHidden());
    EXPECT_FALSE(secondRow->topHorizontalLine()->isHidden());
    // The web page command shows only with a host.
    auto withPage = PartnersDataController::partnerDataArrayFromJSONData(
        R"({"partners":[{"name":"P","webPageURL":"https://teach.example/x"}]})");
    QAction* page =
        MacLessonPartnerMenuViewController::menuItemFromViewControllerForPartnerData(withPage.first(), true, &menu);
    EXPECT_EQ(titles(page->menu()), QStringList{QStringLiteral("Goto teach.example")});
}

} // namespace

/*
 * Checks the message format and the hand-over by which a later start passes its file paths to the
 * instance already running. The first test sends path lists through encode and decode, then gives
 * decode malformed messages. The second keeps a listener on the main thread while a client runs on
 * another thread, so the main loop can go on turning until the client has its outcome.
 */
#include "app/SingleInstance.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

// Puts a true length before any body: four bytes, most significant first, so "[]" becomes 00 00 00
// 02 followed by the two characters. A refused row built this way and left uncut therefore fails
// for its body, not its header.
QByteArray framed(const QByteArray& body) {
    QByteArray message(4, '\0');
    qToBigEndian(quint32(body.size()), message.data());
    return message + body;
}

} // namespace

TEST(SingleInstance, OnlyABoundedListOfAbsolutePathsIsAccepted) {
    const QStringList good{QStringLiteral("/home/a/Song one.mp3"), QStringLiteral("/tmp/ümlaut/ß.wav")};
    ASSERT_EQ(SingleInstance::decode(SingleInstance::encode(good)), good);
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({})), QStringList());
    // Paths come back cleaned: "a/.." cancels out and "." drops away, which leaves "/b/c.wav".
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({QStringLiteral("/a/../b/./c.wav")})),
              QStringList{QStringLiteral("/b/c.wav")});
    // Each row breaks one part of the format. Cutting framed("[]") to 5 of its 6 bytes, for
    // example, leaves a header that promises 2 bytes with 1 behind it.
    struct Row {
        const char* name;
        QByteArray message;
    } const rows[] = {
        {"empty", {}},
        {"short header", QByteArray("\0\0", 2)},
        {"length beyond the data", framed("[]").left(5)},
        {"trailing bytes", framed("[]") + "x"},
        {"not JSON", framed("hello")},
        {"an object", framed("{\"a\":1}")},
        {"a number in the list", framed("[1]")},
        {"a relative path", framed("[\"song.mp3\"]")},
        {"an empty path", framed("[\"\"]")},
        {"a URL", framed("[\"file:///a.mp3\"]")},
        {"a NUL inside", framed(QByteArray("[\"/a\\u0000b\"]"))},
        {"too large",
         [] {
             QByteArray m(4, '\0');
             // Header and body agree on a size one byte past the limit, so this row does not
             // repeat the length mismatch above.
             qToBigEndian(quint32(SingleInstance::kMaxMessageSize + 1), m.data());
             return m + QByteArray(int(SingleInstance::kMaxMessageSize + 1), ' ');
         }()},
    };
    for (const Row& r : rows)
        EXPECT_FALSE(SingleInstance::decode(r.message)) << r.name;
}

TEST(SingleInstance, ALaterStartHandsItsFilesToTheRunningOne) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("run/vellora"));
    // Held by pointer so that the test can destroy the listener before its last step.
    auto running = std::make_unique<SingleInstance>(folder);
    QStringList received;
    ASSERT_TRUE(running->listen([&](const QStringList& paths) { received += paths; }));
    // Only this user may open the folder the socket is in.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    SingleInstance second(folder);
    EXPECT_FALSE(second.listen({})) << "a second instance does not listen while one runs";

    // -1 means no answer yet; the main loop turns until the client thread stores a result of 0 or
    // more.
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstance client(folder);
        outcome = int(client.handOverToRunningInstance({QStringLiteral("/music/Other Song.mp3")}));
    });
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return outcome.load() >= 0; }, std::chrono::seconds(60)));
    later.join();
    EXPECT_EQ(outcome.load(), int(SingleInstance::HandOver::Handed));
    EXPECT_EQ(received, QStringList{QStringLiteral("/music/Other Song.mp3")});

    // Nobody listens once it has gone: the next start runs on its own.
    running.reset();
    SingleInstance lonely(folder);
    EXPECT_EQ(lonely.handOverToRunningInstance({}), SingleInstance::HandOver::NoInstance);
}

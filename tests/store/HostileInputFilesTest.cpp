#include "audio/CVNEAFRead.h"
#include "store/CVNAudioAssetMetadata.h"
#include "store/CVNLyricsFile.h"
#include "store/CVNMediaAsset.h"
#include "store/TSLibraryImport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Files that once made a reader of outside input exhaust memory or time. Each is handed to every reader that
// might meet it (a dropped or imported file reaches them all) and must be refused with an error or read, in
// bounded memory.
struct HostileFile {
    const char* name;
    bool audio; // read as audio (a small MP3 with a strange tag), else refused by the audio readers
};
const HostileFile kHostileFiles[] = {
    {"wav_LIST_chunk_size_oom.wav", false},
    {"mp3_TBPM_inf_infinite_tempo.mp3", true},
    {"mp3_TBPM_1e39_infinite_tempo.mp3", true},
    {"music_library_playlist_own_parent_cycle.xml", false},
    {"lyrics_txt_html_unclosed_head_384KB_hang.txt", false},
};

constexpr size_t kMemoryBound = size_t(100) << 20;

// Reads the whole file through the song reader; the frames read, or -1 when it was refused.
int64_t framesThroughSongReader(const QString& path) {
    CVNEAFRead reader;
    if (reader.openFileForRead(QUrl::fromLocalFile(path), 44100, 2, true) != 0)
        return -1;
    std::vector<float> left(4096), right(4096);
    float* channels[2] = {left.data(), right.data()};
    int64_t total = 0;
    for (int64_t n; (n = reader.read(4096, channels)) > 0;)
        total += n;
    return total;
}

} // namespace

TEST(HostileInputFiles, EachIsRefusedOrReadInBoundedMemory) {
    QTemporaryDir scratch;
    for (const HostileFile& f : kHostileFiles) {
        SCOPED_TRACE(f.name);
        const QString path = vtest::fixturesPath() + QStringLiteral("/hostile/") + QLatin1String(f.name);
        ASSERT_TRUE(QFileInfo(path).isFile());

        std::optional<CVNAudioAssetMetadata> metadata;
        std::optional<CVNMediaAsset> asset;
        int64_t frames = 0;
        size_t growth = vtest::peakResidentGrowth([&] {
            metadata = CVNAudioAssetMetadata::readFromFile(path);
            asset = CVNMediaAsset::open(path);
            frames = framesThroughSongReader(path);
        });
        EXPECT_LT(growth, kMemoryBound) << "tag and tempo readers, song reader";
        if (f.audio) {
            EXPECT_TRUE(metadata);
            EXPECT_TRUE(asset);
            EXPECT_GT(frames, 0);
        } else {
            // FFmpeg may open a text as something (a terminal-art video): then it has no tags and no audio.
            if (metadata) {
                EXPECT_TRUE(metadata->title.isNull() && metadata->lyrics.isNull());
            }
            if (asset) {
                EXPECT_FALSE(asset->isExportable());
            }
            EXPECT_EQ(frames, -1);
        }

        // The copier, as for a song whose audio is brought into the library in its own container.
        const QString copy = QDir(scratch.path()).filePath(QStringLiteral("copy.m4a"));
        platform::Error error;
        bool copied = false;
        growth = vtest::peakResidentGrowth(
            [&] { copied = TSLibraryImport::create()->exportAudioTrack(path, copy, &error); });
        EXPECT_LT(growth, kMemoryBound) << "copier";
        if (!f.audio) {
            EXPECT_FALSE(copied);
            EXPECT_EQ(error.domain, kCVNAVFoundationErrorDomain);
            EXPECT_FALSE(QFileInfo::exists(copy)) << "nothing is left behind";
        }
        QFile::remove(copy);

        // As a lyrics side file: every one of these is text of some kind, or an error says why not.
        std::optional<QString> text;
        error = {};
        growth = vtest::peakResidentGrowth([&] { text = CVNLyricsFile::readPlainText(path, &error); });
        EXPECT_LT(growth, kMemoryBound) << "lyrics reader";
        if (!text) {
            EXPECT_TRUE(error.isValid());
        }
        if (QByteArray(f.name).startsWith("lyrics")) {
            ASSERT_TRUE(text);
            EXPECT_TRUE(text->startsWith(QStringLiteral("<head <head "))) << "the unclosed tags are its text";
        }
    }
}

// HTML side files are reduced to their text in one pass however their tags are left open: the cases that made the
// reduction scan to the end of the text for every opening tag read at the largest size a side file may have.
TEST(HostileInputFiles, HtmlLyricsAreReducedToTheirText) {
    struct Case {
        const char* what;
        const char* html;
        const char* text;
    } cases[] = {
        {"head, script and style are not text",
         "<html><HEAD><title>t</title></head ><body>one<script>x < y</SCRIPT>two<style>p{}</style></body></html>",
         "onetwo"},
        {"comments, and line ends from breaks and block ends",
         "<html><body>a<!-- <p> -->b<br>c<BR/>d</p>e</div>f</h2>g</body></html>", "ab\nc\nd\ne\nf\ng"},
        {"space collapses, entities decode", "<html><body>  one \t\r\n two &amp; &#233;&lt;&nbsp;</body></html>",
         "one two & \u00e9<"},
        {"a name that only begins like one is a tag", "<html><body><header>kept</header><br2>x</body></html>", "keptx"},
        {"an element left open keeps its content", "<html><body><script>a<b>c</body>", "ac"},
        {"an unclosed comment is cut as a tag", "<html><body>a<!-- b<i>c</i></body>", "ac"},
        {"a '<' that no '>' follows stays", "<html><body>1 < 2 and 3", "1 < 2 and 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVNLyricsFile::plainTextFromData(QByteArray(c.html)), QString::fromUtf8(c.text)) << c.what;

    const qsizetype limit = CVNLyricsFile::kMaximumSize;
    for (const QByteArray& unit : {QByteArray("<head "), QByteArray("<script "), QByteArray("<!-- "),
                                   QByteArray("<br "), QByteArray("</head x")}) {
        const QByteArray document = (QByteArray("<html>") + unit.repeated(limit / unit.size())).left(limit);
        const QString text = CVNLyricsFile::plainTextFromData(document);
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(unit.trimmed()))) << unit.constData();
        EXPECT_GT(text.size(), limit / 2) << unit.constData();
    }
}

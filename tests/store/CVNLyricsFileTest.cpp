/*
 * Checks how lyrics saved as HTML become plain text. The first test feeds small snippets straight
 * to plainTextFromData and compares the exact result; the second writes large malformed files and
 * reads them through readPlainText, where the time taken matters more than the text.
 */
#include "store/CVNLyricsFile.h"

#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(LyricsFile, HtmlIsReducedToItsText) {
    // Removed elements leave no space behind: in the second row "a", " b" and "d" join to "a bd".
    // The "<" inside the script opens no tag, and its end tag may have a space before the ">".
    const struct {
        const char* what;
        const char* html;
        const char* text;
    } cases[] = {
        {"paragraphs and breaks become lines", "<html><body><p>one</p><p>two<br/>three</p></body></html>",
         "one\ntwo\nthree"},
        {"head, script, style and comments go whole",
         "<html><head><title>T</title></head><body>a<script>x<y</script > b<!-- c --><style>p{}</style>d</body></html>",
         "a bd"},
        {"white space runs become one space", "<html><body>  one \t\n  two  </body></html>", "one two"},
        {"entities are decoded, unknown ones dropped", "<html><body>a &amp; b &lt;c&gt; &#233;&#x263A; &bogus;</body></html>",
         "a & b <c> \xc3\xa9\xe2\x98\xba"},
        {"a header is no head", "<html><body><header>kept</header></body></html>", "kept"},
        {"an unclosed comment is a tag up to its \">\"", "<html><body>a<!-- b > c</body></html>", "a c"},
        {"an unclosed head is a tag", "<html><head >x</body></html>", "x"},
        {"a \"<\" without a \">\" is text", "<html><body>1 < 2", "1 < 2"},
        {"a closing tag that does not close keeps looking", "<html><head>x</headx></head>y", "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected text is decoded as UTF-8, since the entity row holds its two characters as
        // raw bytes.
        EXPECT_EQ(CVNLyricsFile::plainTextFromData(QByteArray(c.html)), QString::fromUtf8(c.text));
    }
}

// Unclosed heads, comments and tags by the thousand, up to the size bound: each is looked for once, not once
// per opening (this took minutes).
TEST(LyricsFile, HostileHtmlUpToTheSizeBoundIsReadInOnePass) {
    QTemporaryDir dir;
    const struct {
        const char* what;
        QByteArray unit;
    } cases[] = {
        {"unclosed heads", "<head "},
        {"unclosed scripts", "<script>"},
        {"unclosed comments", "<!--"},
        {"closings that never close", "</head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray html = "<html>";
        // The division rounds down, so the file ends less than one unit below the bound. With the
        // six bytes of "<head ", at most five bytes stay unused.
        html += c.unit.repeated(int((CVNLyricsFile::kMaximumSize - html.size()) / c.unit.size()));
        ASSERT_LE(html.size(), CVNLyricsFile::kMaximumSize);
        const QString path = dir.filePath(QStringLiteral("hostile.html"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(html);
        file.close();
        platform::Error error;
        // No time limit is set here: a reader that searched again from each opening would show as
        // a very long run.
        const auto text = CVNLyricsFile::readPlainText(path, &error);
        // Empty text passes as well; what counts is that a file of this size is accepted.
        ASSERT_TRUE(text.has_value());
    }
}

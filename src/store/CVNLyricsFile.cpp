/*
 * Reads a lyrics file of bounded size and turns its bytes into plain text, choosing the conversion
 * by content and not by file name. readPlainText checks and loads the file, then plainTextFromData
 * looks at the first 512 bytes: RTF is converted from the raw bytes, while everything else is
 * decoded to a string first and then tested for HTML. Both converters are single forward scans
 * that keep their state in local variables, so calls don't influence one another.
 */
#include "store/CVNLyricsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <vector>

namespace CVNLyricsFile {

namespace {

QString decodeText(const QByteArray& data) {
    // A byte-order mark settles the encoding at once; the guess below is only for data without
    // one.
    if (auto encoding = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(data);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The result is stored before hasError() is asked, because decode() does its work only on
    // conversion to a QString. Latin-1 serves as the fallback since it has a character for every
    // byte: "E9 20" is broken UTF-8, so the whole text is read again and gives "é ".
    QString text = utf8.decode(data);
    return utf8.hasError() ? QString::fromLatin1(data) : text;
}

// Takes the part between "&" and ";". Both "#65" and "#x41" give "A"; an unknown name or an
// invalid number gives an empty string, so that entity disappears from the text.
QString decodeEntity(const QString& name) {
    static const QHash<QString, QString> named{{QStringLiteral("amp"), QStringLiteral("&")},
                                               {QStringLiteral("lt"), QStringLiteral("<")},
                                               {QStringLiteral("gt"), QStringLiteral(">")},
                                               {QStringLiteral("quot"), QStringLiteral("\"")},
                                               {QStringLiteral("apos"), QStringLiteral("'")},
                                               {QStringLiteral("nbsp"), QString(QChar(0xa0))}};
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                     : name.mid(1).toUInt(&ok, 10);
        // Zero, the surrogate range D800 to DFFF and values above 10FFFF are not usable
        // characters. A valid code above FFFF becomes two QChars, which is why fromUcs4 is used
        // and not a single QChar.
        if (ok && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code < 0xe000)) {
            const char32_t c = char32_t(code);
            return QString::fromUcs4(&c, 1);
        }
        return {};
    }
    return named.value(name.toLower());
}

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
// The no-break space is not in this set, so a run of them inside a line keeps its width.
bool isCollapsedSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// The next place at or after "from" where a needle is found, remembered: the scan only moves forward, so each
// search continues where the last one stopped instead of starting over at every unclosed tag.
class ForwardFinder {
public:
    // Only a reference to the text is kept, so the text must outlive the finder; the needle is
    // owned.
    ForwardFinder(const QString& text, QString needle) : m_text(text), m_needle(std::move(needle)) {}
    qsizetype from(qsizetype position) {
        // Correct only while positions never decrease. A remembered hit at or after the position
        // is still the next one, and a remembered -1 stays valid because nothing can turn up
        // further on. kNotYet differs from -1 so that the first call does search.
        if (m_found != kNotYet && (m_found < 0 || m_found >= position))
            return m_found;
        m_found = m_text.indexOf(m_needle, position, Qt::CaseInsensitive);
        return m_found;
    }

private:
    static constexpr qsizetype kNotYet = -2;
    const QString& m_text;
    QString m_needle;
    qsizetype m_found = kNotYet;
};

// Tag name at i (after "<"), lower-cased, "/" kept in front of a closing tag's name.
QString tagNameAt(const QString& text, qsizetype i) {
    qsizetype j = i;
    if (j < text.size() && text.at(j) == QLatin1Char('/'))
        ++j;
    // At most 16 characters are taken, so a long run of letters after "<" costs little. The names
    // compared later are far shorter, so a cut name can't match by mistake. "<br/>" gives "br" and
    // "</P>" gives "/p".
    while (j < text.size() && isWordChar(text.at(j)) && j - i < 16)
        ++j;
    return text.mid(i, j - i).toLower();
}

// One pass, linear in the text: script, style and head elements and comments go whole, line-ending tags become
// line breaks, other tags go, runs of white space become one space; then entities are decoded and the lines
// trimmed.
QString htmlToText(const QString& text) {
    static const QStringList hiddenNames{QStringLiteral("script"), QStringLiteral("style"), QStringLiteral("head")};
    // Block elements are listed by their closing tag only, so "<p>one</p>" yields one line break
    // and not two.
    static const QStringList breakNames{QStringLiteral("br"),  QStringLiteral("/p"),  QStringLiteral("/div"),
                                        QStringLiteral("/li"), QStringLiteral("/h1"), QStringLiteral("/h2"),
                                        QStringLiteral("/h3"), QStringLiteral("/h4"), QStringLiteral("/h5"),
                                        QStringLiteral("/h6"), QStringLiteral("/tr")};
    ForwardFinder tagEnd(text, QStringLiteral(">")), commentEnd(text, QStringLiteral("-->"));
    std::vector<ForwardFinder> hiddenEnds;
    // Same order as hiddenNames, so one index serves both lists. The needle leaves out ">" because
    // white space may stand before it.
    for (const QString& name : hiddenNames)
        hiddenEnds.emplace_back(text, QStringLiteral("</") + name);

    QString out;
    out.reserve(text.size());
    bool inSpace = false; // the last character out is a collapsed run (removed comments and elements keep it)
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('<')) {
            // Line feeds of the source count as white space too, so at this stage line breaks in
            // the output come from tags alone.
            if (isCollapsedSpace(c)) {
                if (!inSpace)
                    out += QLatin1Char(' ');
                inSpace = true;
            } else {
                out += c;
                inSpace = false;
            }
            ++i;
            continue;
        }
        if (text.mid(i, 4) == QLatin1String("<!--")) {
            // A comment that is never closed falls through and is treated like a tag, ending at
            // the next ">", so the rest of the document isn't swallowed.
            if (const qsizetype end = commentEnd.from(i + 4); end >= 0) {
                i = end + 3;
                continue;
            }
        }
        const QString name = tagNameAt(text, i + 1);
        if (const qsizetype hidden = hiddenNames.indexOf(name); hidden >= 0) {
            // Its closing tag: "</name", optional white space, ">".
            qsizetype close = hiddenEnds[size_t(hidden)].from(i + 1 + name.size());
            while (close >= 0) {
                qsizetype k = close + 2 + name.size();
                while (k < text.size() && text.at(k).isSpace())
                    ++k;
                if (k < text.size() && text.at(k) == QLatin1Char('>')) {
                    close = k;
                    break;
                }
                // A longer name was met, such as "</header>" while looking for the end of "head";
                // go on to the next candidate.
                close = hiddenEnds[size_t(hidden)].from(close + 1);
            }
            // Without a closing tag only the opening tag is removed below, and the content stays
            // as text.
            if (close >= 0) {
                i = close + 1;
                continue;
            }
        }
        const qsizetype end = tagEnd.from(i + 1);
        if (end < 0) { // no tag: the "<" is text
            out += c;
            inSpace = false;
            ++i;
            continue;
        }
        if (breakNames.contains(name))
            out += QLatin1Char('\n');
        inSpace = false;
        i = end + 1;
    }

    // Entities are decoded after the tags are gone, so "&lt;b&gt;" ends up as the visible text
    // "<b>". The replaced text isn't scanned again: "&amp;lt;" becomes "&lt;" and not "<".
    static const QRegularExpression entity(QStringLiteral("&(#?[A-Za-z0-9]{1,8});"));
    QString decoded;
    decoded.reserve(out.size());
    qsizetype last = 0;
    for (auto it = entity.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        decoded += QStringView(out).mid(last, m.capturedStart() - last);
        decoded += decodeEntity(m.captured(1));
        last = m.capturedEnd();
    }
    decoded += QStringView(out).mid(last);
    QStringList lines = decoded.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    // The last trim removes blank lines at the start and end; those between verses remain.
    return lines.join(QLatin1Char('\n')).trimmed();
}

// Groups and control words dropped, paragraphs kept, "\'hh" as Latin-1.
QString rtfToText(const QByteArray& rtf) {
    // Example: in "{\rtf1{\fonttbl x}A\par B}" the inner group has depth 2 and sets skipFrom to 2,
    // so "x" is dropped; its "}" ends the skipping, and the result is "A", a line break and "B".
    QString out;
    int depth = 0;
    int skipFrom = -1; // the depth of an ignored destination ({\*...}, fonts, colours, pictures)
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf.at(i);
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // Compared before depth goes down, since skipFrom holds the depth inside the group
            // that closes here. Groups nested in an ignored one are deeper and leave it unchanged.
            if (depth == skipFrom)
                skipFrom = -1;
            --depth;
        } else if (c == '\\' && i + 1 < rtf.size()) {
            const char n = rtf.at(i + 1);
            if (n == '\\' || n == '{' || n == '}') {
                if (skipFrom < 0)
                    out += QLatin1Char(n);
                ++i;
            } else if (n == '\'' && i + 3 < rtf.size()) {
                bool ok = false;
                // "\'e9" gives 233, "é". The two digits are passed over even if they are not valid
                // hexadecimal.
                const int code = rtf.mid(i + 2, 2).toInt(&ok, 16);
                if (ok && skipFrom < 0)
                    out += QChar(code);
                i += 3;
            } else if (n == '*') {
                // An outer skip must not be overwritten by a nested one, or text would reappear as
                // soon as the inner group closed.
                if (skipFrom < 0)
                    skipFrom = depth;
                ++i;
            } else {
                // A control word is its letters, an optional number and one space that ends it;
                // that space belongs to the word and isn't text.
                qsizetype j = i + 1;
                while (j < rtf.size() && std::isalpha(uchar(rtf.at(j))))
                    ++j;
                const QByteArray word = rtf.mid(i + 1, j - i - 1);
                while (j < rtf.size() && (std::isdigit(uchar(rtf.at(j))) || rtf.at(j) == '-'))
                    ++j;
                if (j < rtf.size() && rtf.at(j) == ' ')
                    ++j;
                if (skipFrom < 0) {
                    // The whole word is compared, so "\pard" adds no line break.
                    if (word == "par" || word == "line")
                        out += QLatin1Char('\n');
                    else if (word == "tab")
                        out += QLatin1Char('\t');
                    else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
                             word == "pict")
                        skipFrom = depth;
                }
                // The loop adds one, so the scan goes on exactly at j.
                i = j - 1;
            }
        } else if (c != '\r' && c != '\n' && skipFrom < 0) {
            // Raw line ends in RTF only lay out the file; real breaks come from "\par" and
            // "\line".
            out += QLatin1Char(c);
        }
    }
    return out.trimmed();
}

} // namespace

QString plainTextFromData(const QByteArray& data) {
    // Tested on bytes because rtfToText needs them undecoded. The HTML test below uses decoded
    // text, so a UTF-16 page with a byte-order mark is recognised as well.
    const QByteArray head = data.left(512).trimmed().toLower();
    if (head.startsWith("{\\rtf"))
        return rtfToText(data);
    const QString text = decodeText(data);
    const QString start = text.left(512).trimmed().toLower();
    if (start.startsWith(QLatin1String("<!doctype html")) || start.startsWith(QLatin1String("<html")) ||
        start.contains(QLatin1String("<body")))
        return htmlToText(text);
    return text;
}

std::optional<QString> readPlainText(const QString& path, platform::Error* error) {
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        // A path that exists but can't be read as a file, a directory for instance, reports 13; a
        // missing one reports 2.
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, info.exists() ? 13 : 2,
                                                  QStringLiteral("Could not read %1").arg(path)));
        return std::nullopt;
    }
    // Checked before reading, so an oversized file is never loaded. Exactly 1048576 bytes are
    // still accepted.
    if (file.size() > kMaximumSize) {
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 27,
                                                  QStringLiteral("%1 is too large for lyrics").arg(path)));
        return std::nullopt;
    }
    // The cap on the read holds even if the file grows after the check. The size is then asked
    // again, so a failed or partial read becomes an error rather than cut-off lyrics; an empty
    // file passes and gives an empty text.
    const QByteArray data = file.read(kMaximumSize + 1);
    if (data.size() != file.size()) {
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 5,
                                                  QStringLiteral("Short read of %1").arg(path)));
        return std::nullopt;
    }
    return plainTextFromData(data);
}

} // namespace CVNLyricsFile

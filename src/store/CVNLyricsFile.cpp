#include "store/CVNLyricsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace CVNLyricsFile {

namespace {

QString decodeText(const QByteArray& data) {
    if (auto encoding = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(data);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    return utf8.hasError() ? QString::fromLatin1(data) : text;
}

QString decodeEntity(const QString& name) {
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("nbsp"), QString(QChar(0xa0))}};
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                    : name.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code < 0xe000)) {
            const char32_t c = char32_t(code);
            return QString::fromUcs4(&c, 1);
        }
        return {};
    }
    return named.value(name.toLower());
}

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Removes each element of the named kinds (its tags and what lies between them), case-insensitively, in one pass:
// an opening tag without a closing one stays, as does the rest of its kind once none follows. A pattern that looks
// for the closing tag from every opening one takes quadratic time on many unclosed tags.
QString removeElements(const QString& text, std::initializer_list<QLatin1String> names) {
    QString out;
    out.reserve(text.size());
    QSet<QString> unclosed; // kinds with no closing tag after some opening one: none later has one either
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0; at = text.indexOf(QLatin1Char('<'), at + 1)) {
        for (const QLatin1String name : names) {
            const qsizetype after = at + 1 + name.size();
            if (after > text.size() ||
                QStringView(text).mid(at + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0 ||
                (after < text.size() && isWordCharacter(text.at(after))))
                continue;
            if (unclosed.contains(name))
                break;
            // The first "</name" followed by optional space and ">".
            qsizetype end = -1;
            for (qsizetype close = text.indexOf(QLatin1String("</") + name, after, Qt::CaseInsensitive); close >= 0;
                 close = text.indexOf(QLatin1String("</") + name, close + 1, Qt::CaseInsensitive)) {
                qsizetype k = close + 2 + name.size();
                while (k < text.size() && text.at(k).isSpace())
                    ++k;
                if (k < text.size() && text.at(k) == QLatin1Char('>')) {
                    end = k + 1;
                    break;
                }
            }
            if (end < 0) {
                unclosed.insert(name);
                break;
            }
            out += QStringView(text).mid(copied, at - copied);
            copied = end;
            at = end - 1;
            break;
        }
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Removes "<!--" … "-->" in one pass; an opening without its end stays as text.
QString removeComments(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(QLatin1String("<!--")); at >= 0;
         at = text.indexOf(QLatin1String("<!--"), copied)) {
        const qsizetype end = text.indexOf(QLatin1String("-->"), at + 4);
        if (end < 0)
            break;
        out += QStringView(text).mid(copied, at - copied);
        copied = end + 3;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Whether the tag's text (between "<" and ">") ends a line: a break, or the end of a paragraph, division, list
// entry, heading or table row.
bool endsLine(QStringView tag) {
    static const QLatin1String kNames[] = {QLatin1String("br"),  QLatin1String("/p"),  QLatin1String("/div"),
                                           QLatin1String("/li"), QLatin1String("/tr"), QLatin1String("/h1"),
                                           QLatin1String("/h2"), QLatin1String("/h3"), QLatin1String("/h4"),
                                           QLatin1String("/h5"), QLatin1String("/h6")};
    for (const QLatin1String name : kNames) {
        if (tag.size() >= name.size() && tag.left(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
            (tag.size() == name.size() || !isWordCharacter(tag.at(name.size()))))
            return true;
    }
    return false;
}

// Every "<…>" removed, those that end a line becoming a line break; a "<" with no ">" after it stays as text.
QString removeTags(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0; at = text.indexOf(QLatin1Char('<'), copied)) {
        const qsizetype end = text.indexOf(QLatin1Char('>'), at + 1);
        if (end < 0)
            break; // no tag ends after this one, so none of the rest is a tag
        out += QStringView(text).mid(copied, at - copied);
        if (endsLine(QStringView(text).mid(at + 1, end - at - 1)))
            out += QLatin1Char('\n');
        copied = end + 1;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Each run of spaces, tabs and line ends as one space, as HTML shows them.
QString collapseSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (const QChar c : text) {
        const bool space =
            c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
        if (!space)
            out += c;
        else if (!inSpace)
            out += QLatin1Char(' ');
        inSpace = space;
    }
    return out;
}

// Linear in the size of the document, whatever it holds (it comes from outside).
QString htmlToText(const QString& html) {
    static const QRegularExpression entity(QStringLiteral("&(#?[A-Za-z0-9]{1,8});"));
    QString text = removeElements(html, {QLatin1String("script"), QLatin1String("style"), QLatin1String("head")});
    text = removeComments(text);
    text = removeTags(collapseSpace(text));
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last) + decodeEntity(m.captured(1));
        last = m.capturedEnd();
    }
    out += text.mid(last);
    QStringList lines = out.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char('\n')).trimmed();
}

// Groups and control words dropped, paragraphs kept, "\'hh" as Latin-1.
QString rtfToText(const QByteArray& rtf) {
    QString out;
    int depth = 0;
    int skipFrom = -1; // the depth of an ignored destination ({\*...}, fonts, colours, pictures)
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf.at(i);
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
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
                const int code = rtf.mid(i + 2, 2).toInt(&ok, 16);
                if (ok && skipFrom < 0)
                    out += QChar(code);
                i += 3;
            } else if (n == '*') {
                if (skipFrom < 0)
                    skipFrom = depth;
                ++i;
            } else {
                qsizetype j = i + 1;
                while (j < rtf.size() && std::isalpha(uchar(rtf.at(j))))
                    ++j;
                const QByteArray word = rtf.mid(i + 1, j - i - 1);
                while (j < rtf.size() && (std::isdigit(uchar(rtf.at(j))) || rtf.at(j) == '-'))
                    ++j;
                if (j < rtf.size() && rtf.at(j) == ' ')
                    ++j;
                if (skipFrom < 0) {
                    if (word == "par" || word == "line")
                        out += QLatin1Char('\n');
                    else if (word == "tab")
                        out += QLatin1Char('\t');
                    else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
                             word == "pict")
                        skipFrom = depth;
                }
                i = j - 1;
            }
        } else if (c != '\r' && c != '\n' && skipFrom < 0) {
            out += QLatin1Char(c);
        }
    }
    return out.trimmed();
}

} // namespace

QString plainTextFromData(const QByteArray& data) {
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
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, info.exists() ? 13 : 2,
                                                  QStringLiteral("Could not read %1").arg(path)));
        return std::nullopt;
    }
    if (file.size() > kMaximumSize) {
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 27,
                                                  QStringLiteral("%1 is too large for lyrics").arg(path)));
        return std::nullopt;
    }
    const QByteArray data = file.read(kMaximumSize + 1);
    if (data.size() != file.size()) {
        platform::setError(
            error, platform::Error(platform::Error::kPOSIXDomain, 5, QStringLiteral("Short read of %1").arg(path)));
        return std::nullopt;
    }
    return plainTextFromData(data);
}

} // namespace CVNLyricsFile

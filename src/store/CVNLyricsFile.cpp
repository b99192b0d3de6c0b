#include "store/CVNLyricsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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
        if (ok && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code < 0xe000)) {
            const char32_t c = char32_t(code);
            return QString::fromUcs4(&c, 1);
        }
        return {};
    }
    return named.value(name.toLower());
}

QString htmlToText(const QString& html) {
    QString text = html;
    static const QRegularExpression hidden(QStringLiteral("<(script|style|head)\\b.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression comments(QStringLiteral("<!--.*?-->"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression breaks(QStringLiteral("<(br|/p|/div|/li|/h[1-6]|/tr)\\b[^>]*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression space(QStringLiteral("[ \\t\\r\\n]+"));
    static const QRegularExpression entity(QStringLiteral("&(#?[A-Za-z0-9]{1,8});"));
    text.remove(hidden);
    text.remove(comments);
    text.replace(space, QStringLiteral(" "));
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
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
        platform::setError(error, platform::Error(platform::Error::kPOSIXDomain, 5,
                                                  QStringLiteral("Short read of %1").arg(path)));
        return std::nullopt;
    }
    return plainTextFromData(data);
}

} // namespace CVNLyricsFile

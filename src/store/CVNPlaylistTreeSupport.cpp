/*
 * Expands a printf-style format in one pass from left to right; an inserted argument goes straight
 * to the output and is not scanned again, so a percent sign inside it stays as it is.
 */
#include "store/CVNPlaylistTreeSupport.h"

namespace cvn_tree {

QString fillFormat(const QString& format, const QStringList& arguments) {
    static const QStringList specifiers{QStringLiteral("%@"), QStringLiteral("%lld"), QStringLiteral("%lu"),
                                        QStringLiteral("%ld"), QStringLiteral("%u"), QStringLiteral("%d")};
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] != QLatin1Char('%')) {
            out += format[i];
            continue;
        }
        if (format.mid(i, 2) == QLatin1String("%%")) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        bool matched = false;
        for (const QString& s : specifiers)
            if (format.mid(i, s.size()) == s) {
                // A lacking argument becomes empty text and surplus ones are ignored: "%@ of %@"
                // with only "3" gives "3 of ".
                out += next < arguments.size() ? arguments[next] : QString();
                ++next;
                i += s.size() - 1;
                matched = true;
                break;
            }
        if (!matched)
            out += format[i];
    }
    return out;
}

} // namespace cvn_tree

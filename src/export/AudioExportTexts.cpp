/*
 * Fills the places of printf-style formats and looks up localized texts. The filler walks the
 * format once, and each place it recognizes takes the next value, so the values must be given in
 * the order the places appear.
 */
#include "export/AudioExportTexts.h"

#include "platform/foundation/LocalizedString.h"

QString cvnFillFormat(const QString& format, const QVariantList& values) {
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        QString spec = QStringLiteral("%");
        // Length letters and "*" are not accepted here, so "%ld" comes out as written and takes no
        // value, and a width is never read from an argument.
        while (j < format.size() && QStringLiteral("+- #0123456789.").contains(format[j]))
            spec += format[j++];
        if (j >= format.size()) {
            out += format.mid(i);
            break;
        }
        const QChar conversion = format[j];
        const QVariant value = values.value(next);
        if (conversion == QLatin1Char('%') && spec.size() == 1) {
            out += QLatin1Char('%');
        } else if (conversion == QLatin1Char('@')) {
            out += value.toString();
            ++next;
        } else if (conversion == QLatin1Char('d') || conversion == QLatin1Char('i')) {
            // The value is passed as a long long, so the spec must match: "%+d" becomes "%+lld". A
            // missing value prints as 0.
            out += QString::asprintf((spec + QStringLiteral("lld")).toLatin1().constData(), value.toLongLong());
            ++next;
        } else if (conversion == QLatin1Char('f')) {
            out += QString::asprintf((spec + QLatin1Char('f')).toLatin1().constData(), value.toDouble());
            ++next;
        } else {
            out += format.mid(i, j - i + 1); // not a place this knows: kept as written
        }
        i = j;
    }
    return out;
}

QString cvnExportLocalized(const QString& english) {
    return platform::localizedString(english, {}, {});
}

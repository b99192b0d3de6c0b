#include "platform/objectstore/SortDescriptor.h"

#include "platform/objectstore/Collation.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/Object.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>

namespace platform {

namespace {

// The user's collation; a locale that has none (C, POSIX: these machines' default) would compare code points
// ("Zebra" before "ähm"), so it falls back to the root collation, whose rules the English collation uses unchanged.
QCollator makeCollator(Qt::CaseSensitivity sensitivity) {
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setCaseSensitivity(sensitivity);
    return collator;
}

QCollator& collatorFor(Qt::CaseSensitivity sensitivity) {
    thread_local QCollator sensitive = makeCollator(Qt::CaseSensitive);
    thread_local QCollator insensitive = makeCollator(Qt::CaseInsensitive);
    return sensitivity == Qt::CaseSensitive ? sensitive : insensitive;
}

QCollator& collatorFor(SortDescriptor::Comparison comparison) {
    return collatorFor(comparison == SortDescriptor::Comparison::LocalizedCompare ? Qt::CaseSensitive
                                                                                  : Qt::CaseInsensitive);
}

qsizetype runEnd(QStringView s, qsizetype i, bool digits) {
    while (i < s.size() && s[i].isDigit() == digits)
        ++i;
    return i;
}

// Digit runs by value, whatever the script of their digits and however many leading zeros.
int compareNumbers(QStringView a, QStringView b) {
    const auto significant = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i].digitValue() == 0)
            ++i;
        return s.mid(i);
    };
    const QStringView x = significant(a), y = significant(b);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    for (qsizetype i = 0; i < x.size(); ++i)
        if (const int d = x[i].digitValue() - y[i].digitValue())
            return d < 0 ? -1 : 1;
    return 0;
}

} // namespace

int SortDescriptor::localizedStandardCompare(QStringView a, QStringView b) {
    QCollator& collator = collatorFor(Comparison::LocalizedStandardCompare);
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i].isDigit(), db = b[j].isDigit();
        const qsizetype ea = runEnd(a, i, da), eb = runEnd(b, j, db);
        int c;
        if (da && db)
            c = compareNumbers(a.sliced(i, ea - i), b.sliced(j, eb - j));
        else if (da != db)
            c = da ? -1 : 1; // a number before text, as in a plain comparison of digits and letters
        else
            c = collator.compare(a.sliced(i, ea - i), b.sliced(j, eb - j));
        if (c != 0)
            return c < 0 ? -1 : 1;
        i = ea;
        j = eb;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal by value ("01" and "1", "a" and "A"): the whole texts decide, so the order stays total.
    const int c = collator.compare(a, b);
    return c != 0 ? (c < 0 ? -1 : 1) : a.compare(b);
}

int localizedCompare(QStringView a, QStringView b, Qt::CaseSensitivity sensitivity) {
    return collatorFor(sensitivity).compare(a, b);
}

static int baseCompare(const QVariant& a, const QVariant& b, SortDescriptor::Comparison comparison) {
    const bool an = isNilOrNull(a), bn = isNilOrNull(b);
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const int ta = a.metaType().id(), tb = b.metaType().id();
    if (ta == QMetaType::QString && tb == QMetaType::QString) {
        switch (comparison) {
        case SortDescriptor::Comparison::Compare:
            return a.toString().compare(b.toString());
        case SortDescriptor::Comparison::CaseInsensitiveCompare:
            return a.toString().compare(b.toString(), Qt::CaseInsensitive);
        case SortDescriptor::Comparison::LocalizedCompare:
        case SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare:
            return collatorFor(comparison).compare(a.toString(), b.toString());
        case SortDescriptor::Comparison::LocalizedStandardCompare:
            return SortDescriptor::localizedStandardCompare(a.toString(), b.toString());
        }
    }
    if (ta == QMetaType::QDateTime && tb == QMetaType::QDateTime) {
        const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const QPartialOrdering order = QVariant::compare(a, b);
    if (order == QPartialOrdering::Less)
        return -1;
    if (order == QPartialOrdering::Greater)
        return 1;
    return 0;
}

int SortDescriptor::compareValues(const QVariant& a, const QVariant& b) const {
    const int c = baseCompare(a, b, m_comparison);
    return m_ascending ? c : -c;
}

int SortDescriptor::compareObjects(const Object& a, const Object& b) const {
    return compareValues(a.valueForKeyPath(m_key), b.valueForKeyPath(m_key));
}

} // namespace platform

#include "platform/objectstore/SortDescriptor.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/Object.h"

#include <QCollator>
#include <QDateTime>

namespace platform {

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
        case SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare: {
            thread_local QCollator collator;
            collator.setCaseSensitivity(comparison == SortDescriptor::Comparison::LocalizedCompare ? Qt::CaseSensitive
                                                                                                  : Qt::CaseInsensitive);
            return collator.compare(a.toString(), b.toString());
        }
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

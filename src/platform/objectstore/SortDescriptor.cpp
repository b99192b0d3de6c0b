/*
 * Compares and sorts values by sort keys, with text order left to one of five comparisons.
 * compareValues() and compareObjects() compare one pair at a time through baseCompare(). For whole
 * lists, stableOrder() turns each key's column into integer ranks that rise with the value, and
 * stableOrderOfRanks() then sorts row indexes by those integers, so the costly comparisons aren't
 * repeated for each pair of rows. Columns of texts, numbers or dates have a ranking of their own,
 * and the rest go through baseCompare(). The collators and the text rankings are thread-local, so
 * nothing here locks.
 */
#include "platform/objectstore/SortDescriptor.h"

#include "platform/objectstore/Collation.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/Object.h"

#include <QCollator>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>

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
    // A QCollator must not be used by several threads at once, so each thread has its own pair.
    // They are made at the thread's first use and keep the locale of that moment.
    thread_local QCollator sensitive = makeCollator(Qt::CaseSensitive);
    thread_local QCollator insensitive = makeCollator(Qt::CaseInsensitive);
    return sensitivity == Qt::CaseSensitive ? sensitive : insensitive;
}

QCollator& collatorFor(SortDescriptor::Comparison comparison) {
    return collatorFor(comparison == SortDescriptor::Comparison::LocalizedCompare ? Qt::CaseSensitive
                                                                                  : Qt::CaseInsensitive);
}

qsizetype runEnd(QStringView s, qsizetype i, bool digits) {
    // The caller passes whether s[i] is a digit, so the loop moves at least one character; with
    // the wrong flag it would return i and the caller would never advance.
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
    // Without leading zeros the longer number is the larger: "007" against "12" is "7" against
    // "12", so -1. Nothing is converted to an integer, so long runs can't overflow.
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
        // Both texts are cut into runs of digits and of other characters and compared run by run.
        // "Track 9" and "Track 10" tie on "Track ", then 9 against 10 gives -1, where a plain
        // comparison would put "Track 10" first.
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
    // Here "a" and "A" tie in the case-insensitive collator, and comparing the code units puts "A"
    // first. Zero is left only for identical texts.
    return c != 0 ? (c < 0 ? -1 : 1) : a.compare(b);
}

int localizedCompare(QStringView a, QStringView b, Qt::CaseSensitivity sensitivity) {
    return collatorFor(sensitivity).compare(a, b);
}

static int compareTexts(QStringView a, QStringView b, SortDescriptor::Comparison comparison) {
    switch (comparison) {
    case SortDescriptor::Comparison::Compare:
        return a.compare(b);
    case SortDescriptor::Comparison::CaseInsensitiveCompare:
        return a.compare(b, Qt::CaseInsensitive);
    case SortDescriptor::Comparison::LocalizedCompare:
    case SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare:
        return collatorFor(comparison).compare(a, b);
    case SortDescriptor::Comparison::LocalizedStandardCompare:
        return SortDescriptor::localizedStandardCompare(a, b);
    }
    return 0;
}

static int baseCompare(const QVariant& a, const QVariant& b, SortDescriptor::Comparison comparison) {
    const bool an = isNilOrNull(a), bn = isNilOrNull(b);
    // No value sorts before any value, and two of them tie.
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const int ta = a.metaType().id(), tb = b.metaType().id();
    if (ta == QMetaType::QString && tb == QMetaType::QString)
        return compareTexts(a.toString(), b.toString(), comparison);
    if (ta == QMetaType::QDateTime && tb == QMetaType::QDateTime) {
        const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const QPartialOrdering order = QVariant::compare(a, b);
    if (order == QPartialOrdering::Less)
        return -1;
    if (order == QPartialOrdering::Greater)
        return 1;
    // Equal values and values QVariant can't order both count as a tie.
    return 0;
}

int SortDescriptor::compareValues(const QVariant& a, const QVariant& b) const {
    const int c = baseCompare(a, b, m_comparison);
    // Negating also turns the place of nil, so a descending sort has it last.
    return m_ascending ? c : -c;
}

namespace {

// Ranks of the values under one comparison (ascending): equal values share a rank. Texts are ranked among their
// distinct values, which a long list repeats (artists, albums, section letters).
// The texts seen under one comparison, in order, kept from one sort to the next. A text's rank depends only on
// the texts ranked with it, so sorting a long list again by any of its text keys ranks nothing anew unless new
// texts have come, and those are merged in.
struct TextRanking {
    std::vector<QString> sorted;
    QHash<QString, int> rank; // equal texts under the comparison share one
};
constexpr size_t kMostRankedTexts = 500000;

// Ranks of texts (no value first, 0).
std::vector<int> textRanksOf(const std::vector<QVariant>& values, SortDescriptor::Comparison comparison) {
    // Indexed by the comparison's enum value, one ranking for each of the five that compareTexts()
    // handles; a sixth comparison would need a larger array.
    thread_local std::array<TextRanking, 5> rankings;
    TextRanking& ranking = rankings[size_t(comparison)];
    const size_t n = values.size();
    std::vector<QString> texts(n);
    std::vector<char> present(n, 0);
    QHash<QString, bool> missing;
    for (size_t i = 0; i < n; ++i) {
        if (isNilOrNull(values[i]))
            continue;
        present[i] = 1;
        texts[i] = values[i].toString();
        if (!ranking.rank.contains(texts[i]))
            missing.insert(texts[i], true);
    }
    if (!missing.isEmpty()) {
        const auto less = [comparison](const QString& a, const QString& b) { return compareTexts(a, b, comparison) < 0; };
        // Past the limit the old ranking is dropped. Texts of this call that it held were not in
        // `missing`, so all present ones are added again, or they would look up rank 0 below. With
        // 499990 texts held, 20 new ones reach 500010 and trigger this; a single call may still
        // rank more than the limit.
        if (ranking.sorted.size() + size_t(missing.size()) > kMostRankedTexts) {
            ranking = {};
            for (size_t i = 0; i < n; ++i)
                if (present[i])
                    missing.insert(texts[i], true);
        }
        std::vector<QString> adding;
        adding.reserve(size_t(missing.size()));
        for (auto it = missing.cbegin(); it != missing.cend(); ++it)
            adding.push_back(it.key());
        // The hash gives the texts in no useful order, and std::merge needs both inputs sorted by
        // the same comparison.
        std::stable_sort(adding.begin(), adding.end(), less);
        std::vector<QString> merged;
        merged.reserve(ranking.sorted.size() + adding.size());
        std::merge(ranking.sorted.begin(), ranking.sorted.end(), adding.begin(), adding.end(),
                   std::back_inserter(merged), less);
        ranking.sorted = std::move(merged);
        // A text merged into the middle shifts the ranks after it, so all are numbered again.
        // Ignoring case, "abba", "ABBA", "Beck" get 1, 1, 2; 0 stays free for no value.
        ranking.rank.clear();
        ranking.rank.reserve(qsizetype(ranking.sorted.size()));
        int rank = 1;
        for (size_t i = 0; i < ranking.sorted.size(); ++i) {
            if (i > 0 && compareTexts(ranking.sorted[i - 1], ranking.sorted[i], comparison) != 0)
                ++rank;
            ranking.rank.insert(ranking.sorted[i], rank);
        }
    }
    // Texts held from earlier calls can leave gaps between these ranks, which changes nothing for
    // a sort: only their order and equality matter.
    std::vector<int> ranks(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (present[i])
            ranks[i] = ranking.rank.value(texts[i]);
    return ranks;
}

// Ranks of numbers, or of dates by their instant, when every value is of one such kind (no value first, 0);
// nothing for other values, which rank through the general comparison.
template <typename T>
std::vector<int> rankedNumbers(const std::vector<QVariant>& values,
                               const std::function<std::optional<T>(const QVariant&)>& read) {
    const size_t n = values.size();
    std::vector<std::pair<T, size_t>> present;
    present.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (isNilOrNull(values[i]))
            continue;
        const std::optional<T> v = read(values[i]);
        // One value that can't be read gives up the whole column: the empty result sends ranksOf()
        // to the general comparison.
        if (!v)
            return {};
        present.emplace_back(*v, i);
    }
    std::sort(present.begin(), present.end());
    std::vector<int> ranks(n, 0);
    int rank = 0;
    for (size_t k = 0; k < present.size(); ++k) {
        // For 5, nil, 3, 5 the sorted pairs are (3, 2), (5, 0), (5, 3), and the ranks come out as
        // 2, 0, 1, 2.
        if (k == 0 || present[k - 1].first != present[k].first)
            ++rank;
        ranks[present[k].second] = rank;
    }
    return ranks;
}

std::vector<int> numberRanksOf(const std::vector<QVariant>& values) {
    bool integers = true, dates = true;
    for (const QVariant& v : values) {
        if (isNilOrNull(v))
            continue;
        const int type = v.metaType().id();
        // ULongLong, whose upper half doesn't fit toLongLong(), isn't listed; one such value sends
        // the column to the general comparison.
        integers = integers && (type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
                                type == QMetaType::Short || type == QMetaType::UShort || type == QMetaType::Bool);
        dates = dates && type == QMetaType::QDateTime;
        if (!integers && !dates && type != QMetaType::Double && type != QMetaType::Float && type != QMetaType::Int &&
            type != QMetaType::UInt && type != QMetaType::LongLong && type != QMetaType::Short &&
            type != QMetaType::UShort && type != QMetaType::Bool)
            return {};
    }
    if (dates)
        return rankedNumbers<qint64>(
            values, [](const QVariant& v) -> std::optional<qint64> { return v.toDateTime().toMSecsSinceEpoch(); });
    if (integers)
        return rankedNumbers<qint64>(values, [](const QVariant& v) -> std::optional<qint64> { return v.toLongLong(); });
    // Numbers of mixed kinds compare by value, as the general comparison does; a NaN orders nothing there.
    return rankedNumbers<double>(values, [](const QVariant& v) -> std::optional<double> {
        const double d = v.toDouble();
        return std::isnan(d) ? std::nullopt : std::optional<double>(d);
    });
}

std::vector<int> ranksOf(const std::vector<QVariant>& values, SortDescriptor::Comparison comparison) {
    // An empty column, or one with no values at all, also goes this way and gets rank 0
    // throughout.
    const bool texts = std::all_of(values.begin(), values.end(), [](const QVariant& v) {
        return isNilOrNull(v) || v.metaType().id() == QMetaType::QString;
    });
    if (texts)
        return textRanksOf(values, comparison);
    if (std::vector<int> numbers = numberRanksOf(values); numbers.size() == values.size())
        return numbers;
    const size_t n = values.size();
    std::vector<int> ranks(n, 0);
    // Each distinct text takes one slot here, so a repeated text is sorted once; every other value
    // gets a slot of its own, nil included.
    std::vector<QVariant> distinct;
    std::vector<int> slot(n, -1);
    QHash<QString, int> textSlots;
    for (size_t i = 0; i < n; ++i) {
        const QVariant& v = values[i];
        if (!isNilOrNull(v) && v.metaType().id() == QMetaType::QString) {
            const QString text = v.toString();
            auto it = textSlots.constFind(text);
            if (it == textSlots.constEnd()) {
                it = textSlots.insert(text, int(distinct.size()));
                distinct.push_back(v);
            }
            slot[i] = *it;
        } else {
            slot[i] = int(distinct.size());
            distinct.push_back(v);
        }
    }
    std::vector<int> order(distinct.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return baseCompare(distinct[size_t(a)], distinct[size_t(b)], comparison) < 0;
    });
    // Ranks start at 0 here, so 0 may belong to a real value when the column has no nil; a nil
    // still ranks lowest.
    std::vector<int> rankOfSlot(distinct.size(), 0);
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && baseCompare(distinct[size_t(order[i - 1])], distinct[size_t(order[i])], comparison) != 0)
            ++rank;
        rankOfSlot[size_t(order[i])] = rank;
    }
    for (size_t i = 0; i < n; ++i)
        ranks[i] = rankOfSlot[size_t(slot[i])];
    return ranks;
}

} // namespace

// Ranks are ascending and comparable only within one result: a later call may number the same text
// differently.
std::vector<int> SortDescriptor::ranks(const std::vector<QVariant>& values, Comparison comparison) {
    return ranksOf(values, comparison);
}

std::vector<qsizetype> SortDescriptor::stableOrderOfRanks(const std::vector<const std::vector<int>*>& ranked,
                                                          const std::vector<bool>& ascending) {
    const size_t n = ranked.empty() || !ranked.front() ? 0 : ranked.front()->size();
    std::vector<qsizetype> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = qsizetype(i);
    size_t keys = std::min(ranked.size(), ascending.size());
    // Keys stop at the first null or wrongly sized column, and the later ones are ignored too:
    // sizes 100, 100, 90, 100 leave two keys.
    for (size_t k = 0; k < keys; ++k)
        if (!ranked[k] || ranked[k]->size() != n)
            keys = k;
    if (n < 2 || keys == 0)
        return order;
    // Row-major ranks, descending keys negated: one row's keys side by side.
    std::vector<int> ranks(n * keys);
    for (size_t k = 0; k < keys; ++k) {
        const std::vector<int>& r = *ranked[k];
        // With two keys, row 3's second one lands at 3 * 2 + 1 = 7. ranksOf() gives no negative
        // ranks, so negating can't overflow, and a nil's 0 becomes the largest, which puts it
        // last.
        for (size_t i = 0; i < n; ++i)
            ranks[i * keys + k] = ascending[k] ? r[i] : -r[i];
    }
    // The first key that differs decides; rows tied on all keys keep their input order, in
    // descending sorts too.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int* x = &ranks[size_t(a) * keys];
        const int* y = &ranks[size_t(b) * keys];
        for (size_t k = 0; k < keys; ++k)
            if (x[k] != y[k])
                return x[k] < y[k];
        return false;
    });
    return order;
}

std::vector<qsizetype> SortDescriptor::stableOrder(const QList<SortDescriptor>& sorts,
                                                   const std::vector<std::vector<QVariant>>& values) {
    // `values` is by key, then by row: values[k][i] is row i's value for key k. Sorts without a
    // column, or columns without a sort, are left out.
    const size_t keys = std::min(size_t(sorts.size()), values.size());
    std::vector<std::vector<int>> ranked(keys);
    std::vector<const std::vector<int>*> pointers;
    std::vector<bool> ascending;
    for (size_t k = 0; k < keys; ++k) {
        ranked[k] = ranksOf(values[k], sorts[qsizetype(k)].comparison());
        pointers.push_back(&ranked[k]);
        ascending.push_back(sorts[qsizetype(k)].ascending());
    }
    // stableOrderOfRanks() takes the row count from its first column of ranks, so with no keys the
    // count has to come from `values`.
    if (keys == 0) {
        std::vector<qsizetype> order(values.empty() ? 0 : values.front().size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = qsizetype(i);
        return order;
    }
    return stableOrderOfRanks(pointers, ascending);
}

int SortDescriptor::compareObjects(const Object& a, const Object& b) const {
    return compareValues(a.valueForKeyPath(m_key), b.valueForKeyPath(m_key));
}

} // namespace platform

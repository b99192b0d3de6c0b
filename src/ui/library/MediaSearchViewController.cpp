/*
 * Searches the media library and the store's own songs and playlists for the typed text and lists
 * the matches under group headers. Each search takes a serial number, filters on the library's
 * background queue and posts its rows to the main thread, where they are dropped if a newer search
 * has begun. Sorting and folding happen once and are kept in Queries and OwnTunes, so later
 * keystrokes mostly just compare text. After construction Queries is touched on that background
 * queue alone, OwnTunes::index under its own lock, and library objects under the library's lock.
 * Rows are variant maps, and their cell type decides height, appearance and what a selection does.
 */
#include "ui/library/MediaSearchViewController.h"

#include "media-library/CVNIMediaConstants.h"
#include "media-library/CVNIMediaPlaylist.h"
#include "media-library/CVNIMediaQuery.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "store/CVNMediaController.h"
#include "ui/library/ITunesBaseViewController.h"
#include "ui/library/ITunesViewControllers.h"

#include <QAbstractListModel>
#include <QCollator>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

using platform::ObjectPtr;

namespace {

// Keys of the row maps. A header row has a cell type and a title; a result row has a cell type and
// its object, from which rowTexts works out the title when it is painted.
const QString kCellType = QStringLiteral("cellType");
const QString kTitle = QStringLiteral("title");
const QString kRepresented = QStringLiteral("representedObject");
const QString kHeader = QStringLiteral("HeaderCell");

// "artist – album" of the parts there are.
QString detailOf(const QString& artist, const QString& album) {
    QStringList parts;
    for (const QString& part : {artist, album})
        if (!part.isEmpty())
            parts.append(part);
    return parts.join(QStringLiteral(" – "));
}

QString localized(const char* key) {
    return platform::localizedString(QString::fromLatin1(key));
}

QList<ObjectPtr> objectsOf(const CVNIMediaCollectionArray& collections) {
    QList<ObjectPtr> list;
    if (collections)
        for (const auto& c : *collections)
            list.append(c);
    return list;
}

// What a result row shows: a title line and a detail line.
std::pair<QString, QString> rowTexts(const QVariantMap& row) {
    // A row without an object gives a null pointer here, fails every cast below and ends with two
    // empty texts.
    const ObjectPtr object = row.value(kRepresented).value<ObjectPtr>();
    const QString type = row.value(kCellType).toString();
    if (auto song = std::dynamic_pointer_cast<CVNMediaItemLocalData>(object))
        return {song->itemTitle(), detailOf(song->itemArtist(), song->itemAlbumTitle())};
    if (auto playlist = std::dynamic_pointer_cast<CVNMediaPlaylist>(object))
        return {playlist->name(), {}};
    if (auto item = std::dynamic_pointer_cast<CVNIMediaItem>(object))
        return {item->title(), detailOf(item->artist(), item->albumTitle())};
    // Has to stand before the collection cast: library playlists also come out of a query's
    // collections, and the general branch would show such a playlist by the artist of its
    // representative item.
    if (auto playlist = std::dynamic_pointer_cast<CVNIMediaPlaylist>(object))
        return {playlist->name(), QObject::tr("%n songs", nullptr, int(playlist->items()->size()))};
    if (auto collection = std::dynamic_pointer_cast<CVNIMediaItemCollection>(object)) {
        auto item = collection->representativeItem();
        // Albums and artists are both plain collections, so the row's cell type has to tell them
        // apart.
        if (type == QStringLiteral("AlbumCell"))
            return {ITunesQueries::albumOrUnknown(item), ITunesQueries::artistOrUnknown(item)};
        return {ITunesQueries::artistOrUnknown(item), {}};
    }
    return {};
}

} // namespace

// The queries of one search session, with each group's objects in its sorted order made once, so that every
// keystroke only filters.
struct MediaSearchViewController::Queries {
    std::shared_ptr<CVNIMediaQuery> songsQuery, playlistsQuery, albumsQuery, artistsQuery;
    // An empty optional means "not made yet". Assigning a fresh Queries drops all four indexes
    // together, and the next prepareQueries builds them again.
    std::optional<SearchIndex> songs, playlists, albums, artists;
};

// A snapshot of the store's own songs, reused while its stamps still match the record. Entry i of
// subjects holds the texts of entry i of songs, copied on the main thread so that the background
// search never has to read the records themselves.
struct MediaSearchViewController::OwnTunes {
    // Weak, so the snapshot does not keep the record alive; once it has expired it no longer
    // equals the current record and the songs are read again.
    std::weak_ptr<CVNConfigData> list;
    quint64 relationsStamp = 0;
    quint64 attributeStamp = 0;
    QList<ObjectPtr> songs;
    std::vector<QVariant> subjects;
    std::mutex lock;                  // the index, made by the first search that needs it
    std::optional<SearchIndex> index; // under the lock
};

class MediaSearchResultsModel : public QAbstractListModel {
public:
    MediaSearchResultsModel(MediaSearchViewController* owner, std::recursive_mutex* lock)
        : QAbstractListModel(nullptr), m_owner(owner), m_lock(lock) {}
    void reset() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_owner->filteredItemsArray().size());
    }
    // Headers are selectable like results; selectedObjectsDidChange is what ignores them.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_owner->filteredItemsArray().size())
            return {};
        const QVariantMap row = m_owner->filteredItemsArray()[index.row()].toMap();
        // Three roles feed the delegate: UserRole gives the cell type, UserRole + 1 the grey
        // detail line and DisplayRole the title.
        if (role == Qt::UserRole)
            return row.value(kCellType);
        if (role == Qt::SizeHintRole)
            return QSize(100, int(m_owner->heightOfRow(index.row())));
        if (role != Qt::DisplayRole && role != Qt::UserRole + 1 && role != Qt::AccessibleTextRole)
            return {};
        if (row.value(kCellType).toString() == kHeader)
            return role == Qt::UserRole + 1 ? QVariant() : row.value(kTitle);
        // Reading a library object needs the library's lock, so painting can wait for a background
        // search that holds it. Cell types, heights and header titles are answered above without
        // it. The mutex is recursive, so a caller on this thread may already hold it.
        std::unique_lock<std::recursive_mutex> guard;
        if (m_lock)
            guard = std::unique_lock(*m_lock);
        const auto texts = rowTexts(row);
        return role == Qt::UserRole + 1 ? texts.second : texts.first;
    }
    // makeView creates the model without a lock; loadView supplies it, and it must stay valid as
    // long as the model may be asked for texts.
    void setLock(std::recursive_mutex* lock) { m_lock = lock; }

private:
    MediaSearchViewController* m_owner;
    std::recursive_mutex* m_lock;
};

namespace {

// Headers as small capitals on grey; results as a title over a grey detail line.
class SearchRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The painter is shared between rows, so the font and pen changed below would carry over
        // to the next row without this save and the restore at the end.
        painter->save();
        const QRect r = option.rect;
        const bool header = index.data(Qt::UserRole).toString() == kHeader;
        if (header) {
            painter->fillRect(r, QColor(0xe4, 0xe6, 0xea));
            QFont font = option.font;
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 0.9);
            painter->setFont(font);
            painter->setPen(QColor(0x55, 0x5a, 0x63));
            painter->drawText(r.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString().toUpper());
        } else {
            const bool selected = option.state & QStyle::State_Selected;
            if (selected)
                painter->fillRect(r, option.palette.highlight());
            painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
            const QString detail = index.data(Qt::UserRole + 1).toString();
            // A row with no detail has its title centred vertically over the full height, which
            // also suits the 22-pixel playlist rows.
            if (detail.isEmpty()) {
                painter->drawText(r.adjusted(16, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                                  index.data(Qt::DisplayRole).toString());
            } else {
                // For a row 340 wide and 44 high at the origin, the title gets y 4 to 22 and the
                // detail y 22 to 40. Both start at x 16 and are 316 wide, which leaves 8 pixels
                // free on the right.
                const QRect top(r.left() + 16, r.top() + 4, r.width() - 24, r.height() / 2 - 4);
                const QRect bottom(r.left() + 16, r.top() + r.height() / 2, r.width() - 24, r.height() / 2 - 4);
                painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
                // On a selected row the detail keeps the highlighted text colour, as the grey is
                // meant for the normal background.
                if (!selected)
                    painter->setPen(QColor(0x80, 0x84, 0x8c));
                QFont small = option.font;
                small.setPointSizeF(small.pointSizeF() * 0.9);
                painter->setFont(small);
                painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, detail);
            }
        }
        painter->restore();
    }
    // Takes the height from the model, so heightOfRow alone decides it and the style's own measure
    // is not used.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return index.data(Qt::SizeHintRole).toSize();
    }
};

} // namespace

const platform::ClassInfo& MediaSearchViewController::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("MediaSearchViewController"),
                                          &MacAudioBaseViewController::staticClassInfo());
    return info;
}

MediaSearchViewController::MediaSearchViewController() : m_queries(std::make_shared<Queries>()) {}

MediaSearchViewController::~MediaSearchViewController() {
    // The list view does not own the model. Background blocks hold their own references to the
    // queries and the serial, so a search still running can finish after this.
    delete m_model;
}

// Parsed once; $FILTER stays a variable and the typed text is never parsed as part of a format.
// The three key names must equal the keys currentOwnTunes writes into its subjects, since a
// missing key reads as nil and can't match.
const platform::Predicate& MediaSearchViewController::tunesFilterPredicateTemplate() {
    static const auto p =
        platform::Predicate::fromFormat(QStringLiteral("(itemTitle contains[cd] $FILTER) || (itemArtist contains[cd] "
                                                       "$FILTER) || (itemAlbumTitle contains[cd] $FILTER)"));
    return p;
}
// Serves the library's playlists and the store's own ones, as both are asked for the key "name".
const platform::Predicate& MediaSearchViewController::playlistsFilterPredicateTemplate() {
    static const auto p = platform::Predicate::fromFormat(QStringLiteral("(name contains[cd] $FILTER)"));
    return p;
}
const platform::Predicate& MediaSearchViewController::songsFilterPredicateTemplate() {
    static const auto p = platform::Predicate::fromFormat(QStringLiteral("(title contains[cd] $FILTER)"));
    return p;
}
// An album is matched through its representative item, one text for the whole collection, rather
// than through each of its songs. Artists work the same way below.
const platform::Predicate& MediaSearchViewController::albumsFilterPredicateTemplate() {
    static const auto p =
        platform::Predicate::fromFormat(QStringLiteral("(representativeItem.album contains[cd] $FILTER)"));
    return p;
}
const platform::Predicate& MediaSearchViewController::artistsFilterPredicateTemplate() {
    static const auto p =
        platform::Predicate::fromFormat(QStringLiteral("(representativeItem.artist contains[cd] $FILTER)"));
    return p;
}

// Works out the collation keys once per object, sorts small records that carry the original
// position, then gathers the objects in that order. The descriptors' key paths and directions are
// used; the comparison is the collator's on case-folded text, whatever selector they name. The
// objects must not be null.
QList<ObjectPtr> MediaSearchViewController::sorted(const QList<ObjectPtr>& objects,
                                                   const CVNSortDescriptors& descriptors) {
    if (descriptors.isEmpty())
        return objects;
    QCollator collator; // on folded texts: not every system's collator honours a case setting
    struct Keyed {
        std::vector<std::optional<QCollatorSortKey>> keys;
        qsizetype at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(objects.size()));
    for (qsizetype i = 0; i < objects.size(); ++i) {
        Keyed k{{}, i};
        for (const CVNSortDescriptor& d : descriptors) {
            const QString text = objects[i]->valueForKeyPath(d.key).toString();
            // A null text gets no key, while an empty but non-null text gets one and sorts as
            // text.
            k.keys.push_back(text.isNull() ? std::nullopt : std::optional(collator.sortKey(text.toCaseFolded())));
        }
        keyed.push_back(std::move(k));
    }
    // The sort is stable, so objects equal on all keys keep the order they came in.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        for (size_t d = 0; d < a.keys.size(); ++d) {
            const auto& x = a.keys[d];
            const auto& y = b.keys[d];
            // A missing text sorts before any present one, and two missing ones tie. A descending
            // key turns the sign round, which puts the missing ones last.
            int c = (!x || !y) ? (bool(x) == bool(y) ? 0 : (!x ? -1 : 1)) : x->compare(*y);
            if (!descriptors[int(d)].ascending)
                c = -c;
            // The first key that differs decides. Two albums called "Gold" tie on the album key,
            // so the artist key orders them.
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    QList<ObjectPtr> result;
    result.reserve(objects.size());
    for (const Keyed& k : keyed)
        result.append(objects[k.at]);
    return result;
}

namespace {

// The comparisons of a template that is an OR (or a single one) of "keyPath CONTAINS $FILTER"; none otherwise.
bool containsComparisons(const platform::PredicateNode& node, QList<std::pair<QString, int>>& out) {
    using Kind = platform::PredicateNode::Kind;
    using Expression = platform::PredicateExpression;
    // One unsuitable child rejects the whole template. The list may be partly filled by then, so
    // callers must not use it after a false.
    if (node.kind == Kind::Or) {
        for (const auto& child : node.children)
            if (!child || !containsComparisons(*child, out))
                return false;
        return true;
    }
    // The fast path copes with exactly this form: a key path on the left, $FILTER on the right and
    // no modifier. Any other template is evaluated object by object in addFilteredItems.
    if (node.kind != Kind::Comparison || node.op != platform::Predicate::Operator::Contains ||
        node.modifier != platform::Predicate::Modifier::Direct || node.lhs.kind != Expression::Kind::KeyPath ||
        node.rhs.kind != Expression::Kind::Variable || node.rhs.name != QStringLiteral("FILTER"))
        return false;
    // The options go along with each key path because they determine how its texts and the filter
    // have to be folded.
    out.append({node.lhs.name, node.options});
    return true;
}

QVariant valueAt(const QVariant& subject, const QString& keyPath) {
    // Looks up the whole key path as one key; a dotted path is not followed into nested maps.
    return subject.toMap().value(keyPath);
}

} // namespace

// Calls the subject function once per object now rather than at each search. Without a function
// the empty vector makes the folding read the objects themselves by key path.
MediaSearchViewController::SearchIndex
MediaSearchViewController::searchIndex(const QList<ObjectPtr>& objects, const platform::Predicate& predicateTemplate,
                                       const QString& cellType,
                                       const std::function<QVariant(const ObjectPtr&)>& subject) {
    if (subject) {
        std::vector<QVariant> subjects;
        subjects.reserve(size_t(objects.size()));
        for (const ObjectPtr& object : objects)
            subjects.push_back(subject(object));
        return searchIndex(objects, std::move(subjects), predicateTemplate, cellType);
    }
    return searchIndex(objects, std::vector<QVariant>{}, predicateTemplate, cellType);
}

// Fills folded with one list per object and options with one entry per comparison, both in the
// template's order. The own-song template has three comparisons, so 100 songs give 100 lists of
// three texts and three options. A false result means the template can't be handled this way.
bool MediaSearchViewController::foldForTemplate(const QList<ObjectPtr>& objects, const std::vector<QVariant>& subjects,
                                                const platform::Predicate& predicateTemplate,
                                                std::vector<QStringList>& folded, std::vector<int>& options) {
    folded.clear();
    options.clear();
    QList<std::pair<QString, int>> comparisons;
    if (!predicateTemplate.isValid() || !containsComparisons(predicateTemplate.root(), comparisons))
        return false;
    // Subjects count only when there is one for each object; otherwise the values come from the
    // objects.
    const bool given = subjects.size() == size_t(objects.size()) && !subjects.empty();
    for (const auto& c : comparisons)
        options.push_back(c.second);
    folded.reserve(size_t(objects.size()));
    // Texts that recur (artists, albums) are folded once.
    QHash<int, QHash<QString, QString>> folds; // by the comparison's options
    for (qsizetype i = 0; i < objects.size(); ++i) {
        QStringList texts;
        for (const auto& [keyPath, option] : comparisons) {
            const QVariant value = given        ? valueAt(subjects[size_t(i)], keyPath)
                                   : objects[i] ? objects[i]->valueForKeyPath(keyPath)
                                                : QVariant();
            // The null text holds the place, so position c in the list still belongs to comparison
            // c; foldedMatch passes over it.
            if (platform::isNilOrNull(value)) {
                texts.append(QString());
                continue;
            }
            const QString text = value.toString();
            QHash<QString, QString>& cache = folds[option];
            auto it = cache.constFind(text);
            if (it == cache.constEnd())
                it = cache.insert(text, platform::Predicate::fold(text, option));
            texts.append(*it);
        }
        folded.push_back(std::move(texts));
    }
    return true;
}

// One hit is enough, as in the template's OR: the wanted text "mil" finds the folded texts "so
// what", "miles", "kind of blue" through the second. An empty wanted text is contained in any text
// that isn't null, so it matches every object that has one.
bool MediaSearchViewController::foldedMatch(const QStringList& texts, const std::vector<QString>& wanted) {
    for (size_t c = 0; c < wanted.size() && c < size_t(texts.size()); ++c)
        if (!texts[qsizetype(c)].isNull() && texts[qsizetype(c)].contains(wanted[c]))
            return true;
    return false;
}

MediaSearchViewController::SearchIndex
MediaSearchViewController::searchIndex(const QList<ObjectPtr>& objects, std::vector<QVariant> subjects,
                                       const platform::Predicate& predicateTemplate, const QString& cellType) {
    SearchIndex index;
    index.objects = objects;
    // Keeps one subject per object: surplus ones are dropped, and places added at the end are
    // invalid values, which fold to null.
    if (!subjects.empty() && subjects.size() != size_t(objects.size()))
        subjects.resize(size_t(objects.size()));
    index.subjects = std::move(subjects);
    // The row maps are made in advance, so a match only adds a shared copy. Entry i of rows,
    // objects and, where filled, subjects and folded belongs to the same object, so none of them
    // may be reordered alone.
    index.rows.reserve(objects.size());
    for (const ObjectPtr& object : objects)
        index.rows.append(QVariantMap{{kCellType, cellType}, {kRepresented, QVariant::fromValue(object)}});
    // Folded texts left empty tell addFilteredItems to evaluate the template instead.
    if (!foldForTemplate(objects, index.subjects, predicateTemplate, index.folded, index.options))
        index.folded.clear();
    return index;
}

void MediaSearchViewController::addFilteredItems(const SearchIndex& index, const platform::Predicate& predicateTemplate,
                                                 const QString& headerName, const QString& filterString,
                                                 QVariantList& rows,
                                                 const std::function<QVariant(const ObjectPtr&)>& subject) {
    QVariantList found;
    // Folded texts are used only when they cover every object. An empty group passes this test too
    // and simply finds nothing.
    if (index.folded.size() == size_t(index.objects.size()) && !index.options.empty()) {
        // The same test as the template's, on texts folded once: the filter text is only ever a value.
        std::vector<QString> wanted;
        // The filter is folded once per comparison, with the same options as the texts it will be
        // compared with.
        for (int options : index.options)
            wanted.push_back(platform::Predicate::fold(filterString, options));
        for (size_t i = 0; i < index.folded.size(); ++i)
            if (foldedMatch(index.folded[i], wanted))
                found.append(index.rows[qsizetype(i)]);
    } else {
        const QVariantMap variables{{QStringLiteral("FILTER"), filterString}};
        for (qsizetype i = 0; i < index.objects.size(); ++i) {
            const ObjectPtr& object = index.objects[i];
            if (!object)
                continue;
            // Prepared subjects come first, then the subject function, and last the object itself.
            // The last two read the objects during the search, so their locks or threads matter
            // here.
            const bool matches = !index.subjects.empty()
                                     ? predicateTemplate.evaluateValue(index.subjects[size_t(i)], variables)
                                 : subject ? predicateTemplate.evaluateValue(subject(object), variables)
                                           : predicateTemplate.evaluate(*object, variables);
            if (matches)
                found.append(index.rows[i]);
        }
    }
    // The header is added once matches are known, so a group without any leaves no lone header
    // behind.
    if (found.isEmpty())
        return;
    rows.append(QVariantMap{{kCellType, kHeader}, {kTitle, headerName}});
    // Appends the matches one by one to the flat list, not as a nested list; row numbers in the
    // table depend on that.
    rows.append(found);
}

// Builds an index for a single search and throws it away. That suits short lists such as the
// store's playlists, which then show their present names each time.
void MediaSearchViewController::addFilteredItems(const QList<ObjectPtr>& objects,
                                                 const platform::Predicate& predicateTemplate,
                                                 const QString& headerName, const QString& cellType,
                                                 const QString& filterString, QVariantList& rows,
                                                 const std::function<QVariant(const ObjectPtr&)>& subject) {
    addFilteredItems(searchIndex(objects, predicateTemplate, cellType, subject), predicateTemplate, headerName,
                     filterString, rows, subject);
}

QWidget* MediaSearchViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MediaSearchViewController"));
    view->setAccessibleName(QObject::tr("Search Results"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    m_tableView = new QListView(view);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(QObject::tr("Search Results"));
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setFocusPolicy(Qt::NoFocus); // the typing stays in the search field
    m_tableView->setItemDelegate(new SearchRowDelegate(m_tableView));
    // Long result lists are laid out in batches, so the first rows show at once.
    m_tableView->setLayoutMode(QListView::Batched);
    m_tableView->setBatchSize(200);
    m_model = new MediaSearchResultsModel(this, nullptr);
    m_tableView->setModel(m_model);
    column->addWidget(m_tableView);
    view->resize(340, 420);
    return view;
}

void MediaSearchViewController::loadView() {
    MacAudioBaseViewController::loadView();
    // The base class has run makeView by now, so the model exists and can be given the lock that
    // belongs to this store's library.
    m_model->setLock(ITunesLibraryAccess::forStore(cvnMediaController()).lock);
    std::weak_ptr<MediaSearchViewController> weak =
        std::static_pointer_cast<MediaSearchViewController>(shared_from_this());
    // The selection model comes with the model set in makeView; setting another model on the view
    // would replace it and leave this connection behind. The table as context ends the connection
    // when the table goes.
    QObject::connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, m_tableView, [weak] {
        auto me = weak.lock();
        // While the rows are being swapped, a change of selection is not the user's choice and
        // must not reach the delegate.
        if (!me || me->m_settingRows)
            return;
        QList<int> rows;
        for (const QModelIndex& index : me->m_tableView->selectionModel()->selectedRows())
            rows.append(index.row());
        me->selectedObjectsDidChange(rows);
    });
}

double MediaSearchViewController::heightOfRow(int row) const {
    // An out-of-range row gets the common height. The store's own playlists have no detail line
    // and take half of it; headers are 44 high like the other results.
    if (row < 0 || row >= m_filteredItemsArray.size())
        return 44.0;
    return m_filteredItemsArray[row].toMap().value(kCellType).toString() == QStringLiteral("VelloraPlaylistCell")
               ? 22.0
               : 44.0;
}

// The four queries and their groups sorted and folded, once per session: later keystrokes only filter.
void MediaSearchViewController::prepareQueries(Queries& q, const ITunesLibraryAccess& access) {
    // The four queries are made together, so testing one is enough. Callers must be on the
    // background queue and hold the library's lock, because everything below reads library
    // objects.
    if (!q.songsQuery) {
        q.songsQuery = ITunesQueries::songs(access.library);
        q.playlistsQuery = ITunesQueries::playlists(access.library);
        q.albumsQuery = ITunesQueries::albums(access.library);
        q.artistsQuery = ITunesQueries::artists(access.library);
    }
    const QString loc = QStringLiteral("localizedCaseInsensitiveCompare:");
    // Each index is tested by itself, and one that is already there is left as it is. Filtering
    // walks the index from front to back, so the order made here is the order of the results.
    if (!q.songs) {
        QList<ObjectPtr> items;
        for (const auto& item : *q.songsQuery->items())
            items.append(item);
        q.songs = searchIndex(sorted(items, {{QStringLiteral("title"), true, loc}}), songsFilterPredicateTemplate(),
                              QStringLiteral("SongCell"));
    }
    if (!q.playlists)
        q.playlists =
            searchIndex(sorted(objectsOf(q.playlistsQuery->collections()), {{QStringLiteral("name"), true, loc}}),
                        playlistsFilterPredicateTemplate(), QStringLiteral("PlaylistCell"));
    if (!q.albums)
        q.albums = searchIndex(
            sorted(objectsOf(q.albumsQuery->collections()), {{QStringLiteral("representativeItem.album"), true, loc},
                                                             {QStringLiteral("representativeItem.artist"), true, loc}}),
            albumsFilterPredicateTemplate(), QStringLiteral("AlbumCell"));
    if (!q.artists)
        q.artists = searchIndex(sorted(objectsOf(q.artistsQuery->collections()),
                                       {{QStringLiteral("representativeItem.artist"), true, loc}}),
                                artistsFilterPredicateTemplate(), QStringLiteral("ArtistCell"));
}

void MediaSearchViewController::registerNotificationsForWeakSelf(MacAudioBaseViewController& pane,
                                                                 platform::NotificationCenter& center) {
    MacAudioBaseViewController::registerNotificationsForWeakSelf(pane, center);
    // Lists prepared ahead of a search must not hide a library that changed before the first keystroke; a search
    // under way keeps its lists until the popover closes.
    auto queries = m_queries;
    std::weak_ptr<MediaSearchViewController> weak =
        std::static_pointer_cast<MediaSearchViewController>(shared_from_this());
    m_libraryChangeToken = center.addObserver(
        CVNIMediaLibraryDidChangeNotification, nullptr, platform::DispatchQueue::main(),
        [weak, queries](const platform::Notification&) {
            auto me = weak.lock();
            // With the popover open the change is ignored here, so the lists do not shift between
            // two keystrokes.
            if (!me || (me->parentPopover && me->parentPopover->isVisible()))
                return;
            // Cleared on the background queue, behind any search already waiting there, so no
            // search loses its lists halfway through. The next search or prepareSearch builds them
            // anew.
            ITunesBaseViewController::itunesLibraryBackgroundQueue()->async([queries] { *queries = Queries(); });
        });
}

void MediaSearchViewController::deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                                                     platform::NotificationCenter& center) {
    if (m_libraryChangeToken)
        center.removeObserver(m_libraryChangeToken);
    // Forgetting the token makes a second call harmless. The base class is called last, the
    // reverse of the registration.
    m_libraryChangeToken.reset();
    MacAudioBaseViewController::deregisterNotificationsForParentSelf(pane, center);
}

// Does the costly part of a first search ahead of time, so the first keystroke finds sorted and
// folded lists. It leaves the serial number alone and so does not cancel a search under way.
void MediaSearchViewController::prepareSearch() {
    auto queries = m_queries;
    const ITunesLibraryAccess access = ITunesLibraryAccess::forStore(cvnMediaController());
    // The records are read here, before the work moves to the background queue, since they belong
    // to the main thread.
    auto own = currentOwnTunes();
    ITunesBaseViewController::itunesLibraryBackgroundQueue()->async([queries, access, own]() mutable {
        if (own) {
            std::lock_guard guard(own->lock);
            // Whichever comes first, this block or a search, makes the index, and the other finds
            // it ready.
            if (!own->index)
                own->index =
                    searchIndex(own->songs, own->subjects, tunesFilterPredicateTemplate(), QStringLiteral("TunesCell"));
        }
        // The last hold on an own group read before goes on the main thread, with its records.
        if (own)
            platform::DispatchQueue::main()->async([own = std::move(own)] {});
        // Without a library the own songs have still been indexed above; just the library's four
        // groups are left out.
        if (!access.lock || !access.library)
            return;
        std::lock_guard guard(*access.lock);
        prepareQueries(*queries, access);
    });
}

// Returns the kept snapshot while nothing has changed, otherwise reads all songs again. Call it on
// the main thread: it reads records and replaces m_ownTunes without a lock. The result is null
// when there is no store or no record.
std::shared_ptr<MediaSearchViewController::OwnTunes> MediaSearchViewController::currentOwnTunes() {
    auto store = cvnMediaController();
    auto record = store ? store->configData() : nullptr;
    if (!record)
        return nullptr;
    if (const auto& own = m_ownTunes) {
        const bool sameSongs = own->list.lock() == record && own->relationsStamp == record->relationsStamp();
        const auto first =
            own->songs.isEmpty() ? nullptr : std::static_pointer_cast<CVNMediaItemLocalData>(own->songs.first());
        // With no songs there is no entity to ask for an attribute stamp, so the relations stamp
        // alone decides.
        if (sameSongs && (!first || first->entity().attributeStamp() == own->attributeStamp))
            return own;
    }
    auto own = std::make_shared<OwnTunes>();
    own->list = record;
    own->relationsStamp = record->relationsStamp();
    // A fetch that yields no value counts as an empty list, so the own group is then missing from
    // the results.
    const auto songs = store->allMediaItemLocalDataInSortOrder(0, true).value_or(QList<CVNMediaController::SongPtr>{});
    own->songs.reserve(songs.size());
    own->subjects.reserve(size_t(songs.size()));
    // A song record's titles are read as the values its list shows.
    for (const auto& song : songs) {
        own->songs.append(song);
        // Pushed in step with the song above, so both lists keep the same positions.
        own->subjects.push_back(QVariant(QVariantMap{{QStringLiteral("itemTitle"), song->itemTitle()},
                                                     {QStringLiteral("itemArtist"), song->itemArtist()},
                                                     {QStringLiteral("itemAlbumTitle"), song->itemAlbumTitle()}}));
    }
    // Read after the values: a record filled by the reading has worked out what it shows by now.
    own->attributeStamp = songs.isEmpty() ? 0 : songs.first()->entity().attributeStamp();
    // Taken again because reading the songs may itself have moved the stamp; the earlier value
    // would then make the next keystroke read everything once more.
    own->relationsStamp = record->relationsStamp();
    ++m_ownTunesReads;
    // Searches still running keep the previous snapshot through their own shared pointers, so
    // replacing it here does not disturb them.
    m_ownTunes = own;
    return own;
}

// No text ends the session and frees the lists; an empty text is still a search. Call it on the
// main thread, as the store, the own songs and the posted results are all handled there without a
// lock.
void MediaSearchViewController::updateForFilterString(const std::optional<QString>& text) {
    auto queries = m_queries;
    const auto queue = ITunesBaseViewController::itunesLibraryBackgroundQueue();
    // Raised even when the session ends, so results still on their way are dropped. If "a" gets
    // serial 7 and "ab" gets 8, block 7 sees 8 when it starts and skips its search. The counter is
    // shared, so a block can read it without the controller.
    const int serial = ++*m_latestSearch;
    if (!text) {
        m_ownTunes.reset();
        queue->async([queries] { *queries = Queries(); });
        return;
    }
    const QString filter = *text;
    auto store = cvnMediaController();
    const ITunesLibraryAccess access = ITunesLibraryAccess::forStore(store);
    std::weak_ptr<MediaSearchViewController> weak =
        std::static_pointer_cast<MediaSearchViewController>(shared_from_this());
    auto own = currentOwnTunes();
    auto latest = m_latestSearch;
    queue->async([weak, queries, filter, access, store, own, serial, latest]() mutable {
        // Every search runs on this queue in turn: one a later keystroke replaced is not worth running.
        const bool stale = latest->load() != serial;
        // Kept apart because the store's own playlists, found later on the main thread, go between
        // them. A stale block leaves both empty but still posts to the main thread, so its store
        // and records are released there.
        QVariantList library, tunes;
        if (!stale && own) {
            std::lock_guard guard(own->lock);
            if (!own->index)
                own->index =
                    searchIndex(own->songs, own->subjects, tunesFilterPredicateTemplate(), QStringLiteral("TunesCell"));
            addFilteredItems(*own->index, tunesFilterPredicateTemplate(), localized("Tunes"), filter, tunes);
        }
        if (!stale && access.lock && access.library) {
            // Held through the matching as well as the preparation, as a template that could not
            // be folded reads the library objects while filtering.
            std::lock_guard guard(*access.lock);
            Queries& q = *queries;
            prepareQueries(q, access);
            // The order of these calls is the order of the groups in the list.
            addFilteredItems(*q.songs, songsFilterPredicateTemplate(), localized("Songs"), filter, library);
            addFilteredItems(*q.playlists, playlistsFilterPredicateTemplate(), localized("Playlists"), filter, library);
            addFilteredItems(*q.albums, albumsFilterPredicateTemplate(), localized("Albums"), filter, library);
            addFilteredItems(*q.artists, artistsFilterPredicateTemplate(), localized("Artists"), filter, library);
        }
        // The records (and the last hold on an own group read before) are let go on the main thread, where they
        // live; the own playlists, a short list, are found there.
        platform::DispatchQueue::main()->async([weak, filter, tunes = std::move(tunes), library = std::move(library),
                                                store = std::move(store), own = std::move(own), serial, latest] {
            auto me = weak.lock();
            // Checked a second time, because a newer keystroke may have come while this search
            // ran; without it the older rows would be shown until the newer ones arrive.
            if (!me || latest->load() != serial)
                return;
            QVariantList rows = tunes;
            if (store) {
                QList<ObjectPtr> playlists;
                for (const auto& playlist : store->allMediaPlaylistsAndFolders())
                    playlists.append(playlist);
                addFilteredItems(sorted(playlists, {{QStringLiteral("name"), true,
                                                     QStringLiteral("localizedCaseInsensitiveCompare:")}}),
                                 playlistsFilterPredicateTemplate(), localized("Vellora Playlists"),
                                 QStringLiteral("VelloraPlaylistCell"), filter, rows);
            }
            // The final order is own songs, own playlists, then the library's songs, playlists,
            // albums and artists.
            rows.append(library);
            // The flag covers both the swap and the reset. The array is replaced before the reset
            // because the model reads it directly.
            me->m_settingRows = true;
            me->m_filteredItemsArray = rows;
            if (me->m_model)
                me->m_model->reset();
            me->m_settingRows = false;
            // Counts the searches whose rows reached the list; replaced ones return before this.
            ++me->m_delivered;
            CVNTrace(QStringLiteral("Library search for \"%1\" shows %2 rows").arg(filter).arg(rows.size()));
        });
    });
}

void MediaSearchViewController::selectedObjectsDidChange(const QList<int>& rows) {
    // Selection is single, so the first row is the one that counts, and an empty selection does
    // nothing.
    if (rows.isEmpty() || rows.first() >= m_filteredItemsArray.size())
        return;
    const QVariantMap row = m_filteredItemsArray[rows.first()].toMap();
    const QString type = row.value(kCellType).toString();
    const ObjectPtr object = row.value(kRepresented).value<ObjectPtr>();
    auto d = delegate.lock();
    // The delegate is held weakly and may be gone. Header rows can be selected but stand for no
    // object, so they stop here.
    if (!d || type == kHeader)
        return;
    // Chosen by cell type, since albums and artists share one class. An object of an unexpected
    // class reaches the delegate as null. A new cell type needs a branch here, a text in rowTexts
    // and, if it isn't 44 high, a case in heightOfRow.
    if (type == QStringLiteral("SongCell"))
        d->didSelectSongWithMediaItem(std::dynamic_pointer_cast<CVNIMediaItem>(object));
    else if (type == QStringLiteral("ArtistCell"))
        d->didSelectArtist(std::dynamic_pointer_cast<CVNIMediaItemCollection>(object));
    else if (type == QStringLiteral("AlbumCell"))
        d->didSelectAlbum(std::dynamic_pointer_cast<CVNIMediaItemCollection>(object));
    else if (type == QStringLiteral("TunesCell"))
        d->didSelectTuneWithMILD(std::dynamic_pointer_cast<CVNMediaItemLocalData>(object));
    else if (type == QStringLiteral("PlaylistCell"))
        d->didSelectPlaylist(std::dynamic_pointer_cast<CVNIMediaPlaylist>(object));
    else if (type == QStringLiteral("VelloraPlaylistCell"))
        d->didSelectVelloraPlaylist(std::dynamic_pointer_cast<CVNMediaPlaylist>(object));
}

#pragma once

#include "model/CVNMediaPlaylist.h"
#include "platform/foundation/LocalizedString.h"

#include <QStringList>

// Small helpers shared by the playlist-tree, deletion and cache operations of the store controller.
namespace cvn_tree {

inline QString localized(const QString& english) {
    return platform::localizedString(english, {}, {});
}

// Fills a printf-style format whose arguments are already texts: each "%@", "%u", "%lu", "%d", "%ld" or "%lld"
// takes the next argument in turn; "%%" is a percent sign.
QString fillFormat(const QString& format, const QStringList& arguments);

inline bool hasRelated(const platform::ManagedObject& record, const QString& key) {
    return record.valueForKey(key).value<platform::ObjectPtr>() != nullptr;
}
inline bool isTunesRoot(const std::shared_ptr<CVNMediaPlaylist>& node) {
    return node && hasRelated(*node, QStringLiteral("configDataTunes"));
}
inline bool isPlaylistsRoot(const std::shared_ptr<CVNMediaPlaylist>& node) {
    return node && hasRelated(*node, QStringLiteral("configDataPlaylists"));
}
inline bool holdsNodes(int type) {
    return type == CVNMediaPlaylistTypeFolder || type == CVNMediaPlaylistTypeGroup;
}

// Appends what the list does not hold yet (an ordered set).
template <class T> void appendUnique(QList<T>& list, const T& value) {
    if (!list.contains(value))
        list.append(value);
}
template <class T> void appendUnique(QList<T>& list, const QList<T>& values) {
    for (const auto& v : values)
        appendUnique(list, v);
}

} // namespace cvn_tree

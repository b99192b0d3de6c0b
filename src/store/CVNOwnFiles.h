#pragma once

#include <QString>
#include <QStringList>

// Which files the store may delete or move: only those whose real location (links, "." and ".." resolved) lies
// inside one of the application's own folders. What a record, a library file or a dropped URL names is never
// trusted as it stands: a path with "..", or one through a link, can lead anywhere.
namespace CVNOwnFiles {

// The real location of an existing regular file when it lies inside the folder; empty otherwise.
QString realPathInside(const QString& path, const QString& folder);
// The same for the first of the folders that holds it.
QString realPathInsideAny(const QString& path, const QStringList& folders);
// Whether a path that may not exist yet would lie inside the folder: its deepest existing ancestor is resolved and
// the rest must hold no "." or ".." component.
bool targetLiesInside(const QString& path, const QString& folder);
bool targetLiesInsideAny(const QString& path, const QStringList& folders);
// Removes the file when it lies inside the folder (errors ignored); whether a file was removed.
bool removeOwnFile(const QString& path, const QString& folder);
bool removeOwnFileInAny(const QString& path, const QStringList& folders);

} // namespace CVNOwnFiles

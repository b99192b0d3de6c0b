#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QVariantList>
#include <memory>

class CVNEqualizerFilterData;

// The ordered filter list that equalizer settings and presets share ("equalizerFilters"), each filter numbered
// with its position after every change.
namespace CVNEqualizerFilterList {

constexpr qsizetype kMaximumCount = 9;

QList<std::shared_ptr<CVNEqualizerFilterData>> filters(const platform::ManagedObject& owner);
void insert(platform::ManagedObject& owner, const std::shared_ptr<CVNEqualizerFilterData>& filter, qsizetype index);
void remove(platform::ManagedObject& owner, const std::shared_ptr<CVNEqualizerFilterData>& filter);
void move(platform::ManagedObject& owner, const QList<qsizetype>& indexes, qsizetype toIndex);
void updateIndexes(const platform::ManagedObject& owner);
// Same count and, position by position, `mine`'s filter equal to the other's.
bool equal(const QList<std::shared_ptr<CVNEqualizerFilterData>>& mine,
           const QList<std::shared_ptr<CVNEqualizerFilterData>>& theirs);
QVariantList asPList(const platform::ManagedObject& owner);
// Removes and deletes the filters, then appends one per element, at most nine.
void loadFromPList(platform::ManagedObject& owner, const QVariantList& array);
// Removes and deletes every filter.
void deleteAll(platform::ManagedObject& owner);

} // namespace CVNEqualizerFilterList

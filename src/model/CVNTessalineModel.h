#pragma once

#include "platform/objectstore/ManagedObjectModel.h"

#include <QString>

// The store's data model "Tessaline", built in code.
namespace CVNTessalineModel {

inline const QString kModelName = QStringLiteral("Tessaline");
inline const QString kCurrentVersionIdentifier = QStringLiteral("Tessaline 16");

// The current version, finalized, with every entity's records made by its class. Classes of subsystems
// above the model (the equalizer records) come from registerRecordClass; an entity without a registered class
// makes plain records.
platform::ManagedObjectModelPtr createCurrentModel();

// Registers the class of an entity's records; later models and records already being made use it.
void registerRecordClass(const QString& entityName, platform::EntityDescription::Factory factory);

} // namespace CVNTessalineModel

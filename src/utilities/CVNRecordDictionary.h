#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QStringList>
#include <QVariantMap>

// Dictionary forms of a record's attributes, generic over its entity: texts as they are (the empty text counts
// as no value), dates as seconds since 1 January 2001, data as lower-case hexadecimal text, numbers as they
// are. Transient attributes and relationships are left out; reading a dictionary back turns numbers into dates
// and hexadecimal text into data for attributes of those types, and sets everything else as it stands.

QVariantMap mutableDictionaryFromAttributes(const platform::ManagedObject& record, const QStringList& names,
                                            bool encodeNull);
QVariantMap mutableDictionaryFromAttributes(const platform::ManagedObject& record, const QStringList& names);
QVariantMap attributesAsMutableDictionaryEncodeNull(const platform::ManagedObject& record, bool encodeNull);
QVariantMap attributesAsMutableDictionary(const platform::ManagedObject& record);

// Sets one value when it differs from the current one; the null marker (or no value) stands for the
// attribute's default. False when nothing was set: equal values, a transient attribute, a key the record does
// not have, or a value the record refused.
bool safeSetValue(platform::ManagedObject& record, const QVariant& value, const QString& key);

// Sets the named attributes from a dictionary (false for anything that is not a dictionary); with
// setMissingToNil a missing key resets the attribute to its default. True when at least one was set.
bool updateAttributes(platform::ManagedObject& record, const QStringList& names, const QVariant& dictionary,
                      bool setMissingToNil);
bool updateAttributesFromDictionary(platform::ManagedObject& record, const QVariant& dictionary, bool setMissingToNil);

// Every attribute of the receiver's entity, transient ones too, takes the other record's value of the same
// name; attributes the other lacks or the receiver refuses are skipped.
void copyAttributesFromObject(platform::ManagedObject& record, const platform::ManagedObject& other);
// A new record of the same entity in the same context with all attribute values; relationships are not
// copied. Null for a record without a context or one that is deleted.
platform::ManagedObjectPtr createCopy(const platform::ManagedObjectPtr& record);

#pragma once

#include <QString>
#include <QVariantList>

// Fills a printf-style format from a strings table with the values in order: "%@" takes a text, "%d" an integer,
// "%f" forms (with flags, width and precision) a number, "%%" is a percent sign. The format never reaches printf
// itself, so a translated text cannot read past its arguments: a missing value fills as empty.
QString cvnFillFormat(const QString& format, const QVariantList& values);

// The localized text of an English key with an empty default, so an untranslated text shows the English one.
QString cvnExportLocalized(const QString& english);

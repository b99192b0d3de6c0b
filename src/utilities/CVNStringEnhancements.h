#pragma once

#include <QString>

// Text helpers. A null QString stands for "none".
namespace CVNString {

// Both none, or both present and equal.
bool stringIsEqualToString(const QString& a, const QString& b);
bool containsString(const QString& text, const QString& part, Qt::CaseSensitivity options = Qt::CaseSensitive);
// Every character one of "xabcdef0123456789" (either case); true for the empty text.
bool isHexNumber(const QString& text);
// Every character one of "-+0123456789", in any position; true for the empty text.
bool isDecimalNumber(const QString& text);
// Without leading and trailing white space and line breaks; none when nothing is left.
QString stringByTrimmingWhiteSpace(const QString& text);
// Percent escapes (UTF-8) for everything but letters, digits and "-._~".
QString encodedURLString(const QString& text);
// UTF-8 percent escapes replaced, except escapes of "!*'();:@&=+$,/?%#[]", which stay; none when the escapes
// are malformed or do not form valid UTF-8.
QString decodedURLString(const QString& text);

// Whole composed characters (grapheme clusters) only.
QString unicodeSafeSubstringToIndex(const QString& text, qsizetype index);
QString unicodeSafeSubstringAtIndex(const QString& text, qsizetype index);
qsizetype numberOfVisibleCharacters(const QString& text);
QString unicodeSafeSubstringToVisibleCharacterIndex(const QString& text, qsizetype count);

// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(QChar c);

// The platform's text-to-integer rule: leading white space skipped, an optional sign, digits up to the first
// other character, clamped to the signed 64-bit range; 0 when there are no digits.
qint64 integerValue(const QString& text);

} // namespace CVNString

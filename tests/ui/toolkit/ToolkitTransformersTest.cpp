/*
 * Feeds values straight into the toolkit's value transformers and string formatters and checks
 * what comes out, with most weight on null, empty and wrongly typed input. The transformers turn
 * one QVariant into another, and some can be registered by name for bindings to find. The
 * formatters judge either a finished string or a proposed edit, and one of them rewrites the edit
 * it is given.
 */
#include "ui/toolkit/CVNToolkitTransformers.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

TEST(ToolkitTransformers, RangeIndexAndEmptyTransformers) {
    const QVariant range = QVariant::fromValue(CVNRange{-24.9, 24.9});
    EXPECT_EQ(CVNRangeToMaxValueTransformer().transformedValue(range).toDouble(), 24.9);
    EXPECT_EQ(CVNRangeToMinValueTransformer().transformedValue(range).toDouble(), -24.9);
    // Input that is not a range gives an invalid QVariant, not a 0 that could pass for a real
    // limit.
    EXPECT_FALSE(CVNRangeToMinValueTransformer().transformedValue(QVariant(3)).isValid());
    CVNAddOneToIndexTransformer index;
    EXPECT_EQ(index.transformedValue(0).toLongLong(), 1);
    // A null index counts as 0, so it also becomes 1.
    EXPECT_EQ(index.transformedValue(QVariant()).toLongLong(), 1);
    EXPECT_EQ(index.reverseTransformedValue(1).toLongLong(), 0);
    EXPECT_EQ(index.reverseTransformedValue(0).toLongLong(), -1);
    EXPECT_TRUE(index.allowsReverseTransformation());
    EXPECT_EQ(CVNTransformToEmptyString().transformedValue(5).toString(), "");
    CVNIndexSetIsNotEmptyTransformer notEmpty;
    EXPECT_FALSE(notEmpty.transformedValue(QVariant()).toBool());
    EXPECT_FALSE(notEmpty.transformedValue(QVariantList()).toBool());
    EXPECT_TRUE(notEmpty.transformedValue(QVariantList{2}).toBool());
    registerToolkitValueTransformers();
    EXPECT_NE(platform::ValueTransformer::valueTransformerForName("CVNAddOneToIndexTransformer"), nullptr);
}

TEST(ToolkitTransformers, EnabledColourFallsBackToTheSystemColours) {
    EnabledBoolToControlTextColor colours;
    const QColor enabled = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    const QColor disabled = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    EXPECT_EQ(colours.transformedValue(true).value<QColor>(), enabled);
    EXPECT_EQ(colours.transformedValue(false).value<QColor>(), disabled);
    // Null counts as false here, so an unset binding shows the disabled colour.
    EXPECT_EQ(colours.transformedValue(QVariant()).value<QColor>(), disabled);
    colours.setEnabledTextColor(QColor(Qt::red));
    EXPECT_EQ(colours.transformedValue(true).value<QColor>(), QColor(Qt::red));
    colours.setEnabledTextColor(std::nullopt);
    EXPECT_EQ(colours.transformedValue(true).value<QColor>(), enabled);
}

TEST(ToolkitFormatters, NonNilMaxLengthAndLastCharacter) {
    CVNNonNilStringFormatter nonNil;
    QVariant value;
    QString error;
    EXPECT_FALSE(nonNil.getObjectValue(&value, "", &error));
    EXPECT_EQ(error, "This value cannot be empty.");
    EXPECT_FALSE(nonNil.getObjectValue(&value, QString(), &error));
    EXPECT_TRUE(nonNil.getObjectValue(&value, " ", &error));
    EXPECT_EQ(value.toString(), " ");

    CVNMaxNumberOfCharactersStringFormatter max;
    // The default is the largest unsigned 32-bit number, in effect no limit.
    EXPECT_EQ(max.maxStringLength(), 4294967295u);
    max.setMaxStringLength(2);
    const struct {
        QString text;
        bool accepted;
    } rows[] = {{"ab", true}, {"abc", false}, {QString::fromUtf8("e\u0301b"), true}, {"", true}};
    // The limit counts characters as a reader sees them: "e" with a combining accent and then "b"
    // is three UTF-16 units but two characters, so it fits in 2.
    for (const auto& row : rows) {
        CVNPartialString proposed{row.text, 0, 0};
        EXPECT_EQ(max.isPartialStringValid(proposed, {}, nullptr), row.accepted) << row.text.toStdString();
    }

    // Typing "a" then "b" into an empty field: each edit replaces the selected text.
    CVNTakeLastCharacterEnteredStringFormatter last;
    CVNPartialString field{"", 0, 0};
    for (QChar typed : {QChar('a'), QChar('b')}) {
        CVNPartialString proposed{field.text.left(field.selectionStart) + typed +
                                      field.text.mid(field.selectionStart + field.selectionLength),
                                  field.selectionStart + 1, 0};
        // The answer is false even though the text is taken, because the formatter puts its own
        // text and selection into the proposal. After "a" the field holds "a" selected (0, 1), so
        // "b" replaces it instead of making "ab".
        EXPECT_FALSE(last.isPartialStringValid(proposed, field.text, nullptr));
        field = proposed;
    }
    EXPECT_EQ(field.text, "b");
    EXPECT_EQ(field.selectionStart, 0);
    EXPECT_EQ(field.selectionLength, 1);
}

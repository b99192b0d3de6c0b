/*
 * Checks the palette's fixed colours and how colours are stored in and read from the user
 * defaults. The defaults object is shared by the whole process, so a fixture points it at a
 * temporary file for each test and restores the former path afterwards.
 */
#include "ui/toolkit/AppColors.h"

#include "platform/foundation/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class AppColorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = platform::UserDefaults::standard().filePath();
        platform::UserDefaults::standard().setFilePath(m_dir.filePath("defaults.ini"));
    }
    void TearDown() override { platform::UserDefaults::standard().setFilePath(m_previous); }
    QTemporaryDir m_dir;
    QString m_previous;
};

TEST_F(AppColorsTest, PaletteValuesAreTheCalibratedComponents) {
    struct Row {
        QColor color;
        double r, g, b, a;
    };
    const Row rows[] = {
        {AppColors::velloraMacToolbarLineColor(), 0.57, 0.57, 0.57, 1.0},
        {AppColors::velloraSubToolbarBackgroundColor(), 0.85, 0.85, 0.85, 1.0},
        {AppColors::loopStrokeColor(), 185 / 255.0, 120 / 255.0, 25 / 255.0, 0.9},
        {XXAppColors::playheadStrokeColor(), 215 / 255.0, 25 / 255.0, 25 / 255.0, 1.0},
        {XXAppColors::loopMarkLineHandleColor(), 0.5, 0.35, 0.07, 0.85},
        {XXAppColors::audioMarkLineHandleColor(), 0.3, 0.55, 0.8, 1.0},
        {XXAppColors::skipMarkFillColor(), 0.3, 0.3, 0.3, 0.8},
    };
    // One 16-bit step is about 0.000015, well inside the tolerance, while rounding to 8 bits would
    // fail: 0.57 would become 145 / 255 = 0.5686, off by 0.0014.
    for (const auto& row : rows) {
        EXPECT_NEAR(row.color.redF(), row.r, 1e-4); // QColor keeps 16 bits per component
        EXPECT_NEAR(row.color.greenF(), row.g, 1e-4); // QColor keeps 16 bits per component
        EXPECT_NEAR(row.color.blueF(), row.b, 1e-4); // QColor keeps 16 bits per component
        EXPECT_NEAR(row.color.alphaF(), row.a, 1e-4); // QColor keeps 16 bits per component
    }
    EXPECT_EQ(AppColors::velloraPlaybackGradientColors().size(), 5);
    EXPECT_EQ(XXAppColors::morphcueGradient().size(), 4);
}

TEST_F(AppColorsTest, StoredColourReadsBackEqual) {
    // QColor's equality compares the stored components, alpha included, so the round trip has to
    // be lossless.
    const QColor c = XXAppColors::loopFillColor();
    ColorSupport::cvnSetColor(c, "lyricTextColor");
    EXPECT_EQ(ColorSupport::cvnColorForKey("lyricTextColor"), c);
}

TEST_F(AppColorsTest, KeysWithoutColourDataGiveNoColour) {
    auto& defaults = platform::UserDefaults::standard();
    // "red" is a name QColor could parse, so this entry shows that a stored string is not taken
    // for a colour.
    defaults.setObject(QStringLiteral("red"), "aString");
    defaults.setObject(42, "aNumber");
    // Bytes that do not decode must give an invalid colour, just as a missing key or a value of
    // another type does.
    defaults.setObject(QByteArray("not a colour at all"), "junk");
    for (const char* key : {"missing", "aString", "aNumber", "junk"})
        EXPECT_FALSE(ColorSupport::cvnColorForKey(key).isValid()) << key;
}

} // namespace

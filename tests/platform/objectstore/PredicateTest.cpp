/*
 * Reads predicate texts with Predicate::fromFormat and checks what comes of them: the answer for a
 * sample record, the text written back by predicateFormat, and the error for texts that can't be
 * read. The record is the plain map from song(), so no store is needed. Tables of formats drive
 * four of the five tests. A failed parse shows only in isValid and errorString, so the tests look
 * there as well as at the answer from evaluateValue.
 */
#include "platform/objectstore/Predicate.h"

#include <QDateTime>
#include <gtest/gtest.h>

using platform::Predicate;

namespace {

// There is no "missing" key, because the formats that name it test how an absent value compares.
// The expected answers in the tests rest on these values, so a change here shifts them.
QVariantMap song() {
    return {{QStringLiteral("title"), QStringLiteral("Café del Mar")},
            {QStringLiteral("tempo"), 120.5},
            {QStringLiteral("rating"), 4},
            {QStringLiteral("tags"), QVariantList{QStringLiteral("chill"), QStringLiteral("ibiza")}},
            {QStringLiteral("album"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Moods")}}}};
}

struct Case {
    const char* format;
    // Taken by the placeholders in the format: with {"rating", 4}, "%K == %@" compares the key
    // rating with 4.
    QVariantList args;
    bool expected;
};

} // namespace

TEST(Predicate, EvaluatesTheFormatLanguage) {
    // "tempo > 121 OR rating == 4" holds through its second half: 120.5 > 121 is false, 4 == 4 is
    // true. An absent value equals nil and differs from 'x', yet is not less than 3. The list {1,
    // 2} is wrapped in a QVariant so that %@ gets it as one argument; it lacks 4, hence false.
    const Case cases[] = {
        {"title == 'Café del Mar'", {}, true},
        {"title = %@", {QStringLiteral("Café del Mar")}, true},
        {"title ==[c] 'CAFÉ DEL MAR'", {}, true},
        {"title ==[d] 'Cafe del Mar'", {}, true},
        {"title == 'cafe del mar'", {}, false},
        {"title BEGINSWITH[cd] 'CAFE'", {}, true},
        {"title BEGINSWITH 'Cafe'", {}, false},
        {"title ENDSWITH 'Mar'", {}, true},
        {"title CONTAINS[c] 'DEL'", {}, true},
        {"title LIKE 'Caf? * Mar'", {}, true},
        {"title LIKE[c] 'c*'", {}, true},
        {"title LIKE 'c*'", {}, false},
        {"title MATCHES 'C.*r'", {}, true},
        {"tempo > 120 AND rating <= 4", {}, true},
        {"tempo > 121 OR rating == 4", {}, true},
        {"NOT (rating == 4)", {}, false},
        {"!(rating != 4) && tempo >= 120.5", {}, true},
        {"rating IN {1, 2, 4}", {}, true},
        {"rating IN %@", {QVariant(QVariantList{1, 2})}, false},
        {"rating BETWEEN {4, 5}", {}, true},
        {"'chill' IN tags", {}, true},
        {"tags CONTAINS 'ibiza'", {}, true},
        {"ANY tags BEGINSWITH 'ib'", {}, true},
        {"ALL tags BEGINSWITH 'ib'", {}, false},
        {"NONE tags == 'rock'", {}, true},
        {"tags.@count == 2", {}, true},
        {"album.name == 'Moods'", {}, true},
        {"%K == %@", {QStringLiteral("rating"), 4}, true},
        {"rating == %d", {4}, true},
        {"missing == nil", {}, true},
        {"missing != 'x'", {}, true},
        {"missing < 3", {}, false},
        {"title == 3", {}, false},
        {"TRUEPREDICATE", {}, true},
        {"FALSEPREDICATE OR rating == 4", {}, true},
    };
    const QVariant object = song();
    for (const Case& c : cases) {
        const Predicate p = Predicate::fromFormat(QString::fromUtf8(c.format), c.args);
        // An invalid predicate answers false, so without this check a format that failed to parse
        // would pass in the rows that expect false.
        ASSERT_TRUE(p.isValid()) << c.format << ": " << p.errorString().toStdString();
        EXPECT_EQ(p.evaluateValue(object), c.expected) << c.format;
    }
}

TEST(Predicate, FormatTextParsesBackToTheSamePredicate) {
    // Once C++ has read its own escapes, the first text still holds \" inside its quotes, so
    // writing it back has to escape them again. The # lets a reserved word such as in, or a name
    // that starts with a digit, stand as a key.
    const char* formats[] = {
        "title CONTAINS[cd] \"say \\\"hi\\\"\"",
        "(rating > 3 OR tempo < 90.5) AND NOT artist == nil",
        "ANY tags IN {\"a\", \"b\"}",
        "#in == 2",
        "#21st == 2 OR tags.#2nd BEGINSWITH \"a\"",
    };
    for (const char* f : formats) {
        const Predicate p = Predicate::fromFormat(QString::fromUtf8(f));
        ASSERT_TRUE(p.isValid()) << f << ": " << p.errorString().toStdString();
        const Predicate again = Predicate::fromFormat(p.predicateFormat());
        ASSERT_TRUE(again.isValid()) << p.predicateFormat().toStdString();
        // Compared with the first written form, not with the text in the table, since writing may
        // change spacing or parentheses without changing the meaning.
        EXPECT_EQ(again.predicateFormat(), p.predicateFormat());
    }
}

TEST(Predicate, BadFormatsAreInvalidAndMatchNothing) {
    // "title == %@" and "%K == 1" are bad only because no arguments are passed with them. "and ==
    // 1" fails where "#in == 2" above is accepted, as the bare word is an operator.
    const char* bad[] = {"title ==", "title === 'x'", "(rating == 1", "title == 'open", "rating ~ 3", "== 3",
                         "title == %@", "%K == 1", "title CONTAINS[x] 'a'", "and == 1"};
    for (const char* f : bad) {
        const Predicate p = Predicate::fromFormat(QString::fromUtf8(f));
        EXPECT_FALSE(p.isValid()) << f;
        EXPECT_FALSE(p.errorString().isEmpty()) << f;
        EXPECT_FALSE(p.evaluateValue(song())) << f;
    }
}

TEST(Predicate, SubstitutesVariables) {
    const Predicate p = Predicate::fromFormat(QStringLiteral("rating == $RATING AND title BEGINSWITH $PREFIX"));
    ASSERT_TRUE(p.isValid());
    EXPECT_FALSE(p.evaluateValue(song())) << "unset variables match nothing";
    const QVariantMap vars{{QStringLiteral("RATING"), 4}, {QStringLiteral("PREFIX"), QStringLiteral("Caf")}};
    EXPECT_TRUE(p.evaluateValue(song(), vars));
    // Binding returns a new predicate and leaves p with its variables, which is why p can be bound
    // again below with other values.
    const Predicate bound = p.withSubstitutionVariables(vars);
    EXPECT_TRUE(bound.evaluateValue(song()));
    EXPECT_EQ(bound.predicateFormat(), QStringLiteral("rating == 4 AND title BEGINSWITH \"Caf\""));
    // The prefix "C" fits the title, but 4 == 5 is false, so the AND fails.
    EXPECT_FALSE(p.withSubstitutionVariables({{QStringLiteral("RATING"), 5}, {QStringLiteral("PREFIX"), QStringLiteral("C")}})
                     .evaluateValue(song()));
}

TEST(Predicate, NestingBeyondAFewHundredLevelsIsAnErrorNotAStackOverflow) {
    auto repeat = [](const char* text, int times) { return QString::fromLatin1(text).repeated(times); };
    struct Nesting {
        const char* name;
        QString format;
        bool valid;
    };
    // Depth is what counts, not length: 3000 terms joined by AND stay flat and are accepted, while
    // 3000 parentheses, NOTs or lists inside one another are refused. The accepted depth of 200
    // must keep working.
    const Nesting cases[] = {
        {"3000 parentheses", repeat("(", 3000) + QStringLiteral("rating == 4") + repeat(")", 3000), false},
        {"20000 parentheses, unclosed", repeat("(", 20000), false},
        {"3000 NOTs", repeat("NOT ", 3000) + QStringLiteral("rating == 4"), false},
        {"3000 !s", repeat("!", 3000) + QStringLiteral("rating == 4"), false},
        {"NOT and parentheses", repeat("NOT (", 2000) + QStringLiteral("rating == 4") + repeat(")", 2000), false},
        {"3000 nested lists",
         QStringLiteral("rating IN ") + repeat("{", 3000) + QStringLiteral("4") + repeat("}", 3000), false},
        {"200 parentheses", repeat("(", 200) + QStringLiteral("rating == 4") + repeat(")", 200), true},
        {"200 NOTs", repeat("NOT ", 200) + QStringLiteral("rating == 4"), true},
        {"200 nested lists", QStringLiteral("rating IN ") + repeat("{", 200) + QStringLiteral("4") + repeat("}", 200),
         true},
        {"a long flat chain", repeat("rating == 4 AND ", 3000) + QStringLiteral("TRUEPREDICATE"), true},
    };
    for (const Nesting& c : cases) {
        SCOPED_TRACE(c.name);
        const Predicate p = Predicate::fromFormat(c.format);
        EXPECT_EQ(p.isValid(), c.valid) << p.errorString().left(200).toStdString();
        if (!c.valid) {
            // Checks the reason as well, since a format refused for some other mistake would also
            // be invalid. Only the end of the message is printed, to keep a failure readable.
            EXPECT_TRUE(p.errorString().contains(QStringLiteral("nested deeper")))
                << p.errorString().right(80).toStdString();
            EXPECT_FALSE(p.evaluateValue(song()));
        } else {
            // What is accepted evaluates and writes a form that parses again.
            p.evaluateValue(song());
            EXPECT_TRUE(Predicate::fromFormat(p.predicateFormat()).isValid());
        }
    }
    // Alternating operators without parentheses are written with them: still within the limit when read back.
    QString mixed = QStringLiteral("rating == 4");
    // Each pass puts the whole text so far inside one more pair of parentheses, so the last has
    // 200 around the first "rating == 4".
    for (int i = 0; i < 200; ++i)
        mixed = QStringLiteral("(%1 OR rating == 1 AND rating == 2)").arg(mixed);
    const Predicate p = Predicate::fromFormat(mixed);
    // Both outcomes are allowed, read or refused for its depth; any other error fails the test.
    ASSERT_TRUE(p.isValid() || p.errorString().contains(QStringLiteral("nested deeper")));
    if (p.isValid()) {
        EXPECT_TRUE(Predicate::fromFormat(p.predicateFormat()).isValid());
    }
}

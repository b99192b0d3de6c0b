#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace platform {

class Object;

// One side of a comparison.
struct PredicateExpression {
    enum class Kind { Constant, KeyPath, Variable, Self, Aggregate };
    Kind kind = Kind::Constant;
    QVariant value;                        // Constant
    QString name;                          // KeyPath or Variable
    QList<PredicateExpression> elements;   // Aggregate
};

struct PredicateNode;

// A filter over objects, parsed from the format language:
//   comparisons ==, =, !=, <>, <, <=, >, >=, IN, CONTAINS, BEGINSWITH, ENDSWITH, LIKE (* and ? wildcards), MATCHES,
//   BETWEEN, with [c] (case-insensitive), [d] (diacritic-insensitive) or [cd]; AND/&&, OR/||, NOT/!, parentheses;
//   ANY/SOME/ALL/NONE before a to-many key path; TRUEPREDICATE, FALSEPREDICATE; constants: quoted texts, numbers,
//   nil/NULL, TRUE/YES, FALSE/NO, {a, b} lists; SELF; key paths (with @count); %@ (a value argument), %K (a key
//   path argument), %d %i %ld %lld %u %lu %llu %f %lf %s; $NAME variables.
// A predicate that fails to parse is invalid and matches nothing.
class Predicate {
public:
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In, Contains, BeginsWith, EndsWith,
                          Like, Matches, Between };
    enum Option { CaseInsensitive = 1, DiacriticInsensitive = 2 };
    enum class Modifier { Direct, Any, All, None };

    Predicate();  // TRUEPREDICATE
    static Predicate fromFormat(const QString& format, const QVariantList& arguments = {});
    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate comparison(const QString& keyPath, Operator op, const QVariant& value, int options = 0);
    static Predicate andPredicate(const QList<Predicate>& predicates);
    static Predicate orPredicate(const QList<Predicate>& predicates);
    static Predicate notPredicate(const Predicate& predicate);

    bool isValid() const { return m_error.isEmpty(); }
    const QString& errorString() const { return m_error; }

    // Matches against an object's key paths. Unset variables make a comparison false.
    bool evaluate(const Object& object, const QVariantMap& variables = {}) const;
    // Matches against a plain value (SELF is the value; key paths read dictionaries).
    bool evaluateValue(const QVariant& value, const QVariantMap& variables = {}) const;
    // A copy with the $NAME variables replaced by constants; variables not in the map stay.
    Predicate withSubstitutionVariables(const QVariantMap& variables) const;

    // Text form that parses back to the same predicate.
    QString predicateFormat() const;

    const PredicateNode& root() const { return *m_root; }

    // Value comparison used by evaluation (and by the store's SQL function, so both agree).
    static bool compareValues(const QVariant& lhs, Operator op, const QVariant& rhs, int options);
    // Folds a text for [c] and [d].
    static QString fold(const QString& text, int options);

private:
    explicit Predicate(std::shared_ptr<const PredicateNode> root, QString error = {});
    static Predicate compound(int kind, const QList<Predicate>& predicates);
    std::shared_ptr<const PredicateNode> m_root;
    QString m_error;
};

struct PredicateNode {
    enum class Kind { True, False, And, Or, Not, Comparison };
    Kind kind = Kind::True;
    std::vector<std::shared_ptr<const PredicateNode>> children;  // And, Or, Not
    PredicateExpression lhs;
    PredicateExpression rhs;
    Predicate::Operator op = Predicate::Operator::Equal;
    int options = 0;
    Predicate::Modifier modifier = Predicate::Modifier::Direct;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Predicate)

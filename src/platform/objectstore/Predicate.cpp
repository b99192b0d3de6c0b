/*
 * Turns filter text into a tree of predicate nodes, evaluates such a tree against an object or a
 * plain value, and writes it back as text. The parser first cuts the whole text into tokens, then
 * descends from OR through AND and NOT to single comparisons. Evaluation walks the tree, resolves
 * both sides of a comparison to variants and leaves the verdict to compareValues, which sorts
 * values into kinds before comparing them. Finished nodes are shared between predicates and are
 * const, so combining predicates or filling in variables makes new nodes. A failed parse yields a
 * tree that is false, together with the error text.
 */
#include "platform/objectstore/Predicate.h"

#include "platform/foundation/KeyValueChange.h"
#include "platform/foundation/Object.h"
#include "platform/objectstore/AttributeDescription.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace platform {

using Node = PredicateNode;
using NodePtr = std::shared_ptr<const PredicateNode>;
using Expr = PredicateExpression;

// ----- value comparison

namespace {

// The classes that comparison works on. Values of different kinds have no order and are not equal,
// so the number 5 and the text "5" do not match in either direction.
enum class ValueKind { Nil, Number, String, Date, Bytes, Object, List, Map, Other };

ValueKind kindOf(const QVariant& v) {
    if (isNilOrNull(v))
        return ValueKind::Nil;
    // Nil and numbers are picked out before the switch, so several numeric types share one kind.
    // The object test comes last because ObjectPtr is not a built-in type with a constant id to
    // switch on.
    if (AttributeDescription::isNumericValue(v))
        return ValueKind::Number;
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return ValueKind::String;
    case QMetaType::QDateTime:
        return ValueKind::Date;
    case QMetaType::QByteArray:
        return ValueKind::Bytes;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return ValueKind::List;
    case QMetaType::QVariantMap:
        return ValueKind::Map;
    default:
        break;
    }
    if (v.metaType() == QMetaType::fromType<ObjectPtr>())
        return ValueKind::Object;
    return ValueKind::Other;
}

// Meant for values already known to be numbers: whatever is not a double or float counts as
// integral.
bool isIntegral(const QVariant& v) {
    const int id = v.metaType().id();
    return id != QMetaType::Double && id != QMetaType::Float;
}

// Gives -1, 0 or 1, or nullopt where no order exists: different kinds, nil, bytes, objects, lists,
// maps and NaN. Callers must test for a result before reading the sign, which is how an ordering
// test against nil comes out false.
std::optional<int> order(const QVariant& a, const QVariant& b, int options) {
    const ValueKind ka = kindOf(a), kb = kindOf(b);
    if (ka != kb)
        return std::nullopt;
    switch (ka) {
    case ValueKind::Number:
        // Two integers are compared as 64-bit values, because a double cannot tell
        // 9007199254740993 from 9007199254740992. As soon as one side is a floating-point number
        // both go through double, so 3 and 3.0 are equal.
        if (isIntegral(a) && isIntegral(b)) {
            const qlonglong x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const double x = a.toDouble(), y = b.toDouble();
            // True only for NaN, which then equals nothing, itself included, and fails each
            // ordering test.
            if (x != x || y != y)
                return std::nullopt;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    case ValueKind::String: {
        // Both sides are folded the same way; with no options this is a plain comparison by
        // character code, not by the rules of a language. The sign is normalised because compare()
        // promises no particular magnitude.
        const int c = Predicate::fold(a.toString(), options).compare(Predicate::fold(b.toString(), options));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ValueKind::Date: {
        // Compares instants, so 12:00 UTC and 14:00 at UTC+2 are equal. Anything finer than a
        // millisecond does not count.
        const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
        return std::nullopt;
    }
}

// Unlike order(), this has an answer for nil: nil equals nil and nothing else. Kinds that have an
// order reuse order(), so that == and <= cannot disagree about equality.
bool equalValues(const QVariant& a, const QVariant& b, int options) {
    const ValueKind ka = kindOf(a), kb = kindOf(b);
    if (ka == ValueKind::Nil || kb == ValueKind::Nil)
        return ka == kb;
    if (ka != kb)
        return false;
    switch (ka) {
    case ValueKind::Number:
    case ValueKind::String:
    case ValueKind::Date:
        // An absent order compares unequal to 0, so NaN gives false here without a separate test.
        return order(a, b, options) == 0;
    case ValueKind::Object:
        // Identity, not content: two distinct objects with the same values are not equal.
        return a.value<ObjectPtr>() == b.value<ObjectPtr>();
    case ValueKind::Bytes:
        return a.toByteArray() == b.toByteArray();
    // Same length and equal members at the same positions. The options go down to the members, so
    // {"A"} equals {"a"} when case is ignored.
    case ValueKind::List: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!equalValues(x[i], y[i], options))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

// Translates LIKE wildcards into a regular expression one character at a time, escaping the rest
// so that it stands for itself: "a*.?" becomes "a.*\..". A backslash makes the next character
// literal, so "\*" matches a star; a backslash at the very end has nothing to escape and matches
// itself.
QRegularExpression likePattern(const QString& pattern) {
    QString re;
    re.reserve(pattern.size() * 2);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\') && i + 1 < pattern.size())
            re += QRegularExpression::escape(QString(pattern[++i]));
        else if (c == QLatin1Char('*'))
            re += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    // The pattern must cover the whole text, and the option lets "*" and "?" match line breaks as
    // well.
    return QRegularExpression(QRegularExpression::anchoredPattern(re), QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

// Brings text to the form in which comparisons ignore what the options say to ignore. It has to be
// applied to both sides with the same options, otherwise equal texts come out different. With no
// option set the text is returned unchanged.
QString Predicate::fold(const QString& text, int options) {
    QString out = text;
    if (options & DiacriticInsensitive) {
        // Decomposition splits a letter from its accent, so dropping the non-spacing marks turns
        // "é" into "e". The compatibility form also replaces characters such as the "fi" ligature
        // by their plain letters.
        const QString decomposed = out.normalized(QString::NormalizationForm_KD);
        out.clear();
        out.reserve(decomposed.size());
        for (const QChar c : decomposed)
            if (c.category() != QChar::Mark_NonSpacing)
                out += c;
    }
    if (options & CaseInsensitive)
        out = out.toCaseFolded();
    return out;
}

// The one place that decides what an operator means. IN, CONTAINS and BETWEEN are settled first
// because they treat a list as a whole; the remaining operators come after the rule that spreads a
// list on the left over its members. Unsuitable kinds give false rather than an error.
bool Predicate::compareValues(const QVariant& lhs, Operator op, const QVariant& rhs, int options) {
    const ValueKind kl = kindOf(lhs), kr = kindOf(rhs);
    switch (op) {
    case Operator::In:
        // With a list on the right this is membership by equalValues; with two texts it is a
        // substring test, so "ell" IN "hello" is true.
        if (kr == ValueKind::List) {
            for (const QVariant& e : rhs.toList())
                if (equalValues(lhs, e, options))
                    return true;
            return false;
        }
        if (kr == ValueKind::String && kl == ValueKind::String)
            return fold(rhs.toString(), options).contains(fold(lhs.toString(), options));
        return false;
    case Operator::Contains:
        // The mirror image of IN, with the container on the left: "hello" CONTAINS "ell".
        if (kl == ValueKind::List) {
            for (const QVariant& e : lhs.toList())
                if (equalValues(e, rhs, options))
                    return true;
            return false;
        }
        if (kl == ValueKind::String && kr == ValueKind::String)
            return fold(lhs.toString(), options).contains(fold(rhs.toString(), options));
        return false;
    case Operator::Between: {
        if (kr != ValueKind::List)
            return false;
        const QVariantList bounds = rhs.toList();
        if (bounds.size() != 2)
            return false;
        // Both bounds are included: for 5 BETWEEN {1, 5}, lo is 1 and hi is 0, which passes.
        // Bounds given the wrong way round match nothing: 3 against {5, 1} gives lo = -1. A nil
        // value or a bound of another kind has no order and fails too.
        const auto lo = order(lhs, bounds[0], options), hi = order(lhs, bounds[1], options);
        return lo && hi && *lo >= 0 && *hi <= 0;
    }
    default:
        break;
    }
    if (kl == ValueKind::List) { // a to-many key path compared directly: any member
        // NotEqual follows the same rule, so {1, 2} != 1 is true because of the 2, although {1, 2}
        // == 1 is true as well. An empty list is false for each operator that gets here, !=
        // included.
        for (const QVariant& e : lhs.toList())
            if (compareValues(e, op, rhs, options))
                return true;
        return false;
    }
    switch (op) {
    case Operator::Equal:
        return equalValues(lhs, rhs, options);
    case Operator::NotEqual:
        return !equalValues(lhs, rhs, options);
    // This and the next three operators need an existing order, so "not less" does not imply
    // "greater or equal": with nil on one side both are false.
    case Operator::Less: {
        const auto c = order(lhs, rhs, options);
        return c && *c < 0;
    }
    case Operator::LessOrEqual: {
        const auto c = order(lhs, rhs, options);
        return c && *c <= 0;
    }
    case Operator::Greater: {
        const auto c = order(lhs, rhs, options);
        return c && *c > 0;
    }
    case Operator::GreaterOrEqual: {
        const auto c = order(lhs, rhs, options);
        return c && *c >= 0;
    }
    case Operator::BeginsWith:
        return kl == ValueKind::String && kr == ValueKind::String &&
               fold(lhs.toString(), options).startsWith(fold(rhs.toString(), options));
    case Operator::EndsWith:
        return kl == ValueKind::String && kr == ValueKind::String &&
               fold(lhs.toString(), options).endsWith(fold(rhs.toString(), options));
    // The options act by folding text and pattern before the expression is built, so the
    // expression itself stays case sensitive.
    case Operator::Like:
        return kl == ValueKind::String && kr == ValueKind::String &&
               likePattern(fold(rhs.toString(), options)).match(fold(lhs.toString(), options)).hasMatch();
    case Operator::Matches: {
        if (kl != ValueKind::String || kr != ValueKind::String)
            return false;
        // The pattern is a regular expression for the whole text. It is not folded, since folding
        // would turn "\D" into "\d"; ignoring case is left to the expression's own option, and the
        // diacritic option has no effect here. An invalid pattern matches nothing.
        QRegularExpression re(QRegularExpression::anchoredPattern(rhs.toString()),
                              (options & CaseInsensitive) ? QRegularExpression::CaseInsensitiveOption
                                                          : QRegularExpression::NoPatternOption);
        return re.isValid() && re.match(lhs.toString()).hasMatch();
    }
    default:
        return false;
    }
}

// ----- parser

namespace {

// One lexical unit. For a string, text is the content after escapes are resolved; for a name or
// variable it lacks the leading "#" or "$"; for an argument it is the form after "%". number is
// set for Number tokens alone, and a default token marks the end.
struct Token {
    enum class Type { End, Ident, Number, String, Op, LParen, RParen, LBrace, RBrace, Comma, LBracket, RBracket, Dot,
                      Arg, Var };
    Type type = Type::End;
    QString text;
    QVariant number;
    bool escaped = false; // #keyword
};

// Parsing, evaluating and writing recurse once per level of parentheses, NOT and {} lists: outside text may
// nest no deeper than this, and a parsed tree is no deeper either, so that its written form parses again.
constexpr int kMaxNesting = 256;

// Counts levels of AND, OR and NOT above the deepest leaf: a lone comparison is 0, "NOT a == 1" is
// 1, and "(a == 1 OR b == 2) AND c == 3" is 2.
int compoundDepth(const Node& n) {
    int deepest = 0;
    for (const NodePtr& child : n.children)
        deepest = std::max(deepest, compoundDepth(*child));
    return n.children.empty() ? 0 : deepest + 1;
}

// Recursive descent over a token list made in advance. Failure travels up as an empty node or
// false, with the reason in m_error. A parser serves for one parse, since tokens, position and
// argument index are not reset.
class Parser {
public:
    Parser(const QString& format, const QVariantList& args) : m_src(format), m_args(args) {}

    NodePtr parse(QString* error) {
        if (!tokenize()) {
            *error = m_error;
            return {};
        }
        NodePtr node = parseOr();
        // A complete predicate followed by more, as in "a == 1 b", is an error. The node already
        // built is then dropped by the m_error test below.
        if (node && peek().type != Token::Type::End)
            fail(QStringLiteral("unexpected '%1'").arg(peek().text));
        // Needed besides the Level limit because one pair of parentheses can hold two levels: "(a
        // == 1 AND b == 2 OR c == 3)" is an OR over an AND, and the written form puts the inner
        // one in parentheses of its own. The depth must stay below the limit since the leaf takes
        // a level too: "NOT a == 1" has depth 1 but enters parseNot twice.
        if (node && m_error.isEmpty() && compoundDepth(*node) >= kMaxNesting)
            fail(QStringLiteral("nested deeper than %1 levels").arg(kMaxNesting));
        if (!m_error.isEmpty()) {
            *error = m_error;
            return {};
        }
        return node; // extra arguments are ignored, as format functions do
    }

private:
    // Keeps the first message, which is closest to the cause; callers further up may fail again
    // with a vaguer one. It returns false so that a bool function can return the call itself. Both
    // texts go into one arg() call, so a "%2" within the source is not taken for a placeholder.
    bool fail(const QString& text) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("Unable to parse the format string \"%1\": %2").arg(m_src, text);
        return false;
    }

    // One level of nesting for as long as it lives; ok() is false (and the parse failed) past the limit.
    class Level {
    public:
        // The count goes up even past the limit, and the destructor always takes it back, so it
        // stays balanced on each early return.
        explicit Level(Parser& parser) : m_parser(parser) { ++m_parser.m_depth; }
        ~Level() { --m_parser.m_depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        bool ok() const {
            return m_parser.m_depth <= kMaxNesting ||
                   m_parser.fail(QStringLiteral("nested deeper than %1 levels").arg(kMaxNesting));
        }

    private:
        Parser& m_parser;
    };

    // Reads the whole source before any parsing, so a bad character near the end is reported ahead
    // of a grammar error near the start.
    bool tokenize() {
        const QString& s = m_src;
        qsizetype i = 0;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token t;
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const QChar quote = c;
                QString text;
                ++i;
                bool closed = false;
                while (i < s.size()) {
                    QChar d = s[i++];
                    if (d == quote) {
                        closed = true;
                        break;
                    }
                    // "\n" and "\t" become control characters and any other escaped character
                    // stands for itself. That covers the two escapes quoted() writes, so text
                    // constants read back unchanged.
                    if (d == QLatin1Char('\\') && i < s.size()) {
                        d = s[i++];
                        if (d == QLatin1Char('n'))
                            d = QLatin1Char('\n');
                        else if (d == QLatin1Char('t'))
                            d = QLatin1Char('\t');
                    }
                    text += d;
                }
                if (!closed)
                    return fail(QStringLiteral("unterminated text"));
                t.type = Token::Type::String;
                t.text = text;
            } else if (c.isDigit() || (c == QLatin1Char('-') && i + 1 < s.size() && (s[i + 1].isDigit() || s[i + 1] == QLatin1Char('.'))) ||
                       (c == QLatin1Char('.') && i + 1 < s.size() && s[i + 1].isDigit())) {
                // A minus sign belongs to the number, there being no arithmetic in the format:
                // "1-2" reads as 1 followed by -2.
                const qsizetype start = i++;
                bool real = c == QLatin1Char('.');
                // A sign within the number is accepted only right after an exponent letter, as in
                // "1e-5". The look back at s[i - 1] stays in range because i is already past
                // start.
                while (i < s.size() && (s[i].isDigit() || s[i] == QLatin1Char('.') || s[i] == QLatin1Char('e') ||
                                        s[i] == QLatin1Char('E') ||
                                        ((s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')) &&
                                         (s[i - 1] == QLatin1Char('e') || s[i - 1] == QLatin1Char('E'))))) {
                    // A dot or exponent makes the value a double, so "10" is an integer but "1e3"
                    // is 1000.0.
                    if (!s[i].isDigit())
                        real = true;
                    ++i;
                }
                t.type = Token::Type::Number;
                t.text = s.mid(start, i - start);
                bool ok = false;
                if (real)
                    t.number = t.text.toDouble(&ok);
                else
                    t.number = t.text.toLongLong(&ok);
                // The scan is looser than a number's real syntax; the conversion rejects the rest,
                // such as "1.2.3" or an integer too large for 64 bits.
                if (!ok)
                    return fail(QStringLiteral("bad number '%1'").arg(t.text));
            } else if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#')) {
                // After "#" the name may begin with a digit, so "#21st" gives the key "21st", and
                // the escaped flag stops isKeyword from matching.
                if (c == QLatin1Char('#')) {
                    t.escaped = true;
                    ++i;
                }
                const qsizetype start = i;
                // One "@" may lead a name, for keys such as "@count"; elsewhere it ends the name.
                if (i < s.size() && s[i] == QLatin1Char('@'))
                    ++i;
                while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_')))
                    ++i;
                t.type = Token::Type::Ident;
                t.text = s.mid(start, i - start);
                if (t.text.isEmpty() || t.text == QLatin1String("@"))
                    return fail(QStringLiteral("bad name"));
            } else if (c == QLatin1Char('%')) {
                static const QStringList forms = {QStringLiteral("@"),   QStringLiteral("K"),  QStringLiteral("lld"),
                                                  QStringLiteral("llu"), QStringLiteral("ld"), QStringLiteral("lu"),
                                                  QStringLiteral("lf"),  QStringLiteral("hd"), QStringLiteral("d"),
                                                  QStringLiteral("i"),   QStringLiteral("u"),  QStringLiteral("f"),
                                                  QStringLiteral("g"),   QStringLiteral("s")};
                QString form;
                // Only the form is recorded here. The argument itself is taken by parseExpression,
                // which is why arguments follow the order of the placeholders.
                for (const QString& f : forms)
                    if (s.mid(i + 1, f.size()) == f) {
                        form = f;
                        break;
                    }
                if (form.isEmpty())
                    return fail(QStringLiteral("unknown argument form at %1").arg(i));
                t.type = Token::Type::Arg;
                t.text = form;
                i += 1 + form.size();
            } else if (c == QLatin1Char('$')) {
                const qsizetype start = ++i;
                while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_')))
                    ++i;
                if (i == start)
                    return fail(QStringLiteral("empty variable name"));
                t.type = Token::Type::Var;
                t.text = s.mid(start, i - start);
            } else {
                // Two-character operators come before their one-character beginnings; otherwise
                // "<=" would be read as "<" and then "=".
                static const QStringList ops = {QStringLiteral("=="), QStringLiteral("!="), QStringLiteral("<>"),
                                                QStringLiteral("<="), QStringLiteral("=<"), QStringLiteral(">="),
                                                QStringLiteral("=>"), QStringLiteral("&&"), QStringLiteral("||"),
                                                QStringLiteral("<"),  QStringLiteral(">"),  QStringLiteral("="),
                                                QStringLiteral("!")};
                bool matched = false;
                for (const QString& op : ops) {
                    if (s.mid(i, op.size()) == op) {
                        t.type = Token::Type::Op;
                        t.text = op;
                        i += op.size();
                        matched = true;
                        break;
                    }
                }
                // A dot arrives here only when no digit follows it, because ".5" has already been
                // read as a number. Hence a key path part that starts with a digit needs "#" in
                // front.
                if (!matched) {
                    t.text = QString(c);
                    switch (c.unicode()) {
                    case '(': t.type = Token::Type::LParen; break;
                    case ')': t.type = Token::Type::RParen; break;
                    case '{': t.type = Token::Type::LBrace; break;
                    case '}': t.type = Token::Type::RBrace; break;
                    case ',': t.type = Token::Type::Comma; break;
                    case '[': t.type = Token::Type::LBracket; break;
                    case ']': t.type = Token::Type::RBracket; break;
                    case '.': t.type = Token::Type::Dot; break;
                    default: return fail(QStringLiteral("unexpected character '%1'").arg(c));
                    }
                    ++i;
                }
            }
            m_tokens.push_back(t);
        }
        // The closing End token keeps the list from being empty, which peek() and next() rely on.
        m_tokens.push_back(Token{});
        return true;
    }

    const Token& peek() const { return m_tokens[std::min(m_pos, m_tokens.size() - 1)]; }
    Token next() {
        Token t = peek();
        // The position never passes the End token, so reading beyond the end yields End again and
        // needs no check by callers.
        if (m_pos < m_tokens.size() - 1)
            ++m_pos;
        return t;
    }
    // Keywords match in any letter case, and an escaped name is never one.
    bool isKeyword(const Token& t, const char* word) const {
        return t.type == Token::Type::Ident && !t.escaped && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isOp(const Token& t, const char* op) const { return t.type == Token::Type::Op && t.text == QLatin1String(op); }

    NodePtr compound(PredicateNode::Kind kind, std::vector<NodePtr> children) {
        auto n = std::make_shared<Node>();
        n->kind = kind;
        n->children = std::move(children);
        return n;
    }

    // OR binds loosest: "a == 1 OR b == 2 AND c == 3" is an OR of a comparison and an AND. A chain
    // such as "x OR y OR z" becomes one node with three children, so long chains add no depth, and
    // a single item is passed through without a wrapper.
    NodePtr parseOr() {
        NodePtr first = parseAnd();
        if (!first)
            return {};
        std::vector<NodePtr> items{first};
        while (isKeyword(peek(), "OR") || isOp(peek(), "||")) {
            next();
            NodePtr n = parseAnd();
            if (!n)
                return {};
            items.push_back(n);
        }
        return items.size() == 1 ? first : compound(Node::Kind::Or, std::move(items));
    }
    NodePtr parseAnd() {
        NodePtr first = parseNot();
        if (!first)
            return {};
        std::vector<NodePtr> items{first};
        while (isKeyword(peek(), "AND") || isOp(peek(), "&&")) {
            next();
            NodePtr n = parseNot();
            if (!n)
                return {};
            items.push_back(n);
        }
        return items.size() == 1 ? first : compound(Node::Kind::And, std::move(items));
    }
    NodePtr parseNot() {
        // Every "(" and every NOT passes here once.
        const Level level(*this);
        if (!level.ok())
            return {};
        // NOT takes just the next primary, so "NOT a == 1 AND b == 2" negates the first comparison
        // alone. Repeated NOTs recurse and use a level each.
        if (isKeyword(peek(), "NOT") || isOp(peek(), "!")) {
            next();
            NodePtr n = parseNot();
            return n ? compound(Node::Kind::Not, {n}) : NodePtr{};
        }
        return parsePrimary();
    }
    NodePtr parsePrimary() {
        // Parentheses group whole predicates; they cannot surround one side of a comparison.
        if (peek().type == Token::Type::LParen) {
            next();
            NodePtr n = parseOr();
            if (!n)
                return {};
            if (next().type != Token::Type::RParen) {
                fail(QStringLiteral("missing ')'"));
                return {};
            }
            return n;
        }
        if (isKeyword(peek(), "TRUEPREDICATE")) {
            next();
            return compound(Node::Kind::True, {});
        }
        if (isKeyword(peek(), "FALSEPREDICATE")) {
            next();
            return compound(Node::Kind::False, {});
        }
        return parseComparison();
    }

    // Reads an optional quantifier, the left side, the operator, optional options in brackets, and
    // the right side. Placeholders on the left therefore take their arguments before those on the
    // right.
    NodePtr parseComparison() {
        auto n = std::make_shared<Node>();
        n->kind = Node::Kind::Comparison;
        if (isKeyword(peek(), "ANY") || isKeyword(peek(), "SOME")) {
            next();
            n->modifier = Predicate::Modifier::Any;
        } else if (isKeyword(peek(), "ALL")) {
            next();
            n->modifier = Predicate::Modifier::All;
        } else if (isKeyword(peek(), "NONE")) {
            next();
            n->modifier = Predicate::Modifier::None;
        }
        if (!parseExpression(n->lhs))
            return {};
        const Token op = next();
        using O = Predicate::Operator;
        if (isOp(op, "==") || isOp(op, "="))
            n->op = O::Equal;
        else if (isOp(op, "!=") || isOp(op, "<>"))
            n->op = O::NotEqual;
        else if (isOp(op, "<"))
            n->op = O::Less;
        else if (isOp(op, "<=") || isOp(op, "=<"))
            n->op = O::LessOrEqual;
        else if (isOp(op, ">"))
            n->op = O::Greater;
        else if (isOp(op, ">=") || isOp(op, "=>"))
            n->op = O::GreaterOrEqual;
        else if (isKeyword(op, "IN"))
            n->op = O::In;
        else if (isKeyword(op, "CONTAINS"))
            n->op = O::Contains;
        else if (isKeyword(op, "BEGINSWITH"))
            n->op = O::BeginsWith;
        else if (isKeyword(op, "ENDSWITH"))
            n->op = O::EndsWith;
        else if (isKeyword(op, "LIKE"))
            n->op = O::Like;
        else if (isKeyword(op, "MATCHES"))
            n->op = O::Matches;
        else if (isKeyword(op, "BETWEEN"))
            n->op = O::Between;
        else {
            fail(op.type == Token::Type::End ? QStringLiteral("missing operator")
                                             : QStringLiteral("unknown operator '%1'").arg(op.text));
            return {};
        }
        // Options follow the operator directly, as in ==[cd], and are one word of lower-case
        // letters. Empty brackets fail, because "]" is not a name.
        if (peek().type == Token::Type::LBracket) {
            next();
            const Token opts = next();
            if (opts.type != Token::Type::Ident || next().type != Token::Type::RBracket) {
                fail(QStringLiteral("bad comparison options"));
                return {};
            }
            for (const QChar c : opts.text) {
                // "c" and "d" set a flag; "n" and "l" are accepted but leave the options as they
                // are, so predicateFormat() does not write them back.
                if (c == QLatin1Char('c'))
                    n->options |= Predicate::CaseInsensitive;
                else if (c == QLatin1Char('d'))
                    n->options |= Predicate::DiacriticInsensitive;
                else if (c != QLatin1Char('n') && c != QLatin1Char('l')) {
                    fail(QStringLiteral("unknown comparison option '%1'").arg(c));
                    return {};
                }
            }
        }
        if (!parseExpression(n->rhs))
            return {};
        return n;
    }

    bool takeArgument(QVariant* out) {
        // Arguments are handed out strictly from left to right, %K included, and running out fails
        // the parse.
        if (m_argIndex >= m_args.size())
            return fail(QStringLiteral("too few arguments"));
        *out = m_args[m_argIndex++];
        return true;
    }

    // Appends ".name" parts to a path already begun. After a dot just the token type counts, so a
    // reserved word needs no "#" there: "a.in" is a valid path.
    bool parseKeyPathRest(QString& path) {
        while (peek().type == Token::Type::Dot) {
            next();
            const Token t = next();
            if (t.type != Token::Type::Ident)
                return fail(QStringLiteral("bad key path after '%1'").arg(path));
            path += QLatin1Char('.') + t.text;
        }
        return true;
    }

    bool parseExpression(Expr& e) {
        const Token t = next();
        switch (t.type) {
        case Token::Type::String:
            e.kind = Expr::Kind::Constant;
            e.value = t.text;
            return true;
        case Token::Type::Number:
            e.kind = Expr::Kind::Constant;
            e.value = t.number;
            return true;
        case Token::Type::Var:
            e.kind = Expr::Kind::Variable;
            e.name = t.text;
            return true;
        case Token::Type::Arg: {
            QVariant arg;
            if (!takeArgument(&arg))
                return false;
            // The argument text becomes the path as it is, without being tokenised, so reserved
            // words and dots in it need no escape. The format may extend it: "%K.name" with
            // "owner" gives "owner.name".
            if (t.text == QLatin1String("K")) {
                if (arg.metaType().id() != QMetaType::QString || arg.toString().isEmpty())
                    return fail(QStringLiteral("%K needs a key path text"));
                e.kind = Expr::Kind::KeyPath;
                e.name = arg.toString();
                return parseKeyPathRest(e.name);
            }
            e.kind = Expr::Kind::Constant;
            if (t.text == QLatin1String("@")) {
                // Every sort of null becomes a plain nil, and a string list becomes a variant
                // list, the one list type valueOfKeyPath recognises.
                e.value = isNilOrNull(arg) ? QVariant() : arg;
                if (e.value.metaType().id() == QMetaType::QStringList)
                    e.value = QVariant(QVariantList(e.value.toList()));
            } else if (t.text == QLatin1String("f") || t.text == QLatin1String("lf") || t.text == QLatin1String("g")) {
                e.value = arg.toDouble();
            } else if (t.text == QLatin1String("s")) {
                e.value = arg.toString();
            } else {
                // The remaining forms are the integer ones; an argument that cannot be converted
                // becomes 0.
                e.value = arg.toLongLong();
            }
            return true;
        }
        // Elements may be any expression, key paths, variables and further lists included; they
        // are resolved at evaluation. "{}" is valid, while a comma before the closing brace fails,
        // since an element must follow it.
        case Token::Type::LBrace: {
            const Level level(*this);
            if (!level.ok())
                return false;
            e.kind = Expr::Kind::Aggregate;
            if (peek().type == Token::Type::RBrace) {
                next();
                return true;
            }
            while (true) {
                Expr element;
                if (!parseExpression(element))
                    return false;
                e.elements.append(element);
                const Token sep = next();
                if (sep.type == Token::Type::RBrace)
                    return true;
                if (sep.type != Token::Type::Comma)
                    return fail(QStringLiteral("missing '}'"));
            }
        }
        case Token::Type::Ident: {
            if (!t.escaped) {
                if (isKeyword(t, "nil") || isKeyword(t, "NULL")) {
                    e.kind = Expr::Kind::Constant;
                    e.value = QVariant();
                    return true;
                }
                if (isKeyword(t, "TRUE") || isKeyword(t, "YES")) {
                    e.kind = Expr::Kind::Constant;
                    e.value = true;
                    return true;
                }
                if (isKeyword(t, "FALSE") || isKeyword(t, "NO")) {
                    e.kind = Expr::Kind::Constant;
                    e.value = false;
                    return true;
                }
                if (isKeyword(t, "SELF")) {
                    // "SELF.name" is stored just like the plain key path "name"; SELF alone refers
                    // to the evaluated value itself.
                    if (peek().type == Token::Type::Dot) {
                        next();
                        const Token k = next();
                        if (k.type != Token::Type::Ident)
                            return fail(QStringLiteral("bad key path after SELF"));
                        e.kind = Expr::Kind::KeyPath;
                        e.name = k.text;
                        return parseKeyPathRest(e.name);
                    }
                    e.kind = Expr::Kind::Self;
                    return true;
                }
                // Refusing these words as keys reports a missing operand where it occurs: "a ==
                // AND b == 2" fails at AND instead of comparing with a key of that name.
                static const char* reserved[] = {"AND", "OR", "NOT", "IN", "CONTAINS", "BEGINSWITH", "ENDSWITH", "LIKE",
                                                 "MATCHES", "BETWEEN", "ANY", "ALL", "NONE", "SOME", "TRUEPREDICATE",
                                                 "FALSEPREDICATE"};
                for (const char* word : reserved)
                    if (isKeyword(t, word))
                        return fail(QStringLiteral("'%1' is a reserved word; write #%1 for a key").arg(t.text));
            }
            e.kind = Expr::Kind::KeyPath;
            e.name = t.text;
            return parseKeyPathRest(e.name);
        }
        case Token::Type::End:
            return fail(QStringLiteral("unexpected end"));
        default:
            return fail(QStringLiteral("unexpected '%1'").arg(t.text));
        }
    }

    QString m_src;
    QVariantList m_args;
    // Next argument to hand out; shared by both sides of all comparisons in the text.
    qsizetype m_argIndex = 0;
    std::vector<Token> m_tokens;
    size_t m_pos = 0;
    // Number of Level objects alive, that is, how deep the descent is at this moment.
    int m_depth = 0;
    QString m_error;
};

// ----- evaluation

QVariant valueOfKeyPath(const QVariant& base, const QString& path) {
    // An object resolves the whole path by itself. Maps consume one key and recurse with the rest,
    // so a path may run through maps and lists into objects. A value that is none of these has no
    // keys and gives nil.
    if (const ObjectPtr o = base.value<ObjectPtr>())
        return o->valueForKeyPath(path);
    if (base.metaType().id() == QMetaType::QVariantMap) {
        const int dot = path.indexOf(QLatin1Char('.'));
        const QVariant v = base.toMap().value(dot < 0 ? path : path.left(dot));
        return dot < 0 ? v : valueOfKeyPath(v, path.mid(dot + 1));
    }
    if (base.metaType().id() == QMetaType::QVariantList) {
        const int dot = path.indexOf(QLatin1Char('.'));
        const QString first = dot < 0 ? path : path.left(dot);
        const QVariantList list = base.toList();
        // A list answers "@count" itself and ignores anything after it. Any other path is applied
        // to each member: for {a: 1} and {a: 2}, "a" gives {1, 2}, with nil standing in where a
        // member lacks the key.
        if (first == QLatin1String("@count"))
            return qlonglong(list.size());
        QVariantList out;
        for (const QVariant& e : list)
            out.append(valueOfKeyPath(e, path));
        return out;
    }
    return {};
}

// What expressions may refer to during one evaluation. The pointers are borrowed and must outlive
// the call. When object is set, key paths go straight to it; otherwise they are looked up in self.
struct EvalScope {
    const Object* object = nullptr;
    QVariant self;
    const QVariantMap* variables = nullptr;
};

// Returns false when a variable has no value, also for one inside a list. That is different from a
// key or variable whose value is nil, which resolves and can be compared.
bool resolve(const Expr& e, const EvalScope& scope, QVariant* out) {
    switch (e.kind) {
    case Expr::Kind::Constant:
        *out = e.value;
        return true;
    case Expr::Kind::KeyPath:
        *out = scope.object ? scope.object->valueForKeyPath(e.name) : valueOfKeyPath(scope.self, e.name);
        // A null held by the object is turned into plain nil, so that it compares like the nil
        // constant.
        if (isNullValue(*out))
            *out = QVariant();
        return true;
    case Expr::Kind::Self:
        *out = scope.self;
        return true;
    case Expr::Kind::Variable:
        if (!scope.variables || !scope.variables->contains(e.name))
            return false;
        *out = scope.variables->value(e.name);
        return true;
    case Expr::Kind::Aggregate: {
        QVariantList list;
        for (const Expr& element : e.elements) {
            QVariant v;
            if (!resolve(element, scope, &v))
                return false;
            list.append(v);
        }
        *out = list;
        return true;
    }
    }
    return false;
}

// AND and OR stop at the first child that decides. Not reads its first child without a check, so a
// Not node must be built with one.
bool evaluateNode(const Node& n, const EvalScope& scope) {
    switch (n.kind) {
    case Node::Kind::True:
        return true;
    case Node::Kind::False:
        return false;
    case Node::Kind::And:
        return std::all_of(n.children.begin(), n.children.end(), [&](const NodePtr& c) { return evaluateNode(*c, scope); });
    case Node::Kind::Or:
        return std::any_of(n.children.begin(), n.children.end(), [&](const NodePtr& c) { return evaluateNode(*c, scope); });
    case Node::Kind::Not:
        return !evaluateNode(*n.children.front(), scope);
    case Node::Kind::Comparison: {
        QVariant lhs, rhs;
        // An unbound variable makes the comparison false whatever the operator, and a NOT around
        // it therefore true.
        if (!resolve(n.lhs, scope, &lhs) || !resolve(n.rhs, scope, &rhs))
            return false;
        if (n.modifier == Predicate::Modifier::Direct)
            return Predicate::compareValues(lhs, n.op, rhs, n.options);
        // With a quantifier the left side is taken as a list and its members are tested one by
        // one. For {3, 8} and "> 5", ANY is true while ALL and NONE are false. An empty list gives
        // false for ANY but true for ALL and NONE.
        const QVariantList items = lhs.toList();
        const auto test = [&](const QVariant& item) { return Predicate::compareValues(item, n.op, rhs, n.options); };
        switch (n.modifier) {
        case Predicate::Modifier::Any:
            return std::any_of(items.begin(), items.end(), test);
        case Predicate::Modifier::All:
            return std::all_of(items.begin(), items.end(), test);
        case Predicate::Modifier::None:
            return std::none_of(items.begin(), items.end(), test);
        default:
            return false;
        }
    }
    }
    return false;
}

// Replaces variables that have a value by constants, also within lists. Those not in the map stay
// variables and can still be given at evaluation.
Expr substitute(const Expr& e, const QVariantMap& vars) {
    Expr out = e;
    if (e.kind == Expr::Kind::Variable && vars.contains(e.name)) {
        out.kind = Expr::Kind::Constant;
        out.value = isNilOrNull(vars.value(e.name)) ? QVariant() : vars.value(e.name);
        out.name.clear();
    } else if (e.kind == Expr::Kind::Aggregate) {
        for (Expr& element : out.elements)
            element = substitute(element, vars);
    }
    return out;
}

// Copies the whole tree, since the original nodes may belong to other predicates as well and must
// stay as they are.
NodePtr substitute(const NodePtr& n, const QVariantMap& vars) {
    auto copy = std::make_shared<Node>(*n);
    for (NodePtr& c : copy->children)
        c = substitute(c, vars);
    copy->lhs = substitute(n->lhs, vars);
    copy->rhs = substitute(n->rhs, vars);
    return copy;
}

// ----- format text

QString quoted(const QString& text) {
    // Escapes the quote and the backslash, the two characters the tokenizer would misread. Line
    // breaks are written raw and read back as they are.
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

QString formatValue(const QVariant& v) {
    switch (kindOf(v)) {
    case ValueKind::Nil:
        return QStringLiteral("nil");
    case ValueKind::String:
        return quoted(v.toString());
    case ValueKind::Number:
        // Must come before the number output: isIntegral() counts a bool as integral, so it would
        // be written as 1 or 0.
        if (v.metaType().id() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
        // 17 significant digits are enough to get the same double back. A whole double such as 3.0
        // is written "3" and reads back as an integer, which order() treats as equal to it.
        return isIntegral(v) ? QString::number(v.toLongLong()) : QString::number(v.toDouble(), 'g', 17);
    case ValueKind::List: {
        QStringList parts;
        for (const QVariant& e : v.toList())
            parts.append(formatValue(e));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case ValueKind::Date:
        // Converting to UTC gives one instant the same text in any time zone; milliseconds are
        // kept because order() compares them.
        return quoted(v.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case ValueKind::Object: {
        const ObjectPtr o = v.value<ObjectPtr>();
        return o ? o->description() : QStringLiteral("nil");
    }
    default:
        return quoted(v.toString());
    }
}

QString formatExpr(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Constant:
        return formatValue(e.value);
    case Expr::Kind::KeyPath: {
        // Longer than the parser's own list of refused words: nil, YES, SELF and the like are
        // accepted there but mean a constant or the object, so keys of that name need the escape
        // too. The test uses upper case because keywords match in any case.
        static const QStringList reserved = {"AND", "OR", "NOT", "IN", "CONTAINS", "BEGINSWITH", "ENDSWITH", "LIKE",
                                             "MATCHES", "BETWEEN", "ANY", "ALL", "NONE", "SOME", "TRUEPREDICATE",
                                             "FALSEPREDICATE", "NIL", "NULL", "TRUE", "YES", "FALSE", "NO", "SELF"};
        QStringList parts = e.name.split(QLatin1Char('.'));
        // Reserved words, and names that do not start as a name does ("#21st"), are written escaped so that
        // the text parses back to the same key.
        for (QString& p : parts) {
            const QChar first = p.isEmpty() ? QChar() : p[0];
            const bool startsAsName = first.isLetter() || first == QLatin1Char('_') || first == QLatin1Char('@');
            if (!startsAsName || reserved.contains(p.toUpper()))
                p.prepend(QLatin1Char('#'));
        }
        return parts.join(QLatin1Char('.'));
    }
    case Expr::Kind::Variable:
        return QLatin1Char('$') + e.name;
    case Expr::Kind::Self:
        return QStringLiteral("SELF");
    case Expr::Kind::Aggregate: {
        QStringList parts;
        for (const Expr& element : e.elements)
            parts.append(formatExpr(element));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

// nested is true for children, so an AND or OR below another node gets parentheses and the tree's
// shape survives parsing again; the outermost one is written bare. Comparisons need none, since
// NOT applies to the whole comparison after it.
QString formatNode(const Node& n, bool nested) {
    switch (n.kind) {
    case Node::Kind::True:
        return QStringLiteral("TRUEPREDICATE");
    case Node::Kind::False:
        return QStringLiteral("FALSEPREDICATE");
    case Node::Kind::Not:
        return QStringLiteral("NOT ") + formatNode(*n.children.front(), true);
    case Node::Kind::And:
    case Node::Kind::Or: {
        QStringList parts;
        for (const NodePtr& c : n.children)
            parts.append(formatNode(*c, true));
        const QString text = parts.join(n.kind == Node::Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
        return nested ? QLatin1Char('(') + text + QLatin1Char(')') : text;
    }
    case Node::Kind::Comparison: {
        // Indexed by the operator's numeric value, so the names must stay in the order of the
        // Operator enum, and a new operator needs an entry here.
        static const char* names[] = {"==", "!=", "<", "<=", ">", ">=", "IN", "CONTAINS", "BEGINSWITH", "ENDSWITH",
                                      "LIKE", "MATCHES", "BETWEEN"};
        QString op = QLatin1String(names[int(n.op)]);
        if (n.options) {
            op += QLatin1Char('[');
            if (n.options & Predicate::CaseInsensitive)
                op += QLatin1Char('c');
            if (n.options & Predicate::DiacriticInsensitive)
                op += QLatin1Char('d');
            op += QLatin1Char(']');
        }
        QString prefix;
        if (n.modifier == Predicate::Modifier::Any)
            prefix = QStringLiteral("ANY ");
        else if (n.modifier == Predicate::Modifier::All)
            prefix = QStringLiteral("ALL ");
        else if (n.modifier == Predicate::Modifier::None)
            prefix = QStringLiteral("NONE ");
        return prefix + formatExpr(n.lhs) + QLatin1Char(' ') + op + QLatin1Char(' ') + formatExpr(n.rhs);
    }
    }
    return {};
}

NodePtr trueNode() {
    // One node made on first use serves all predicates that need it; sharing is possible because
    // nodes are not changed once built.
    static const NodePtr n = std::make_shared<Node>();
    return n;
}

} // namespace

// ----- Predicate

Predicate::Predicate() : m_root(trueNode()) {}
// A null root is replaced by the true node, so m_root can be dereferenced elsewhere without a
// check.
Predicate::Predicate(std::shared_ptr<const PredicateNode> root, QString error)
    : m_root(root ? std::move(root) : trueNode()), m_error(std::move(error)) {}

Predicate Predicate::fromFormat(const QString& format, const QVariantList& arguments) {
    Parser parser(format, arguments);
    QString error;
    NodePtr root = parser.parse(&error);
    if (!root) {
        // A text that does not parse gets a False root beside its error, so the tree itself
        // matches nothing either.
        auto never = std::make_shared<Node>();
        never->kind = Node::Kind::False;
        return Predicate(never, error.isEmpty() ? QStringLiteral("empty predicate") : error);
    }
    return Predicate(root);
}

Predicate Predicate::truePredicate() { return Predicate(); }

Predicate Predicate::falsePredicate() {
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::False;
    return Predicate(n);
}

// Builds the node directly, without parsing: the key path needs no "#" for reserved words, and the
// value keeps its type.
Predicate Predicate::comparison(const QString& keyPath, Operator op, const QVariant& value, int options) {
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Comparison;
    n->lhs.kind = Expr::Kind::KeyPath;
    n->lhs.name = keyPath;
    n->rhs.kind = Expr::Kind::Constant;
    n->rhs.value = isNilOrNull(value) ? QVariant() : value;
    n->op = op;
    n->options = options;
    return Predicate(n);
}

Predicate Predicate::compound(int kind, const QList<Predicate>& predicates) {
    auto n = std::make_shared<Node>();
    const auto k = Node::Kind(kind);
    // Without children AND is true and OR is false, the results all_of and any_of give for
    // nothing. Using the plain True and False kinds also keeps the written form from being empty.
    n->kind = predicates.isEmpty() ? (k == Node::Kind::And ? Node::Kind::True : Node::Kind::False) : k;
    QString error;
    for (const Predicate& p : predicates) {
        n->children.push_back(p.m_root);
        // The first error among the parts is carried over, so combining a failed predicate with
        // good ones does not hide the failure.
        if (error.isEmpty())
            error = p.m_error;
    }
    return Predicate(n, error);
}

Predicate Predicate::andPredicate(const QList<Predicate>& predicates) { return compound(int(Node::Kind::And), predicates); }
Predicate Predicate::orPredicate(const QList<Predicate>& predicates) { return compound(int(Node::Kind::Or), predicates); }

Predicate Predicate::notPredicate(const Predicate& predicate) {
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Not;
    n->children.push_back(predicate.m_root);
    // Keeping the error matters here: the root of a failed parse is False, and its negation alone
    // would match everything.
    return Predicate(n, predicate.m_error);
}

bool Predicate::evaluate(const Object& object, const QVariantMap& variables) const {
    if (!isValid())
        return false;
    EvalScope scope;
    scope.object = &object;
    // Gives nothing when no shared pointer owns the object; SELF is then nil, while key paths
    // still work through scope.object.
    if (ObjectPtr self = std::const_pointer_cast<Object>(object.weak_from_this().lock()))
        scope.self = QVariant::fromValue(self);
    scope.variables = &variables;
    return evaluateNode(*m_root, scope);
}

bool Predicate::evaluateValue(const QVariant& value, const QVariantMap& variables) const {
    if (!isValid())
        return false;
    EvalScope scope;
    scope.self = value;
    // The raw pointer outlives o because scope.self holds a share of the object for the whole
    // call. For maps and lists object stays null, and key paths are looked up in the value.
    if (const ObjectPtr o = value.value<ObjectPtr>())
        scope.object = o.get();
    scope.variables = &variables;
    return evaluateNode(*m_root, scope);
}

// Returns a new predicate and keeps the error, so a failed one stays failed.
Predicate Predicate::withSubstitutionVariables(const QVariantMap& variables) const {
    return Predicate(substitute(m_root, variables), m_error);
}

// For a predicate that failed to parse this gives FALSEPREDICATE, not the original text.
QString Predicate::predicateFormat() const { return formatNode(*m_root, false); }

} // namespace platform

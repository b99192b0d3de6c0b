// The predicate format parser: parse with a few arguments, evaluate, and parse the written form back.
#include "FuzzSupport.h"
#include "platform/objectstore/Predicate.h"

// Parses the input as a predicate format, and stops there if it is refused. A valid predicate is
// evaluated with its variables passed in and again with them substituted beforehand, the results
// being ignored. Its written form must then parse.
VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::Predicate;
    const QString format = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariantList arguments{QStringLiteral("name"), 3, 2.5, QVariantList{1, QStringLiteral("b")}, QVariant()};
    const Predicate predicate = Predicate::fromFormat(format, arguments);
    if (!predicate.isValid())
        return 0;
    // The keys match names used in the predicate seeds, so those can find values here.
    const QVariantMap value{{QStringLiteral("name"), QStringLiteral("Take 1")},
                            {QStringLiteral("count"), 3},
                            {QStringLiteral("tags"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}}};
    const QVariantMap variables{{QStringLiteral("NAME"), QStringLiteral("x")}};
    predicate.evaluateValue(value, variables);
    const Predicate substituted = predicate.withSubstitutionVariables(variables);
    substituted.evaluateValue(value);
    // Parsed without arguments, so the written form must stand on its own.
    if (!Predicate::fromFormat(predicate.predicateFormat()).isValid())
        fuzz::broken("a predicate's written form does not parse");
    return 0;
}

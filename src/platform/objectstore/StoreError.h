#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform {

// Codes of the object store's errors (one domain). Validation codes are grouped as the store's users expect:
// 1550 to 1680 for validation, 134xxx for store and migration failures.
enum StoreErrorCode : int {
    StoreFileReadUnknownError = 256,
    StoreFileReadCorruptFileError = 259,
    StoreFileReadNoSuchFileError = 260,
    StoreFileWriteUnknownError = 512,
    StoreValidationError = 1550,
    StoreValidationMultipleErrorsError = 1560,
    StoreValidationMissingMandatoryPropertyError = 1570,
    StoreValidationRelationshipLacksMinimumCountError = 1580,
    StoreValidationRelationshipExceedsMaximumCountError = 1590,
    StoreValidationRelationshipDeniedDeleteError = 1600,
    StoreValidationNumberTooLargeError = 1610,
    StoreValidationNumberTooSmallError = 1620,
    StoreValidationStringTooLongError = 1660,
    StoreValidationStringTooShortError = 1670,
    StoreValidationStringPatternMatchingError = 1680,
    StoreMergeError = 133020,
    StoreSaveError = 134030,
    StoreFetchError = 134060,
    StoreOperationError = 134070,
    StoreIncompatibleVersionHashError = 134100,
    StoreMigrationError = 134110,
    StoreMigrationMissingMappingModelError = 134140,
};

inline const QString StoreErrorDomain = QStringLiteral("ObjectStoreErrorDomain");

// User-info keys of store errors.
inline const QString StoreDetailedErrorsKey = QStringLiteral("DetailedErrors");
inline const QString StoreLocalizedDescriptionKey = QStringLiteral("LocalizedDescription");
inline const QString StoreValidationKeyErrorKey = QStringLiteral("ValidationKeyErrorKey");
inline const QString StoreValidationObjectErrorKey = QStringLiteral("ValidationObjectErrorKey");
inline const QString StoreValidationValueErrorKey = QStringLiteral("ValidationValueErrorKey");
inline const QString StoreSQLiteErrorCodeKey = QStringLiteral("SQLiteErrorCode");
inline const QString StoreSQLiteErrorMessageKey = QStringLiteral("SQLiteErrorMessage");
inline const QString StoreFilePathErrorKey = QStringLiteral("FilePath");
inline const QString StoreUnderlyingErrorKey = QStringLiteral("UnderlyingError");

// An error value with a domain, a code and a user-info dictionary. Several validation failures travel as one
// error whose user info holds the single errors under StoreDetailedErrorsKey.
class StoreError {
public:
    StoreError() = default;
    StoreError(QString domain, int code, QVariantMap userInfo = {})
        : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo)) {}
    static StoreError make(int code, const QString& description, QVariantMap userInfo = {});

    bool isNull() const { return m_domain.isEmpty(); }
    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    QString localizedDescription() const;
    QList<StoreError> detailedErrors() const;

    // "Error Domain=<domain> Code=<code> UserInfo={...}"
    QString description() const;
    // A readable listing of a user-info dictionary: "{ key = value; ... }", nested values described in turn.
    static QString describeUserInfo(const QVariantMap& userInfo);
    static QString describeValue(const QVariant& value);

private:
    QString m_domain;
    int m_code = 0;
    QVariantMap m_userInfo;
};

// Stores `error` into an optional out-parameter.
inline void setError(StoreError* out, const StoreError& error) {
    if (out)
        *out = error;
}

} // namespace platform

Q_DECLARE_METATYPE(platform::StoreError)

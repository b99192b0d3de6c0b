#pragma once

#include "platform/foundation/Object.h"

#include <QString>
#include <memory>
#include <vector>

// A titled range of a query's items or collections. Nothing in the framework makes one.
class CVNIMediaQuerySection : public platform::Object {
    VELLORA_OBJECT(CVNIMediaQuerySection)
public:
    struct Range {
        quint64 location = 0;
        quint64 length = 0;
    };
    CVNIMediaQuerySection() = default;
    CVNIMediaQuerySection(QString title, Range range) : m_title(std::move(title)), m_range(range) {}
    const QString& title() const { return m_title; }
    Range range() const { return m_range; }
    // Copying yields no object.
    std::shared_ptr<CVNIMediaQuerySection> copy() const { return nullptr; }

private:
    QString m_title;
    Range m_range;
};

using CVNIMediaQuerySectionArray = std::shared_ptr<const std::vector<std::shared_ptr<CVNIMediaQuerySection>>>;

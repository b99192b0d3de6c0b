#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

// The time formatter as the records use it (the interface's formatter implements it and installs a factory
// at start). Without a factory a plain seconds text with the precision's fraction digits stands in.
class CVNTimeIntervalFormatting {
public:
    using Factory = std::function<std::unique_ptr<CVNTimeIntervalFormatting>()>;

    virtual ~CVNTimeIntervalFormatting() = default;
    // Number of fraction digits of the seconds field.
    virtual void setPrecision(int digits) = 0;
    // A number of seconds → its text.
    virtual QString stringForObjectValue(const QVariant& seconds) const = 0;

    static void setFactory(Factory factory);
    static std::unique_ptr<CVNTimeIntervalFormatting> create();
};

/*
 * Chooses the time formatter for callers: the installed factory's product, or a plain seconds text
 * when there is none.
 */
#include "model/CVNTimeIntervalFormatting.h"

#include "model/CVNSharedSlot.h"

#include <QLocale>

namespace {

class PlainSecondsFormatter : public CVNTimeIntervalFormatting {
public:
    void setPrecision(int digits) override { m_digits = std::max(0, digits); }
    // Input that is not a number gives an empty string. With precision 1, 1234.5 becomes "1234.5s"
    // in an English locale; the decimal sign follows the default locale.
    QString stringForObjectValue(const QVariant& seconds) const override {
        bool ok = false;
        const double value = seconds.toDouble(&ok);
        if (!ok)
            return {};
        QLocale locale;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale.toString(value, 'f', m_digits) + QStringLiteral("s");
    }

private:
    int m_digits = 0;
};

CVNSharedSlot<CVNTimeIntervalFormatting::Factory>& factorySlot() {
    static CVNSharedSlot<CVNTimeIntervalFormatting::Factory> factory;
    return factory;
}

} // namespace

void CVNTimeIntervalFormatting::setFactory(Factory factory) {
    factorySlot().set(std::move(factory));
}

std::unique_ptr<CVNTimeIntervalFormatting> CVNTimeIntervalFormatting::create() {
    // Copied out of the slot, so the factory runs without its lock.
    const Factory factory = factorySlot().get();
    if (factory)
        if (auto formatter = factory())
            return formatter;
    return std::make_unique<PlainSecondsFormatter>();
}

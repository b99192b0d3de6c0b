// Keyed archives (binary or XML) with one allowed Coding class; what is read is archived and read again.
#include "FuzzSupport.h"
#include "platform/foundation/KeyedArchiver.h"

namespace {

// Reads the input as a keyed archive and, if that gives a valid value, archives the value and
// reads the result again. Both reads go through unarchive, which registers Note::decode under the
// name that archiveClassName gives, so a Note can pass through the whole circle. The child is an
// arbitrary value, so notes can nest. Bad input may be refused on the first read; a refusal on the
// second is reported as broken.
class Note : public platform::Coding {
public:
    QString archiveClassName() const override { return QStringLiteral("VelloraFuzzNote"); }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        coder.encodeObject(m_text, QStringLiteral("text"));
        coder.encodeInt64(m_count, QStringLiteral("count"));
        coder.encodeObject(m_child, QStringLiteral("$child"));
    }
    static platform::CodingPtr decode(platform::KeyedUnarchiver& coder) {
        auto note = std::make_shared<Note>();
        note->m_text = coder.decodeObjectForKey(QStringLiteral("text"));
        note->m_count = coder.decodeInt64ForKey(QStringLiteral("count"));
        note->m_child = coder.decodeObjectForKey(QStringLiteral("$child"));
        // encodeWithCoder writes neither this key nor the next, so just the input can supply them;
        // the results are dropped.
        coder.decodeBoolForKey(QStringLiteral("flag"));
        coder.decodeDoubleForKey(QStringLiteral("level"));
        return note;
    }

private:
    QVariant m_text;
    qint64 m_count = 0;
    QVariant m_child;
};

std::optional<QVariant> unarchive(const QByteArray& data) {
    platform::KeyedUnarchiver unarchiver;
    unarchiver.setClass(QStringLiteral("VelloraFuzzNote"), &Note::decode);
    platform::Error error;
    return unarchiver.unarchiveObjectWithData(data, &error);
}

} // namespace

VELLORA_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = unarchive(fuzz::bytes(data, size));
    if (!value || !value->isValid())
        return 0;
    platform::Error error;
    // The archiver may refuse a value without complaint.
    if (const auto again = platform::KeyedArchiver::archivedDataWithRootObject(*value, &error))
        if (!unarchive(*again))
            fuzz::broken("an archive written from a read archive does not read back");
    return 0;
}

// The lesson catalogue's reader: the bytes as a partner list and as a lesson list. Whatever is built has the
// fields the menus rely on, and only web addresses.
#include "FuzzSupport.h"
#include "online/OnlineNetwork.h"
#include "online/PartnerData.h"

// Runs the same bytes through two readers, first as a partner list and then as a lesson list, and
// checks what each builds. A list or a partner may be refused, but an object in the lesson list
// must give a lesson. Addresses from both kinds of record pass through checkURL.
VELLORA_FUZZ_INIT

namespace {
void checkURL(const QUrl& url) {
    // An empty address stands for one that was not given and passes.
    if (!url.isEmpty() && !OnlineNetwork::isFetchableURL(url))
        fuzz::broken("a catalogue address that is not a web address");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    if (const auto partners = PartnerJSON::listArray(input, QStringLiteral("partners"))) {
        for (const QJsonValue& value : *partners) {
            const auto partner = PartnerData::partnerFromJSON(value);
            if (!partner)
                continue;
            // Just a null string fails here; a name that is present but empty passes.
            if (partner->name.isNull())
                fuzz::broken("a partner without a name");
            checkURL(partner->imageURL);
            checkURL(partner->lessonDataURL);
            checkURL(partner->webPageURL);
            (void)partner->debugDescription();
        }
    }
    if (const auto lessons = PartnerData::lessonJSONArrayFromData(input)) {
        for (const QJsonValue& value : *lessons) {
            const auto lesson = PartnerLessonData::lessonFromJSON(value);
            // Values that are not objects, such as numbers or strings, may give no lesson.
            if (!lesson && value.isObject())
                fuzz::broken("an object that gave no lesson");
            if (!lesson)
                continue;
            for (const QUrl& url :
                 {lesson->iTunesURL, lesson->songURL, lesson->lessonURL, lesson->marksURL, lesson->imageURL})
                checkURL(url);
        }
    }
    return 0;
}

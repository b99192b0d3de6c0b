// A song's settings read back from an exported dictionary: the bytes as a JSON document (the settings export) or
// a property list (a backup), each dictionary in it applied to a new song record.
#include "FuzzStore.h"
#include "model/CVNConfigData.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/PropertyList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::initializeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    QVariant root;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(input, &error);
    if (error.error == QJsonParseError::NoError)
        root = json.isArray() ? QVariant(json.array().toVariantList()) : QVariant(json.object().toVariantMap());
    else if (const auto plist = platform::plist::read(input))
        root = *plist;
    const QVariantList dictionaries =
        root.metaType().id() == QMetaType::QVariantList ? root.toList() : QVariantList{root};
    const auto& context = fuzz::store().context;
    const auto config =
        std::dynamic_pointer_cast<CVNConfigData>(context->insertNewObject(QStringLiteral("CVNConfigData")));
    for (const QVariant& dictionary : dictionaries) {
        const auto song = CVNMediaItemLocalData::createInContext(context);
        if (config)
            song->setConfigData(config);
        song->updateWithDictionary(dictionary);
        song->updateWithDictionary(dictionary); // again: what it found is not doubled
        (void)song->asDictionary();
    }
    fuzz::finishInput();
    return 0;
}

// The store opened from a damaged file: the bytes are the store file. Every record of every entity is fetched
// and every attribute and relationship read; nothing may crash, whatever the pages hold.
#include "FuzzStore.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectModel.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::initializeApplication(argc, argv);
    return 0;
}

// The template's directory outlives the single call, so what one input leaves beside the store
// file would be there for the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vellora-fuzz-fetch-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("Tessalin.sqlite"));
    // The empty suffix is the store itself. The others are the names SQLite gives its side files;
    // a leftover journal could be replayed into the new bytes and hide what they hold.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    if (!fuzz::writeFile(path, data, size))
        return 0;
    // The model comes from the intact shared store, so the bytes under test decide the records but
    // not the entities asked for.
    const auto& model = fuzz::store().model;
    (void)platform::PersistentStoreCoordinator::metadataForPersistentStore(path);
    {
        // The inner scope ends the context and coordinator before the call returns, ahead of the
        // next input's removal of the files.
        const auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
        platform::StoreError error;
        if (coordinator->addPersistentStore(path, {}, &error)) {
            const auto context = platform::ManagedObjectContext::create();
            context->setPersistentStoreCoordinator(coordinator);
            for (const auto& entity : model->entities()) {
                const auto records = context->executeFetchRequest(platform::FetchRequest(entity->name()), &error);
                // One entity whose fetch fails does not end the run; the remaining entities are
                // still tried.
                if (!records)
                    continue;
                for (const auto& record : *records) {
                    for (const QString& key : entity->attributeNames())
                        (void)record->valueForKey(key);
                    for (const QString& key : entity->relationshipNames())
                        (void)record->valueForKey(key);
                }
            }
            // Work queued by the reads runs here, while the context and its records still exist.
            QCoreApplication::processEvents();
        }
    }
    return 0;
}

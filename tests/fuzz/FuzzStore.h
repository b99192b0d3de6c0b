#pragma once

// A store of the application's model in a scratch folder, for the targets that read records, with a main-queue
// context: each input's unsaved records are rolled back afterwards, and the store is made anew now and then, since
// what an input saved itself stays.
#include "FuzzSupport.h"
#include "model/CVNTessalineModel.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace fuzz {

struct Store {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vellora-fuzz-store-XXXXXX")};
    platform::ManagedObjectModelPtr model = CVNTessalineModel::createCurrentModel();
    platform::PersistentStoreCoordinatorPtr coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
    platform::ManagedObjectContextPtr context = platform::ManagedObjectContext::create();

    Store() {
        if (!coordinator->addPersistentStore(dir.filePath(QStringLiteral("Tessalin.sqlite")), {}))
            broken("the scratch store does not open");
        context->setPersistentStoreCoordinator(coordinator);
    }
};

// The process's Qt application (the main queue runs on it) and defaults in the scratch folder.
inline void initializeApplication(int* argc, char*** argv) {
    quietLogging();
    static QCoreApplication application(*argc, *argv);
    static QTemporaryDir defaults(QDir::tempPath() + QStringLiteral("/vellora-fuzz-defaults-XXXXXX"));
    platform::UserDefaults::standard().setFilePath(defaults.filePath(QStringLiteral("defaults.ini")));
}

inline std::unique_ptr<Store>& currentStore() {
    static std::unique_ptr<Store> instance;
    return instance;
}

inline Store& store() {
    auto& instance = currentStore();
    if (!instance)
        instance = std::make_unique<Store>();
    return *instance;
}

// Runs what the input queued on the main queue, then forgets its records.
inline void finishInput() {
    static int inputs = 0;
    QCoreApplication::processEvents();
    store().context->rollback();
    if (++inputs % 256 == 0)
        currentStore().reset();
}

} // namespace fuzz

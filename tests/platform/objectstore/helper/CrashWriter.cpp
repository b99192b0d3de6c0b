// Saves ever larger generations of items into the store named on the command line, printing
// "committed <generation>" after each save, until it is killed.
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/helper/CrashModel.h"

#include <cstdio>

using namespace platform;

int main(int argc, char** argv) {
    // The arguments are the store path and the number of items per save. The exit code is 2 when
    // one is lacking, 1 when the store cannot be opened or saved.
    if (argc < 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int batch = QByteArray(argv[2]).toInt();
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(crashModel());
    StoreError error;
    // In this mode SQLite keeps a rollback journal beside the database and deletes it to commit,
    // so a kill in mid-save leaves a journal for the next opening to roll back.
    const QVariantMap pragmas{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}};
    if (!coordinator->addPersistentStore(path, {{SQLitePragmasOption, pragmas}}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    auto context = ManagedObjectContext::create(ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    const QString payload(200, QLatin1Char('p'));
    for (qint64 generation = 1; generation <= 1000; ++generation) {
        // Items add up, as none are deleted: with a batch of 500 the store holds 10, then 510,
        // then 1010.
        const int count = generation == 1 ? 10 : batch;
        for (int i = 0; i < count; ++i) {
            auto item = context->insertNewObject(QStringLiteral("Item"));
            item->setValueForKey(generation, QStringLiteral("generation"));
            item->setValueForKey(payload, QStringLiteral("payload"));
        }
        if (!context->save(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description()));
            return 1;
        }
        std::printf("committed %lld\n", static_cast<long long>(generation));
        // Output to a pipe is buffered in blocks, so without the flush a kill would lose lines for
        // generations already saved.
        std::fflush(stdout);
    }
    return 0;
}

#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QHash>
#include <functional>
#include <memory>
#include <mutex>

// Posted on the thread of a failed save; object: the context; user info: "errorKey" (the StoreError) and
// "errorMessageKey" (the text of errorStringFromCoreDataError with "saveContextFailed").
inline const QString CVNCoreDataManagerContextSaveError = QStringLiteral("CVNCoreDataManagerContextSaveError");
inline const QString kCVNCoreDataManagerErrorKey = QStringLiteral("errorKey");
inline const QString kCVNCoreDataManagerErrorMessageKey = QStringLiteral("errorMessageKey");

// Supplies the store coordinator (the media store controller).
class CVNCoreDataManagerDataSource {
public:
    virtual ~CVNCoreDataManagerDataSource() = default;
    virtual platform::PersistentStoreCoordinatorPtr coreDataManagerPersistentStoreCoordinator() = 0;
};

// Owner of the one context of the store. The context is made on first use from the data source's coordinator,
// with the merge policy in which in-memory values win; failed saves become log lines and one notification.
// Ending the application after a failed save is the observer's business, not this class's.
class CVNCoreDataManager {
public:
    using Block = std::function<void()>;
    using NotificationBlock = std::function<void(const platform::Notification&)>;

    // Creates the shared manager once; later calls are ignored. Type 0 (confinement) is refused.
    static void createSharedCoreDataManagerWithDataSource(const std::shared_ptr<CVNCoreDataManagerDataSource>& dataSource,
                                                          uint64_t concurrencyType);
    static std::shared_ptr<CVNCoreDataManager> sharedCoreDataManager();
    // Tests only: forgets the shared manager so creation can be tried again.
    static void resetSharedCoreDataManagerForTesting();

    explicit CVNCoreDataManager(uint64_t concurrencyType); // initWithConcurrencyType
    ~CVNCoreDataManager();

    uint64_t concurrencyType() const { return m_concurrencyType; }
    std::shared_ptr<CVNCoreDataManagerDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::weak_ptr<CVNCoreDataManagerDataSource>& dataSource) { m_dataSource = dataSource; }

    // Null (with a log line) while the data source has no coordinator; the next call asks again. Not locked:
    // the first call comes from one thread (the store controller's start).
    platform::ManagedObjectContextPtr managedObjectContext();
    void saveContextSync();
    void saveContextAsync();
    // Reports a failed save of `context`.
    void managedObjectContext(const platform::ManagedObjectContextPtr& context, const platform::StoreError& saveError);

    // The text of an error's detailed errors (or of the error itself), logged part by part with `identifier`.
    static QString errorStringFromCoreDataError(const platform::StoreError& error, const QString& identifier);

    // The observer's block runs for the will-save / did-save notification of every context.
    void registerContextDidSaveObserver(const platform::Object* observer, NotificationBlock selector);
    void registerContextWillSaveObserver(const platform::Object* observer, NotificationBlock selector);
    void deregisterContextDidSaveObserver(const platform::Object* observer);
    void deregisterContextWillSaveObserver(const platform::Object* observer);

    // moc:performBlock: and moc:performBlockAndWait:
    static void mocPerformBlock(const platform::ManagedObjectContextPtr& context, Block block);
    static void mocPerformBlockAndWait(const platform::ManagedObjectContextPtr& context, const Block& block);

private:
    uint64_t m_concurrencyType;
    std::weak_ptr<CVNCoreDataManagerDataSource> m_dataSource;
    platform::ManagedObjectContextPtr m_moc;
    std::mutex m_observerLock;
    QHash<const platform::Object*, platform::NotificationCenter::TokenPtr> m_didSaveObservers;
    QHash<const platform::Object*, platform::NotificationCenter::TokenPtr> m_willSaveObservers;
};

/*
 * Holds one lazily made object context and the save observers around it. The shared instance is
 * created once under a global lock and handed out as a shared pointer. Context creation pulls the
 * coordinator from a weakly held data source, and the save calls go through that same getter, so
 * the first save may be what creates the context. Observer registrations are tokens in two hashes,
 * one for will-save and one for did-save, guarded by a mutex of their own.
 */
#include "utilities/CVNCoreDataManager.h"

#include "platform/foundation/Log.h"
#include "utilities/CVNPerformBlock.h"

namespace {
std::mutex g_sharedLock;
std::shared_ptr<CVNCoreDataManager> g_shared;
} // namespace

void CVNCoreDataManager::createSharedCoreDataManagerWithDataSource(
    const std::shared_ptr<CVNCoreDataManagerDataSource>& dataSource, uint64_t concurrencyType) {
    std::lock_guard lock(g_sharedLock);
    if (g_shared)
        return;
    if (concurrencyType == uint64_t(platform::ConcurrencyType::Confinement)) {
        CVNSystemLogWarning(QStringLiteral("Confinement conccurency type not supported!"));
        return;
    }
    // Published after its data source is set, so no caller of sharedCoreDataManager sees a
    // half-configured manager. The manager keeps only a weak pointer to the source: someone else
    // must keep it alive until the context exists.
    auto manager = std::make_shared<CVNCoreDataManager>(concurrencyType);
    manager->setDataSource(dataSource);
    g_shared = std::move(manager);
}

std::shared_ptr<CVNCoreDataManager> CVNCoreDataManager::sharedCoreDataManager() {
    std::lock_guard lock(g_sharedLock);
    return g_shared;
}

// Drops just the global reference; a manager still held elsewhere lives on with its context and
// observers.
void CVNCoreDataManager::resetSharedCoreDataManagerForTesting() {
    std::lock_guard lock(g_sharedLock);
    g_shared.reset();
}

CVNCoreDataManager::CVNCoreDataManager(uint64_t concurrencyType) : m_concurrencyType(concurrencyType) {}

// The blocks are held by the notification centre, so their tokens must be removed here or they
// would outlive the manager.
CVNCoreDataManager::~CVNCoreDataManager() {
    for (const auto& token : std::as_const(m_didSaveObservers))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    for (const auto& token : std::as_const(m_willSaveObservers))
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

platform::ManagedObjectContextPtr CVNCoreDataManager::managedObjectContext() {
    if (m_moc)
        return m_moc;
    // A data source that has been destroyed ends in the same way as one without a coordinator:
    // null, with nothing cached.
    auto source = m_dataSource.lock();
    platform::PersistentStoreCoordinatorPtr coordinator =
        source ? source->coreDataManagerPersistentStoreCoordinator() : nullptr;
    if (!coordinator) {
        CVNLogWarning(QStringLiteral("No store coordinator!"));
        return nullptr;
    }
    auto context = platform::ManagedObjectContext::create(platform::ConcurrencyType(m_concurrencyType));
    context->setPersistentStoreCoordinator(coordinator);
    context->setMergePolicy(platform::MergePolicy::MergeByPropertyObjectTrump);
    // Cached last, once coordinator and merge policy are set. From then on the data source is no
    // longer asked, so replacing it has no effect on the context.
    m_moc = context;
    return m_moc;
}

void CVNCoreDataManager::saveContextSync() {
    cvnSaveContextSync(managedObjectContext());
}
void CVNCoreDataManager::saveContextAsync() {
    cvnSaveContextAsync(managedObjectContext());
}

// Shares its name with the getter but reports a failure. The message is always in the user info,
// the error object only when it isn't null, so observers must allow for its absence.
void CVNCoreDataManager::managedObjectContext(const platform::ManagedObjectContextPtr& context,
                                              const platform::StoreError& saveError) {
    const QString message = errorStringFromCoreDataError(saveError, QStringLiteral("saveContextFailed"));
    CVNLogWarning(QStringLiteral("saveContextFailed:%1").arg(message));
    QVariantMap userInfo;
    if (!saveError.isNull())
        userInfo.insert(kCVNCoreDataManagerErrorKey, QVariant::fromValue(saveError));
    userInfo.insert(kCVNCoreDataManagerErrorMessageKey, message);
    platform::NotificationCenter::defaultCenter().post(CVNCoreDataManagerContextSaveError, context, userInfo);
}

// Without detailed errors, the error's own text is returned with no line break. Otherwise each
// part adds a line: texts a and b give "a\nb\n", logged under the identifier with -0 and -1
// appended.
QString CVNCoreDataManager::errorStringFromCoreDataError(const platform::StoreError& error, const QString& identifier) {
    const QList<platform::StoreError> detailed = error.detailedErrors();
    if (detailed.isEmpty()) {
        const QString message = platform::StoreError::describeUserInfo(error.userInfo());
        CVNLogWarning(QStringLiteral("%1: %2: %3").arg(identifier, message, error.description()));
        return message;
    }
    QString message;
    for (qsizetype n = 0; n < detailed.size(); ++n) {
        const QString text = platform::StoreError::describeUserInfo(detailed[n].userInfo());
        message += text + QLatin1Char('\n');
        CVNLogWarning(QStringLiteral("%1: %2: %3")
                   .arg(identifier + QLatin1Char('-') + QString::number(n), text, detailed[n].description()));
    }
    return message;
}

// The observer's address serves purely as a key and is never dereferenced. An observer must
// deregister before it dies, or its block keeps running and a new object at that address would
// take over the entry.
static void registerFor(std::mutex& lock,
                        QHash<const platform::Object*, platform::NotificationCenter::TokenPtr>& tokens,
                        const QString& name, const platform::Object* observer,
                        CVNCoreDataManager::NotificationBlock block) {
    if (!observer || !block)
        return;
    // The new block is live before the old one is removed, so a save on another thread in between
    // can reach both.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, std::move(block));
    std::lock_guard guard(lock);
    // One block per observer and kind of notification: registering again replaces the former
    // block.
    if (auto old = tokens.value(observer))
        platform::NotificationCenter::defaultCenter().removeObserver(old);
    tokens.insert(observer, token);
}

static void deregisterFrom(std::mutex& lock,
                           QHash<const platform::Object*, platform::NotificationCenter::TokenPtr>& tokens,
                           const platform::Object* observer) {
    // The token is taken out under the lock and removed after it is released, so the mutex isn't
    // held while the notification centre works.
    platform::NotificationCenter::TokenPtr token;
    {
        std::lock_guard guard(lock);
        token = tokens.take(observer);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void CVNCoreDataManager::registerContextDidSaveObserver(const platform::Object* observer, NotificationBlock selector) {
    registerFor(m_observerLock, m_didSaveObservers, platform::ManagedObjectContextDidSaveNotification, observer,
                std::move(selector));
}

void CVNCoreDataManager::registerContextWillSaveObserver(const platform::Object* observer, NotificationBlock selector) {
    registerFor(m_observerLock, m_willSaveObservers, platform::ManagedObjectContextWillSaveNotification, observer,
                std::move(selector));
}

void CVNCoreDataManager::deregisterContextDidSaveObserver(const platform::Object* observer) {
    deregisterFrom(m_observerLock, m_didSaveObservers, observer);
}

void CVNCoreDataManager::deregisterContextWillSaveObserver(const platform::Object* observer) {
    deregisterFrom(m_observerLock, m_willSaveObservers, observer);
}

void CVNCoreDataManager::mocPerformBlock(const platform::ManagedObjectContextPtr& context, Block block) {
    if (context)
        context->performBlock(std::move(block));
}

// With a null context the block doesn't run at all, so callers can't count on results it was meant
// to fill in.
void CVNCoreDataManager::mocPerformBlockAndWait(const platform::ManagedObjectContextPtr& context, const Block& block) {
    if (context)
        context->performBlockAndWait(block);
}

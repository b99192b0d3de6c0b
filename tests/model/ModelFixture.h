/*
 * Supplies the store, the fakes and the observer that the model tests share. ModelFixture opens a
 * fresh store file for a test, and reopen() saves and then rebuilds coordinator and context from
 * that file. The fakes stand in for the range source, the configuration provider and the time
 * formatter; the latter two are installed process-wide, so TearDown clears both hooks. KeyRecorder
 * notes change reports for tests about notifications.
 */
#pragma once

#include "model/CVNConfigData.h"
#include "model/CVNConfigDataProvider.h"
#include "model/CVNPlaybackParamsRangeProcotol.h"
#include "model/CVNTessalineModel.h"
#include "model/CVNTimeIntervalFormatting.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The ranges the playback controller supplies, fixed for tests; counts the questions it is asked.
class FakeRanges : public CVNPlaybackParamsRangeProcotol {
public:
    CVNRange tempo{-50, 100};
    // Mutable because the range functions are const yet have to count their calls.
    mutable int asked = 0;
    // The comma operator counts the question first and then yields the range.
    CVNRange tempoRange() const override { return ++asked, tempo; }
    CVNRange pitchRange() const override { return ++asked, CVNRange{-12, 12}; }
    CVNRange panRange() const override { return ++asked, CVNRange{-1, 1}; }
    CVNRange gainRange() const override { return ++asked, CVNRange{0.000015849, 15.848931925}; }
    CVNRange gainRangeDb() const override { return ++asked, CVNRange{-96, 24}; }
};

// The store controller's configuration record, as a test hands it out.
class FakeConfigDataProvider : public CVNConfigDataProvider {
public:
    std::shared_ptr<CVNConfigData> record;
    // Gives an empty pointer until the test fills in the record.
    std::shared_ptr<CVNConfigData> configData() override { return record; }
};

// A time formatter that shows which precision it was given.
class FakeTimeFormatter : public CVNTimeIntervalFormatting {
public:
    // Stays at -1 until a precision has been set, so a missing call shows up in the text.
    int digits = -1;
    void setPrecision(int d) override { digits = d; }
    QString stringForObjectValue(const QVariant& seconds) const override {
        // With 2.5 seconds and one digit the text is "2.5s/1".
        return QStringLiteral("%1s/%2").arg(seconds.toDouble(), 0, 'f', digits).arg(digits);
    }
};

// A store file of the current model in a temporary folder with a main-queue context; reopen() starts over
// from the file, so loaded records go through their repairs.
struct ModelFixture : ::testing::Test {
    // Members are built in order of declaration and destroyed in reverse. The folder must come
    // before the path derived from it, and it outlives the coordinator and context that use the
    // file.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Tessalin.sqlite"));
    platform::ManagedObjectModelPtr model = CVNTessalineModel::createCurrentModel();
    platform::PersistentStoreCoordinatorPtr coordinator;
    platform::ManagedObjectContextPtr context;

    void SetUp() override { open(); }
    void TearDown() override {
        vtest::runMainLoopFor(std::chrono::milliseconds(0)); // queued saves of deleted records
        // Both hooks are shared by the whole process and would otherwise reach into the next test.
        CVNConfigDataProvider::setSharedProvider({});
        CVNTimeIntervalFormatting::setFactory({});
    }

    void open() {
        coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
        platform::StoreError error;
        // ASSERT_NE returns from the function it stands in, which is why open() and save() have to
        // return void.
        ASSERT_NE(coordinator->addPersistentStore(path, {}, &error), nullptr) << error.description().toStdString();
        context = platform::ManagedObjectContext::create();
        context->setPersistentStoreCoordinator(coordinator);
        context->setRetainsRegisteredObjects(true);
    }
    void save() {
        platform::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }
    // Saving comes first because unsaved changes would vanish with the context. Records obtained
    // earlier belong to the old context, so tests have to look them up again afterwards.
    void reopen() {
        save();
        context.reset();
        coordinator.reset();
        open();
    }
    template <class T> std::shared_ptr<T> insert(const QString& entity) {
        // The cast gives null when the entity's class is not T. EXPECT is used because a function
        // with a return value cannot use ASSERT.
        auto record = std::dynamic_pointer_cast<T>(context->insertNewObject(entity));
        EXPECT_NE(record, nullptr) << entity.toStdString();
        return record;
    }
    // Expects exactly one record. With several the check fails and the first is returned; with
    // none, or after a failed fetch, the result is null.
    template <class T> std::shared_ptr<T> fetchOne(const QString& entity) {
        platform::FetchRequest request(entity);
        auto result = context->executeFetchRequest(request);
        EXPECT_TRUE(result && result->size() == 1) << entity.toStdString();
        return result && !result->isEmpty() ? std::dynamic_pointer_cast<T>(result->front()) : nullptr;
    }
    // The identifier crosses the restart as text, so nothing from the old context is needed to
    // find the record in the new one.
    template <class T> std::shared_ptr<T> refetch(const std::shared_ptr<T>& record) {
        const QString uri = record->objectID().uriRepresentation();
        reopen();
        return std::dynamic_pointer_cast<T>(
            context->existingObjectWithID(platform::ManagedObjectID::fromURIRepresentation(uri)));
    }
    // Going through text reduces the values to what JSON can hold, just as a real export would.
    static QVariantMap jsonRoundTrip(const QVariantMap& dictionary) {
        const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson();
        return QJsonDocument::fromJson(text).object().toVariantMap();
    }
    // A QVariant remembers the static type it was given, so the record is first turned into the
    // base pointer; otherwise value<ObjectPtr>() would not match.
    static platform::ObjectPtr asObject(const platform::ManagedObjectPtr& r) { return r; }
    static QVariant recordValue(const platform::ManagedObjectPtr& r) { return QVariant::fromValue(asObject(r)); }
};

// Collects the keys it is told about, in order (prior reports marked with a leading "will ").
class KeyRecorder : public platform::Object {
public:
    QStringList seen;
    void observeValueForKeyPath(const QString& keyPath, platform::Object*, const platform::KeyValueChange& c,
                                void*) override {
        seen.append(c.isPrior ? QStringLiteral("will ") + keyPath : keyPath);
    }
    void watch(platform::Object& object, const QStringList& keys) {
        // shared_from_this() needs an owning shared_ptr, so a recorder has to be made with
        // make_shared.
        for (const QString& key : keys)
            object.addObserver(std::static_pointer_cast<platform::Object>(shared_from_this()), key, 0, nullptr);
    }
    void unwatch(platform::Object& object, const QStringList& keys) {
        for (const QString& key : keys)
            object.removeObserver(this, key);
    }
};

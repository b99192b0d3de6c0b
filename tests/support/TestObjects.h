#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RecordContext.h"

#include <QVariantList>
#include <atomic>

namespace vtest {

// A small observable model for observation tests.
class Person : public platform::Object {
    VELLORA_OBJECT(Person)
public:
    QString name() const { return m_name; }
    void setName(const QString& v) { setValueNotifying(m_name, v, QStringLiteral("name")); }
    int age() const { return m_age; }
    void setAge(int v) { setValueNotifying(m_age, v, QStringLiteral("age")); }
    QString first() const { return m_first; }
    void setFirst(const QString& v) { setValueNotifying(m_first, v, QStringLiteral("first")); }
    QString last() const { return m_last; }
    void setLast(const QString& v) { setValueNotifying(m_last, v, QStringLiteral("last")); }
    // Put together on each call and never stored; with both parts empty it is a single space.
    QString fullName() const { return m_first + ' ' + m_last; }
    std::shared_ptr<Person> friendPerson() const { return m_friend; }
    void setFriendPerson(const std::shared_ptr<Person>& v) { setValueNotifying(m_friend, v, QStringLiteral("friend")); }
    // Manual key: notifies only when the value changes.
    double score() const { return m_score; }
    void setScore(double v) {
        // Setting 0 on a new Person sends nothing, while 1.5 sends one will/did pair. A NaN is
        // never equal to itself, so setting it notifies each time.
        if (v == m_score)
            return;
        willChangeValueForKey(QStringLiteral("score"));
        m_score = v;
        didChangeValueForKey(QStringLiteral("score"));
    }
    // Ordered to-many key.
    QVariantList items() const { return m_items; }
    // The will/did calls have to enclose the change and carry the same kind and index. `index`
    // runs from 0 to the size: 2 in a list of two appends.
    void insertItem(const QVariant& v, qsizetype index) {
        willChange(platform::KeyValueChangeKind::Insertion, {index}, QStringLiteral("items"));
        m_items.insert(index, v);
        didChange(platform::KeyValueChangeKind::Insertion, {index}, QStringLiteral("items"));
    }
    // `index` must name an existing item; after the change it refers to the item that moved up, if
    // there is one.
    void removeItem(qsizetype index) {
        willChange(platform::KeyValueChangeKind::Removal, {index}, QStringLiteral("items"));
        m_items.removeAt(index);
        didChange(platform::KeyValueChangeKind::Removal, {index}, QStringLiteral("items"));
    }
    // The size stays the same, so `index` must already exist; it cannot append.
    void replaceItem(qsizetype index, const QVariant& v) {
        willChange(platform::KeyValueChangeKind::Replacement, {index}, QStringLiteral("items"));
        m_items[index] = v;
        didChange(platform::KeyValueChangeKind::Replacement, {index}, QStringLiteral("items"));
    }

private:
    QString m_name;
    int m_age = 0;
    QString m_first;
    QString m_last;
    std::shared_ptr<Person> m_friend;
    double m_score = 0;
    QVariantList m_items;
};

// A record context on the main queue, as the store's context is.
class MainQueueContext : public platform::RecordContext {
public:
    void performBlock(std::function<void()> block) override { platform::DispatchQueue::main()->async(std::move(block)); }
    void performBlockAndWait(std::function<void()> block) override { platform::DispatchQueue::main()->sync(block); }
};

// Stands in for a store record: a Person that says it is a record of a context.
class FakeRecord : public Person {
    VELLORA_OBJECT(FakeRecord)
public:
    // Without an argument each record gets a context object of its own, though all of these run
    // their blocks on the one main queue.
    explicit FakeRecord(std::shared_ptr<platform::RecordContext> context = std::make_shared<MainQueueContext>())
        : m_context(std::move(context)) {}
    bool isRecord() const override { return true; }
    std::shared_ptr<platform::RecordContext> recordContext() const override { return m_context; }
    bool isRecordDeleted() const override { return deleted; }
    bool isRecordFault() const override { return fault; }
    // Just these two count as attributes, though Person has more keys.
    QStringList recordAttributeNames() const override { return {QStringLiteral("name"), QStringLiteral("age")}; }
    // Afterwards recordContext() is null while isRecord() still says true: a record that has
    // outlived its context.
    void dropContext() { m_context.reset(); }

    // Atomic, so a test can flip the flags while another thread asks.
    std::atomic<bool> deleted{false};
    std::atomic<bool> fault{false};

private:
    std::shared_ptr<platform::RecordContext> m_context;
};

// An observer that records what it was told.
class RecordingObserver : public platform::Object {
public:
    // `object` and `context` are plain pointers that keep nothing alive; once the observed object
    // is gone, they are good for comparing at most.
    struct Report {
        QString keyPath;
        platform::Object* object;
        platform::KeyValueChange change;
        void* context;
    };
    void observeValueForKeyPath(const QString& keyPath, platform::Object* object,
                                const platform::KeyValueChange& change, void* context) override {
        // Notices can arrive on a thread other than the test's, so both sides take the lock.
        std::lock_guard lock(mutex);
        reports.push_back({keyPath, object, change, context});
    }
    std::vector<Report> taken() {
        std::lock_guard lock(mutex);
        // Leaves the list empty, so a second call returns just what came in between.
        return std::exchange(reports, {});
    }
    std::mutex mutex;
    std::vector<Report> reports;
};

} // namespace vtest

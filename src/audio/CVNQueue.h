#pragma once

#include "audio/CVNAudioSegment.h"
#include "platform/foundation/Object.h"

#include <QList>
#include <atomic>
#include <functional>
#include <memory>

class CVNQueue;

// A node of a CVNQueue. It belongs to at most one queue (its parent).
class CVNQueueNode {
public:
    using Ptr = std::shared_ptr<CVNQueueNode>;

    CVNQueueNode() = default;
    explicit CVNQueueNode(platform::ObjectPtr obj) : m_obj(std::move(obj)) {}
    virtual ~CVNQueueNode() = default;
    CVNQueueNode(const CVNQueueNode&) = delete;
    CVNQueueNode& operator=(const CVNQueueNode&) = delete;

    // None when obj is none.
    static Ptr nodeForObject(const platform::ObjectPtr& obj);

    const platform::ObjectPtr& obj() const { return m_obj; }
    void setObj(platform::ObjectPtr obj) { m_obj = std::move(obj); }
    const Ptr& next() const { return m_next; }
    Ptr prev() const;
    std::shared_ptr<CVNQueue> parent() const;
    // The next node for a walk that takes no lock (render threads): set after the node is linked.
    CVNQueueNode* nextForWalk() const { return m_nextForWalk.load(std::memory_order_acquire); }

    size_t hash() const;
    bool isEqual(const CVNQueueNode& other) const;
    bool isEqualToObject(const platform::ObjectPtr& obj) const;
    QString description() const;

private:
    friend class CVNQueue;
    void setNext(Ptr next) {
        m_nextForWalk.store(next.get(), std::memory_order_release);
        m_next = std::move(next);
    }

    platform::ObjectPtr m_obj;
    Ptr m_next;
    // Plain pointers: a linked node is kept alive by the link before it (or the head), and its queue unlinks every
    // node before it goes. The processing thread moves every segment through several queues, and weak references
    // there cost atomic operations on counts the other threads share.
    CVNQueueNode* m_prev = nullptr;
    CVNQueue* m_parent = nullptr;
    std::atomic<CVNQueueNode*> m_nextForWalk{nullptr};
};

// A node whose object is a CVNAudioSegment.
class CVNAudioSegmentNode : public CVNQueueNode {
public:
    using Ptr = std::shared_ptr<CVNAudioSegmentNode>;
    using CVNQueueNode::CVNQueueNode;

    static Ptr node();
    static Ptr nodeForSegment(const CVNAudioSegment::Ptr& segment);

    CVNAudioSegment* segment() const { return static_cast<CVNAudioSegment*>(obj().get()); }
    void setSegment(const CVNAudioSegment::Ptr& segment) { setObj(segment); }
};

// A doubly linked queue of nodes. "count", "head" and "tail" are announced by the public operations when they
// run on the main thread, where observers live; on other threads (processing, notifications) and in the do…
// forms the list changes silently. The queue takes no lock: its owner serializes access.
class CVNQueue : public platform::Object {
    VELLORA_OBJECT(CVNQueue)
public:
    using Ptr = std::shared_ptr<CVNQueue>;
    using ObjectTest = std::function<bool(const platform::ObjectPtr& obj, bool* stop)>;

    static Ptr queue();
    static Ptr queueWithContentsOfArray(const QList<platform::ObjectPtr>& objects);
    CVNQueue() = default;
    ~CVNQueue() override;

    void setWithContentsOfArray(const QList<platform::ObjectPtr>& objects);
    void pushNode(const CVNQueueNode::Ptr& node);
    void push(const platform::ObjectPtr& obj);
    void pushAndClearQueue(CVNQueue& other);
    void pushCopyOfQueue(const CVNQueue& other);
    CVNQueueNode::Ptr popNode();
    platform::ObjectPtr pop();
    Ptr queueWithObjectsPassingTest(const ObjectTest& test, bool remove);
    Ptr queueWithObjectsPassingTest(const ObjectTest& test);
    void removeObjectsPassingTest(const ObjectTest& test);
    void removeAllObjects();

    platform::ObjectPtr head() const { return m_headNode ? m_headNode->obj() : nullptr; }
    platform::ObjectPtr tail() const { return m_tailNode ? m_tailNode->obj() : nullptr; }
    const CVNQueueNode::Ptr& headNode() const { return m_headNode; }
    const CVNQueueNode::Ptr& tailNode() const { return m_tailNode; }
    uint64_t count() const { return m_count; }
    QList<platform::ObjectPtr> array() const;
    QString description() const override;

    // Silent forms.
    bool doPushNode(const CVNQueueNode::Ptr& node);
    // Removes the given node (from any place) or, with none, the head; returns it.
    CVNQueueNode::Ptr doPopNode(const CVNQueueNode::Ptr& node = nullptr);
    void doRemoveAllObjects();

private:
    Ptr doQueueWithObjectsPassingTest(const ObjectTest& test, bool remove);
    void announceWill(const QString& key);
    void announceDid(const QString& key);
    void announceAll(bool did);
    // The owning pointer of a linked node: the link before it, or the head.
    const CVNQueueNode::Ptr& ownerOf(const CVNQueueNode* node) const {
        return node->m_prev ? node->m_prev->m_next : m_headNode;
    }

    CVNQueueNode::Ptr m_headNode;
    CVNQueueNode::Ptr m_tailNode;
    uint64_t m_count = 0;
    // For the lock-free walk of the render threads.
    std::atomic<CVNQueueNode*> m_headForWalk{nullptr};
    friend CVNQueueNode* cvnQueueHeadNode(const CVNQueue* queue);
    friend class CVNQueueNode;
};

// For render threads: no virtual calls, no reference counting.
inline CVNQueueNode* cvnQueueHeadNode(const CVNQueue* queue) {
    return queue ? queue->m_headForWalk.load(std::memory_order_acquire) : nullptr;
}

// Calls callback(node, &stop) from the head until it sets stop.
template <class Callback> void cvnQueueEnumerateNodes(const CVNQueue* queue, Callback&& callback) {
    bool stop = false;
    for (CVNQueueNode* n = cvnQueueHeadNode(queue); n && !stop; n = n->nextForWalk())
        callback(n, &stop);
}

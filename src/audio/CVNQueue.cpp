/*
 * Keeps objects in a doubly linked list whose nodes own the next node and point back with raw
 * pointers. The do-methods change the links and the count without telling anyone; the public
 * mutators wrap them in will/did announcements, which are sent only on the main thread. A node
 * belongs to at most one queue at a time, recorded in its parent pointer. Nothing here locks, so
 * callers that share a queue between threads must serialize its changes themselves.
 */
#include "audio/CVNQueue.h"

#include "platform/foundation/DispatchQueue.h"

#include <QStringList>
#include <functional>

namespace {
// Built at load time: a function-local static would be initialised, with an exit handler registered, by whichever
// thread first touches it, which may be a real-time one.
const QString g_countKey = QStringLiteral("count");
const QString g_headKey = QStringLiteral("head");
const QString g_tailKey = QStringLiteral("tail");
const QString& countKey() { return g_countKey; }
const QString& headKey() { return g_headKey; }
const QString& tailKey() { return g_tailKey; }

// The queue's observers live on the main thread. The processing and notifications threads move nodes between
// queues with the processing mutex held, and an announcement there would take the observation lock, allocate
// its change record and run observers on a real-time thread: they change the queues silently.
bool announcesHere() { return platform::isMainThread(); }
} // namespace

CVNQueueNode::Ptr CVNQueueNode::nodeForObject(const platform::ObjectPtr& obj) {
    if (!obj)
        return nullptr;
    return std::make_shared<CVNQueueNode>(obj);
}

CVNQueueNode::Ptr CVNQueueNode::prev() const {
    // The back link is a raw pointer, so the parent is asked for the shared pointer that owns that
    // node.
    return m_prev && m_parent ? m_parent->ownerOf(m_prev) : nullptr;
}

std::shared_ptr<CVNQueue> CVNQueueNode::parent() const {
    // Works only while the queue itself is held by a shared_ptr, as those from queue() are.
    return m_parent ? std::static_pointer_cast<CVNQueue>(m_parent->shared_from_this()) : nullptr;
}

size_t CVNQueueNode::hash() const {
    return m_obj ? std::hash<const void*>()(m_obj.get()) : std::hash<const void*>()(this);
}

// Compares the identity of the held objects, not their contents or their places in a queue.
bool CVNQueueNode::isEqual(const CVNQueueNode& other) const { return m_obj == other.m_obj; }

bool CVNQueueNode::isEqualToObject(const platform::ObjectPtr& obj) const { return m_obj == obj; }

QString CVNQueueNode::description() const {
    return QStringLiteral("<CVNQueueNode: %1>: parent: 0x%2, obj: %3")
        .arg(quintptr(this), 0, 16)
        .arg(quintptr(m_parent), 0, 16)
        .arg(m_obj ? m_obj->description() : QStringLiteral("(null)"));
}

CVNAudioSegmentNode::Ptr CVNAudioSegmentNode::node() { return nodeForSegment(CVNAudioSegment::segment()); }

CVNAudioSegmentNode::Ptr CVNAudioSegmentNode::nodeForSegment(const CVNAudioSegment::Ptr& segment) {
    return std::make_shared<CVNAudioSegmentNode>(segment);
}

// The keys count, head and tail are marked manual because the mutators announce their changes
// themselves.
const platform::ClassInfo& CVNQueue::staticClassInfo() {
    static const platform::ClassInfo info = platform::ClassInfoBuilder<CVNQueue>(QStringLiteral("CVNQueue"),
                                                                               Object::staticClassInfo())
                                                .computed(countKey(), [](const CVNQueue& q) { return QVariant::fromValue(q.count()); })
                                                .computed(headKey(), [](const CVNQueue& q) { return platform::toVariant(q.head()); })
                                                .computed(tailKey(), [](const CVNQueue& q) { return platform::toVariant(q.tail()); })
                                                .computed(QStringLiteral("array"),
                                                          [](const CVNQueue& q) {
                                                              QVariantList list;
                                                              for (const auto& o : q.array())
                                                                  list.append(platform::toVariant(o));
                                                              return QVariant(list);
                                                          })
                                                .manual(countKey())
                                                .manual(headKey())
                                                .manual(tailKey())
                                                .build();
    return info;
}

CVNQueue::Ptr CVNQueue::queue() { return std::make_shared<CVNQueue>(); }

CVNQueue::Ptr CVNQueue::queueWithContentsOfArray(const QList<platform::ObjectPtr>& objects) {
    auto q = queue();
    // Nobody can observe the new queue yet, so the nodes go in unannounced. A null object yields
    // no node and is skipped.
    for (const auto& o : objects)
        q->doPushNode(CVNQueueNode::nodeForObject(o));
    return q;
}

// Nodes may outlive the queue in other hands; unlinking them clears the raw parent and back
// pointers that would otherwise dangle.
CVNQueue::~CVNQueue() { doRemoveAllObjects(); }

void CVNQueue::announceWill(const QString& key) {
    if (announcesHere())
        willChangeValueForKey(key);
}

void CVNQueue::announceDid(const QString& key) {
    if (announcesHere())
        didChangeValueForKey(key);
}

void CVNQueue::announceAll(bool did) {
    if (!announcesHere())
        return;
    for (const QString* k : {&countKey(), &headKey(), &tailKey()})
        did ? didChangeValueForKey(*k) : willChangeValueForKey(*k);
}

bool CVNQueue::doPushNode(const CVNQueueNode::Ptr& node) {
    // A node that is still in a queue is refused, since linking it here would break the other
    // list.
    if (!node || node->m_parent)
        return false;
    node->m_parent = this;
    node->m_prev = m_tailNode.get();
    node->setNext(nullptr);
    if (m_tailNode)
        m_tailNode->setNext(node);
    else {
        m_headNode = node;
        // The release order makes the links written above visible to a thread that loads this
        // pointer with acquire.
        m_headForWalk.store(node.get(), std::memory_order_release);
    }
    m_tailNode = node;
    ++m_count;
    return true;
}

// Without an argument this takes the head. Removing B from A, B, C links A to C in both directions
// and keeps the tail; removing C makes B the tail.
CVNQueueNode::Ptr CVNQueue::doPopNode(const CVNQueueNode::Ptr& which) {
    CVNQueueNode::Ptr node = which ? which : m_headNode;
    if (!node) {
        m_count = 0;
        return nullptr;
    }
    // A node of another queue, or of none, is left as it is.
    if (node->m_parent != this)
        return nullptr;
    // Both neighbours are noted first, because the node's own link is moved away below.
    CVNQueueNode* const prev = node->m_prev;
    CVNQueueNode* const next = node->m_next.get();
    if (next)
        next->m_prev = prev;
    // The link before the node takes over the node's own link to the next (the node stays alive through `node`).
    if (prev)
        prev->setNext(std::move(node->m_next));
    else {
        m_headForWalk.store(next, std::memory_order_release);
        m_headNode = std::move(node->m_next);
    }
    if (!next)
        m_tailNode = prev ? ownerOf(prev) : nullptr;
    // With its links and parent cleared, the node can be pushed onto a queue again.
    node->setNext(nullptr);
    node->m_prev = nullptr;
    node->m_parent = nullptr;
    m_count = m_count > 0 ? m_count - 1 : 0;
    return node;
}

void CVNQueue::doRemoveAllObjects() {
    // Unlinked one by one: removed nodes are free again, and a long list is not torn down recursively.
    CVNQueueNode::Ptr node = std::move(m_headNode);
    m_headForWalk.store(nullptr, std::memory_order_release);
    m_tailNode.reset();
    m_count = 0;
    while (node) {
        // The next node is taken out before this one is let go, so releasing a node does not
        // release the rest of the chain with it.
        CVNQueueNode::Ptr next = std::move(node->m_next);
        node->setNext(nullptr);
        node->m_prev = nullptr;
        node->m_parent = nullptr;
        node = std::move(next);
    }
}

// Observers see one change of each key for the whole replacement, not one for each object. Null
// objects are dropped.
void CVNQueue::setWithContentsOfArray(const QList<platform::ObjectPtr>& objects) {
    announceAll(false);
    doRemoveAllObjects();
    for (const auto& o : objects)
        doPushNode(CVNQueueNode::nodeForObject(o));
    announceAll(true);
}

void CVNQueue::pushNode(const CVNQueueNode::Ptr& node) {
    // Off the main thread (the processing and notifications threads, for every segment) nothing is announced:
    // asked once, not for each key.
    if (!announcesHere()) {
        doPushNode(node);
        return;
    }
    // The same test as in doPushNode, made early so that a refused push announces nothing.
    if (!node || node->m_parent)
        return;
    // Noted before the push, because the head changes only when the queue was empty.
    const bool wasEmpty = !m_headNode;
    announceWill(countKey());
    announceWill(tailKey());
    if (wasEmpty)
        announceWill(headKey());
    doPushNode(node);
    if (wasEmpty)
        announceDid(headKey());
    announceDid(tailKey());
    announceDid(countKey());
}

void CVNQueue::push(const platform::ObjectPtr& obj) { pushNode(CVNQueueNode::nodeForObject(obj)); }

void CVNQueue::pushAndClearQueue(CVNQueue& other) {
    // Moving a queue onto itself would never finish: each popped node would be pushed back at the
    // tail.
    if (&other == this || !other.m_headNode)
        return;
    const bool wasEmpty = !m_headNode;
    announceWill(countKey());
    announceWill(tailKey());
    if (wasEmpty)
        announceWill(headKey());
    other.announceAll(false);
    // The nodes themselves move, in order, without new ones being made. Popping clears the parent,
    // which is what lets doPushNode accept the node.
    while (CVNQueueNode::Ptr node = other.doPopNode())
        doPushNode(node);
    other.m_count = 0;
    other.announceAll(true);
    if (wasEmpty)
        announceDid(headKey());
    announceDid(tailKey());
    announceDid(countKey());
}

void CVNQueue::pushCopyOfQueue(const CVNQueue& other) {
    // The snapshot comes first, so copying a queue onto itself ends: a, b becomes a, b, a, b. The
    // new nodes hold the same objects, and the other queue keeps its own.
    const QList<platform::ObjectPtr> objects = other.array();
    for (const auto& o : objects)
        push(o);
}

CVNQueueNode::Ptr CVNQueue::popNode() {
    if (!announcesHere())
        return doPopNode();
    if (!m_headNode) {
        m_count = 0;
        return nullptr;
    }
    // With a single node the head is also the tail, so removing it changes both keys.
    const bool last = m_headNode == m_tailNode;
    announceWill(countKey());
    announceWill(headKey());
    if (last)
        announceWill(tailKey());
    CVNQueueNode::Ptr node = doPopNode();
    if (last)
        announceDid(tailKey());
    announceDid(headKey());
    announceDid(countKey());
    return node;
}

platform::ObjectPtr CVNQueue::pop() {
    CVNQueueNode::Ptr node = popNode();
    // The node is released here and only its object is handed on; an empty queue gives null.
    return node ? node->obj() : nullptr;
}

// Passing nodes leave this queue in both modes; the remove flag decides only whether they are
// collected in a new queue or dropped, in which case null is returned.
CVNQueue::Ptr CVNQueue::doQueueWithObjectsPassingTest(const ObjectTest& test, bool remove) {
    Ptr out = remove ? nullptr : queue();
    bool stop = false;
    for (CVNQueueNode::Ptr node = m_headNode; node && !stop;) {
        // Taken before the removal, which clears the node's own link. A node whose test sets stop
        // is still handled: picking even numbers from 1 to 5 and stopping at 4 yields 2 and 4 and
        // leaves 1, 3 and 5.
        CVNQueueNode::Ptr next = node->m_next;
        if (test(node->obj(), &stop)) {
            doPopNode(node);
            if (out)
                out->doPushNode(node);
        }
        node = next;
    }
    return out;
}

CVNQueue::Ptr CVNQueue::queueWithObjectsPassingTest(const ObjectTest& test, bool remove) {
    // The test runs between the will and did announcements, which are sent even when nothing
    // passes.
    announceAll(false);
    Ptr out = doQueueWithObjectsPassingTest(test, remove);
    announceAll(true);
    return out;
}

CVNQueue::Ptr CVNQueue::queueWithObjectsPassingTest(const ObjectTest& test) {
    return queueWithObjectsPassingTest(test, false);
}

void CVNQueue::removeObjectsPassingTest(const ObjectTest& test) { queueWithObjectsPassingTest(test, true); }

void CVNQueue::removeAllObjects() {
    announceAll(false);
    doRemoveAllObjects();
    announceAll(true);
}

QList<platform::ObjectPtr> CVNQueue::array() const {
    QList<platform::ObjectPtr> out;
    // Walks raw pointers without holding the nodes, so the queue must not change meanwhile. The
    // returned list is a snapshot that later pushes and pops do not affect.
    for (CVNQueueNode* n = m_headNode.get(); n; n = n->m_next.get())
        out.append(n->obj());
    return out;
}

QString CVNQueue::description() const {
    QString s = QStringLiteral("%1: %2 objects:\n").arg(Object::description()).arg(m_count);
    for (CVNQueueNode* n = m_headNode.get(); n; n = n->m_next.get())
        s += QStringLiteral("    %1\n").arg(n->description());
    return s;
}

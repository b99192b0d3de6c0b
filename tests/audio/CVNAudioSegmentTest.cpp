/*
 * Checks the segments, queues and node pool that carry playback work, and the ring buffer's peek.
 * The first tests pin down how a segment is set up and copied and how a queue keeps its links and
 * announces changes. The pipeline tests then send pool nodes through PipelineStages, which plays
 * the part of the player's threads: produce, route, buffer, hear, reset. Nodes are reused, so a
 * pool that ends at its initial size has neither lost a node nor had to grow. The stages take no
 * lock themselves, so callers with several threads hold one mutex around them.
 */
#include "audio/CVNAudioSegmentPipeline.h"
#include "audio/TPCircularBufferPeekOne.h"
#include "platform/foundation/DispatchQueue.h"

#include "support/TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

static constexpr uint64_t kPipelinePoolSize = uint64_t(CVNAudioSegmentPipeline::kInitialPoolSize);

namespace {

// Counts change reports per key.
class KeyCounter : public platform::Object {
public:
    QHash<QString, int> counts;
    void observeValueForKeyPath(const QString& keyPath, platform::Object*, const platform::KeyValueChange& change,
                                void*) override {
        if (!change.isPrior)
            ++counts[keyPath];
    }
};

// The cast is unchecked, so the node must hold a CVNAudioSegment. The pointer is borrowed and
// stays good as long as the node keeps its object.
CVNAudioSegment* segmentOf(const CVNQueueNode::Ptr& node) {
    return static_cast<CVNAudioSegment*>(node->obj().get());
}

// The stages that move segments between the player's queues, each run with the processing mutex held.
struct PipelineStages {
    CVNAudioSegmentPipeline& p;
    int64_t filePosition = 0;
    // Position for the next buffered segment. It grows by 512 per segment and reset() leaves it
    // alone, so positions keep ascending through a run, which the early stop in hear() depends on.
    int64_t outputFrame = 0;

    // Producers (the fill's cutting, setters while playing): segments from the pool into the pipeline.
    void produce(int count) {
        // The four kinds rotate with i, so a count of 12 gives three of each. None of them is a
        // stop, which would close the pipeline to what follows.
        for (int i = 0; i < count; ++i) {
            auto node = CVNGetPlaybackSegmentNode(p);
            CVNAudioSegment* s = node->segment();
            switch (i % 4) {
            case 0:
                s->setupFileSegmentWithLength(2048, filePosition);
                filePosition += 2048;
                break;
            case 1:
                s->setupParamAtPlayback(2, 0.5);
                break;
            case 2:
                s->setupPlaybackDelay(0.25);
                break;
            default:
                s->setupOutputAction(uint64_t(i));
                break;
            }
            p.playbackSegmentsPushNode(node);
        }
    }
    // The fill: last time's file segments back to the pool; file segments to file-read with a copy for buffering.
    void route() {
        // Comes before new file nodes are queued, so those left by the previous call go back first
        // and can serve as the copies taken below.
        p.playbackSegmentsFreeList->pushAndClearQueue(*p.playbackFileReadSegments);
        while (CVNQueueNode::Ptr node = p.playbackSegmentsToProcess->popNode()) {
            // A node can be in one queue at a time, yet a file segment is needed in two. The
            // original goes to file-read and a second pool node takes its place in the buffering
            // order, so 12 segments with 3 file ones use 15 nodes.
            if (segmentOf(node)->type() == CVNAudioSegmentTypeFile) {
                auto copy = CVNGetPlaybackSegmentNode(p);
                copy->segment()->setupAsCopyOfSegment(*segmentOf(node));
                p.playbackBufferingSegments->pushNode(copy);
                p.playbackFileReadSegments->pushNode(node);
            } else {
                p.playbackBufferingSegments->pushNode(node);
            }
        }
    }
    // The processing thread buffers: stamps the output position, AUParam segments to the callback queue.
    void buffer() {
        while (CVNQueueNode::Ptr node = p.playbackBufferingSegments->popNode()) {
            segmentOf(node)->setOutputPosition(outputFrame);
            outputFrame += 512;
            if (segmentOf(node)->type() == CVNAudioSegmentTypeAUParam)
                p.playbackCallbackSegments->pushNode(node);
            else
                p.playbackOutputSegments->pushNode(node);
        }
    }
    // The render callback marks what it applied; the notifications thread returns what was heard.
    static void hear(CVNAudioSegmentPipeline& p, int64_t heardFrame) {
        // Stopping at the first segment beyond heardFrame is enough because positions ascend along
        // the queue. With positions 0, 512 and 1024 and heardFrame 512, the first two are marked.
        // The nodes stay linked during the walk and are popped afterwards.
        cvnQueueEnumerateNodes(p.playbackCallbackSegments.get(), [&](CVNQueueNode* node, bool* stop) {
            auto* s = static_cast<CVNAudioSegment*>(node->obj().get());
            if (s->outputPosition() > heardFrame)
                *stop = true;
            else
                s->setProcessed(true);
        });
        // The head is tested first because it is null once the queue is empty. This loop goes by
        // the processed mark set just above, the next one by position alone.
        while (p.playbackCallbackSegments->headNode() && segmentOf(p.playbackCallbackSegments->headNode())->processed())
            CVNPutPlaybackSegmentNode(p, p.playbackCallbackSegments->popNode());
        while (p.playbackOutputSegments->headNode() &&
               segmentOf(p.playbackOutputSegments->headNode())->outputPosition() <= heardFrame)
            CVNPutPlaybackSegmentNode(p, p.playbackOutputSegments->popNode());
    }
    // A reset: everything back to the pool.
    void reset() {
        p.playbackSegmentsFreeList->pushAndClearQueue(*p.playbackFileReadSegments);
        p.returnPipelineToPool();
    }
};

QList<CVNQueue::Ptr> queuesOf(const CVNAudioSegmentPipeline& p) {
    return {p.playbackSegmentsFreeList,   p.playbackSegmentsToProcess, p.playbackFileReadSegments,
            p.playbackProcessingSegments, p.playbackBufferingSegments, p.playbackCallbackSegments,
            p.playbackOutputSegments};
}

const QStringList kQueueKeys = {QStringLiteral("count"), QStringLiteral("head"), QStringLiteral("tail")};

} // namespace

// One segment is set up again and again, as happens to a pool node, to show which fields a set-up
// clears and which it leaves.
TEST(CVNAudioSegment, SetUpsCopiesAndDescription) {
    auto s = CVNAudioSegment::segment();
    EXPECT_EQ(s->type(), 0);
    EXPECT_EQ(s->filePosition(), -1);
    EXPECT_EQ(s->param(), 13);
    s->setupOutputAction(42);
    s->setProcessed(true);
    s->setupCVNAudioSegmentWithType(3);
    EXPECT_EQ(s->action(), 42u); // the action number survives a set-up
    EXPECT_FALSE(s->processed());
    s->setupSeekToPosition(500, 100, true);
    EXPECT_EQ(s->type(), CVNAudioSegmentTypeSeek);
    EXPECT_EQ(s->filePosition(), 500);
    EXPECT_EQ(s->length(), 100);
    EXPECT_EQ(s->value(), 1.0);
    s->setOutputPosition(77);
    s->setProcessed(true);
    s->setOutputProcessed(true);
    // Both marks are set on the source to show the difference: outputProcessed is carried over to
    // the copy, while processed starts out false.
    CVNAudioSegment copy;
    copy.setupAsCopyOfSegment(*s);
    EXPECT_EQ(copy.outputPosition(), 77);
    EXPECT_TRUE(copy.outputProcessed());
    EXPECT_FALSE(copy.processed());
    EXPECT_EQ(s->description(),
              QStringLiteral(
                  "type: Seek, filePos: 500, processPos: -1, outputPos: 77, length: 100, value: 1.000000, param: 13"));
    EXPECT_EQ(CVNAudioSegment::stringForType(10), QStringLiteral("OutputAction"));
    EXPECT_EQ(CVNAudioSegment::stringForType(11), QStringLiteral("Undefined"));
    s->setupIPodTimeRate(1.5);
    EXPECT_EQ(s->type(), CVNAudioSegmentTypeAUParam);
    EXPECT_EQ(s->param(), 0);
}

// Takes one queue through pushing, merging, filtering and popping. A new step has to fit what the
// earlier ones leave: a, b, then a, b, c, then a, c, then c, then nothing.
TEST(CVNQueue, PushPopAndMovesKeepTheLinksAndAnnounce) {
    auto q = CVNQueue::queue();
    auto other = CVNQueue::queue();
    auto observer = std::make_shared<KeyCounter>();
    for (const char* k : {"count", "head", "tail"})
        q->addObserver(observer, QString::fromLatin1(k), platform::KeyValueObservingOptionNew, nullptr);

    auto a = CVNAudioSegment::segment(), b = CVNAudioSegment::segment(), c = CVNAudioSegment::segment();
    q->push(a);
    q->push(b);
    EXPECT_EQ(observer->counts.value(QStringLiteral("head")), 1); // only when the queue was empty
    EXPECT_EQ(observer->counts.value(QStringLiteral("count")), 2);
    EXPECT_EQ(q->head(), a);
    EXPECT_EQ(q->tail(), b);

    // A node in another queue is left where it is.
    other->push(c);
    q->pushNode(other->headNode());
    EXPECT_EQ(q->count(), 2u);
    EXPECT_EQ(other->count(), 1u);

    observer->counts.clear();
    auto empty = CVNQueue::queue();
    q->pushAndClearQueue(*empty);
    EXPECT_TRUE(observer->counts.isEmpty());

    q->pushAndClearQueue(*other);
    EXPECT_EQ(q->array(), (QList<platform::ObjectPtr>{a, b, c}));
    EXPECT_EQ(other->count(), 0u);
    EXPECT_EQ(q->tailNode()->parent(), q);
    EXPECT_EQ(q->tailNode()->prev()->obj(), b);

    // Matching objects leave the source and come back in a new queue. From a, b, c the test for b
    // gives a queue of b and leaves a, c, which must now be linked directly.
    auto odd = q->queueWithObjectsPassingTest([&](const platform::ObjectPtr& o, bool*) { return o == b; });
    EXPECT_EQ(odd->array(), (QList<platform::ObjectPtr>{b}));
    EXPECT_EQ(q->array(), (QList<platform::ObjectPtr>{a, c}));
    EXPECT_EQ(q->headNode()->next(), q->tailNode());
    // Setting stop ends the walk after the current object, whose answer still counts: a is
    // removed, while c is not tested and stays.
    q->removeObjectsPassingTest([&](const platform::ObjectPtr&, bool* stop) {
        *stop = true;
        return true;
    });
    EXPECT_EQ(q->array(), (QList<platform::ObjectPtr>{c}));

    // Takes the last object, so the next pop finds the queue empty and answers null. The local
    // pointer keeps the popped node alive, and its cleared parent is what lets another queue
    // accept it.
    auto node = q->popNode();
    EXPECT_EQ(node->obj(), c);
    EXPECT_EQ(node->parent(), nullptr);
    EXPECT_EQ(q->popNode(), nullptr);
    EXPECT_EQ(q->count(), 0u);
    EXPECT_EQ(q->head(), nullptr);
    // Once free, the node can join another queue.
    other->pushNode(node);
    EXPECT_EQ(other->count(), 1u);
    // The test still holds this node, so emptying the queue must clear its parent too; with a
    // parent left behind, other queues would refuse it.
    other->removeAllObjects();
    EXPECT_EQ(node->parent(), nullptr);

    for (const char* k : {"count", "head", "tail"})
        q->removeObserver(observer.get(), QString::fromLatin1(k));
}

// Taking a node out of any place leaves both directions of the list whole: each node's previous one, the tail,
// and the walk the render threads take.
TEST(CVNQueue, TakingANodeFromAnyPlaceKeepsBothDirectionsLinked) {
    struct Case {
        int taken;
        QList<int> left;
    };
    const Case cases[] = {{0, {1, 2, 3}}, {1, {0, 2, 3}}, {2, {0, 1, 3}}, {3, {0, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        auto q = CVNQueue::queue();
        QList<platform::ObjectPtr> objects;
        QList<CVNQueueNode::Ptr> nodes;
        for (int k = 0; k < 4; ++k) {
            objects.append(CVNAudioSegment::segment());
            nodes.append(CVNQueueNode::nodeForObject(objects.last()));
            ASSERT_TRUE(q->doPushNode(nodes.last()));
        }
        // Taking a node from the middle has to mend two links, one in each direction. For index 1,
        // node 0 must lead on to node 2 and node 2 back to node 0.
        const CVNQueueNode::Ptr out = q->doPopNode(nodes[c.taken]);
        ASSERT_EQ(out, nodes[c.taken]);
        EXPECT_EQ(out->parent(), nullptr);
        EXPECT_EQ(out->next(), nullptr);
        EXPECT_EQ(out->prev(), nullptr);
        EXPECT_EQ(q->count(), 3u);
        QList<platform::ObjectPtr> forward, backward, walked;
        for (CVNQueueNode::Ptr n = q->headNode(); n; n = n->next())
            forward.append(n->obj());
        for (CVNQueueNode::Ptr n = q->tailNode(); n; n = n->prev())
            backward.prepend(n->obj());
        cvnQueueEnumerateNodes(q.get(), [&](CVNQueueNode* n, bool*) { walked.append(n->obj()); });
        QList<platform::ObjectPtr> expected;
        for (const int k : c.left)
            expected.append(objects[k]);
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(backward, expected);
        EXPECT_EQ(walked, expected);
        // A node of another queue is refused, and the taken one can be put back at the end.
        auto other = CVNQueue::queue();
        EXPECT_EQ(other->doPopNode(q->headNode()), nullptr);
        // Possible because doPopNode() cleared the node's parent and links. After taking index 1
        // the order becomes 0, 2, 3, 1, so the node before it is the last of expected.
        EXPECT_TRUE(q->doPushNode(out));
        EXPECT_EQ(q->tailNode(), out);
        EXPECT_EQ(out->prev()->obj(), expected.last());
        EXPECT_EQ(out->parent(), q);
    }
}

TEST(CVNAudioSegmentPipeline, StopClosesTheGateAndThePoolGrowsOnDemand) {
    CVNAudioSegmentPipeline p;
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize);
    auto stop = CVNGetPlaybackSegmentNode(p);
    stop->segment()->setupPause();
    p.playbackSegmentsPushNode(stop);
    auto delay = CVNGetPlaybackSegmentNode(p);
    delay->segment()->setupPlaybackDelay(1.5);
    // The pause ahead of it is a segment of type Stop and has closed the pipeline, so this push
    // queues nothing and the delay's node goes back to the pool. That is why the pool is short by
    // one, not two.
    p.playbackSegmentsPushNode(delay);
    EXPECT_TRUE(p.playbackProcessContainsStop());
    EXPECT_EQ(p.playbackSegmentsToProcess->count(), 1u);
    EXPECT_EQ(segmentOf(p.playbackSegmentsToProcess->headNode())->type(), CVNAudioSegmentTypeStop);
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize - 1);

    p.returnPipelineToPool();
    EXPECT_FALSE(p.playbackProcessContainsStop());
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize);

    std::vector<CVNAudioSegmentNode::Ptr> taken;
    // Asks for one more than the pool holds, so the last request finds it empty and gets an
    // additional node. That node is kept when returned, which leaves the pool one larger than it
    // began.
    for (uint64_t i = 0; i < kPipelinePoolSize + 1; ++i)
        taken.push_back(CVNGetPlaybackSegmentNode(p));
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), 0u);
    for (auto& n : taken)
        CVNPutPlaybackSegmentNode(p, n);
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize + 1);
}

TEST(CVNAudioSegmentPipeline, TheConsumingSideAllocatesNothing) {
    CVNAudioSegmentPipeline p;
    for (int i = 0; i < 50; ++i) {
        auto n = CVNGetPlaybackSegmentNode(p);
        n->segment()->setupParamAtPlayback(i % 2 ? 2 : 3, 0.5);
        n->segment()->setOutputPosition(i * 512);
        p.playbackCallbackSegments->pushNode(n);
    }
    vtest::AllocationCounter counter;
    // The render callback: walk from the head without messages, mark what the output frame has reached.
    int marked = 0;
    cvnQueueEnumerateNodes(p.playbackCallbackSegments.get(), [&](CVNQueueNode* node, bool* stop) {
        auto* s = static_cast<CVNAudioSegment*>(node->obj().get());
        // The limit itself is included, so the segments at 0 to 20 × 512 are marked, 21 in all,
        // and the one at 21 × 512 ends the walk.
        if (s->outputPosition() > 20 * 512) {
            *stop = true;
            return;
        }
        s->setProcessed(true);
        ++marked;
    });
    // The notifications thread: processed segments go back to the pool.
    while (p.playbackCallbackSegments->headNode() && segmentOf(p.playbackCallbackSegments->headNode())->processed())
        CVNPutPlaybackSegmentNode(p, p.playbackCallbackSegments->popNode());
    // Brings back the 29 segments that were not marked, still within the counted stretch.
    p.returnPipelineToPool();
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(marked, 21);
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize);
}

// The processing and notifications threads move segments between the queues; the processing mutex is the one
// lock they take. Observed on the main thread or not, the queues add no lock and no allocation of their own.
TEST(CVNAudioSegmentPipeline, MovingSegmentsOnARealTimeThreadNeitherAllocatesNorLocks) {
    for (const bool observed : {false, true}) {
        CVNAudioSegmentPipeline p;
        std::mutex processing;
        auto observer = std::make_shared<KeyCounter>();
        if (observed)
            for (const auto& q : queuesOf(p))
                for (const QString& key : kQueueKeys)
                    q->addObserver(observer, key,
                                   platform::KeyValueObservingOptionNew | platform::KeyValueObservingOptionOld,
                                   nullptr);
        // The test's own mutex is left out of the counts, so a lock that does get counted comes
        // from the code under test. It is put back after the thread has ended and before the mutex
        // is destroyed.
        vtest::excludeMutexFromRealTimeCounts(processing.native_handle());
        vtest::RealTimeCounts counts;
        std::thread thread([&] {
            PipelineStages stages{p};
            vtest::beginRealTimeCheck();
            for (int cycle = 0; cycle < 50; ++cycle) {
                std::lock_guard lock(processing);
                stages.produce(12);
                stages.route();
                stages.buffer();
                // The segment at outputFrame - 2048 counts as heard, so the three at 1536, 1024
                // and 512 frames before outputFrame stay queued into the next cycle.
                PipelineStages::hear(p, stages.outputFrame - 2048); // the last few are still to be heard
                // True for cycles 9, 19, 29, 39 and 49. The last cycle is among them, so the
                // thread leaves with its nodes back in the pool, as the count after the join
                // expects.
                if (cycle % 10 == 9)
                    stages.reset();
            }
            counts = vtest::endRealTimeCheck();
        });
        thread.join();
        vtest::includeMutexInRealTimeCounts(processing.native_handle());
        EXPECT_EQ(counts.allocations, 0u) << "observed " << observed;
        EXPECT_EQ(counts.frees, 0u) << "observed " << observed;
        EXPECT_EQ(counts.mutexLocks, 0u) << "observed " << observed;
        // This holds in the observed round as well: moves made away from the main thread are not
        // announced.
        EXPECT_TRUE(observer->counts.isEmpty());
        EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize);

        // On the main thread the same moves are announced.
        PipelineStages stages{p};
        stages.produce(4);
        stages.reset();
        if (observed) {
            // Four pops from the pool, four pushes to be processed, one move back that both queues announce.
            EXPECT_EQ(observer->counts.value(QStringLiteral("count")), 4 + 4 + 2);
            for (const auto& q : queuesOf(p))
                for (const QString& key : kQueueKeys)
                    q->removeObserver(observer.get(), key);
        }
        EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize);
    }
}

// As in the player: the processing and notifications threads move segments while the main thread produces
// them and observes the pool, all under the processing mutex.
TEST(CVNAudioSegmentPipelineConcurrency, TwoThreadsMoveSegmentsWhileTheMainThreadObserves) {
    CVNAudioSegmentPipeline p;
    std::mutex processing;
    vtest::excludeMutexFromRealTimeCounts(processing.native_handle());
    class ThreadRecorder : public platform::Object {
    public:
        // Atomic because a report on a worker thread is just what this test looks for, and it
        // could coincide with one on the main thread.
        std::atomic<int> reports{0};
        std::atomic<int> offMain{0};
        void observeValueForKeyPath(const QString&, platform::Object*, const platform::KeyValueChange& change,
                                    void*) override {
            ++reports;
            if (!platform::isMainThread() || !change.newValue.isValid())
                ++offMain;
        }
    };
    auto observer = std::make_shared<ThreadRecorder>();
    p.playbackSegmentsFreeList->addObserver(observer, QStringLiteral("count"), platform::KeyValueObservingOptionNew,
                                            nullptr);
    p.playbackOutputSegments->addObserver(observer, QStringLiteral("tail"), platform::KeyValueObservingOptionNew,
                                          nullptr);

    std::atomic<bool> stop{false};
    // Hands the processing thread's position to the notifications thread. It is stored after
    // buffering, so a reader may see an older value but not one ahead of what has been stamped.
    std::atomic<int64_t> bufferedFrame{0};
    vtest::RealTimeCounts processingCounts, notificationsCounts;
    std::thread processingThread([&] {
        PipelineStages stages{p};
        vtest::beginRealTimeCheck();
        while (!stop.load()) {
            {
                std::lock_guard lock(processing);
                stages.route();
                stages.buffer();
            }
            bufferedFrame.store(stages.outputFrame);
            std::this_thread::yield();
        }
        processingCounts = vtest::endRealTimeCheck();
    });
    std::thread notificationsThread([&] {
        vtest::beginRealTimeCheck();
        while (!stop.load()) {
            {
                std::lock_guard lock(processing);
                PipelineStages::hear(p, bufferedFrame.load() - 1024);
            }
            std::this_thread::yield();
        }
        notificationsCounts = vtest::endRealTimeCheck();
    });

    PipelineStages producer{p};
    for (int i = 0; i < 400; ++i) {
        {
            // With 8 segments waiting, producing needs more than 24 free nodes; the 4 it takes
            // leave at least 21, enough for the 12 copies that could be needed at most. When the
            // pool is lower, this turn is skipped.
            std::lock_guard lock(processing);
            // A file segment takes a second node for its copy when it is routed: leave the pool enough for the
            // copies of everything still to be routed, so that it never grows.
            if (p.playbackSegmentsFreeList->count() > p.playbackSegmentsToProcess->count() + 16)
                producer.produce(4);
        }
        // Main-thread observers may also remove and add themselves while the others work.
        if (i % 50 == 0) {
            p.playbackOutputSegments->removeObserver(observer.get(), QStringLiteral("tail"));
            p.playbackOutputSegments->addObserver(observer, QStringLiteral("tail"),
                                                  platform::KeyValueObservingOptionNew, nullptr);
        }
        std::this_thread::yield();
    }
    stop = true;
    processingThread.join();
    notificationsThread.join();
    vtest::includeMutexInRealTimeCounts(processing.native_handle());

    EXPECT_EQ(processingCounts.allocations + processingCounts.frees + processingCounts.mutexLocks, 0u);
    EXPECT_EQ(notificationsCounts.allocations + notificationsCounts.frees + notificationsCounts.mutexLocks, 0u);
    EXPECT_GT(observer->reports.load(), 0);
    EXPECT_EQ(observer->offMain.load(), 0);
    // The workers have ended, so no mutex is needed here. What was still queued goes back, and the
    // pool's initial size shows that it did not grow.
    PipelineStages{p}.reset();
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), kPipelinePoolSize);
    p.playbackSegmentsFreeList->removeObserver(observer.get(), QStringLiteral("count"));
    p.playbackOutputSegments->removeObserver(observer.get(), QStringLiteral("tail"));
}

TEST(TPCircularBufferPeekOne, ReportsFramesLeftAndProduced) {
    platform::CircularAudioBuffer ring;
    ASSERT_TRUE(ring.init(131072));
    platform::AudioStreamBasicDescription fmt;
    fmt.mBytesPerFrame = 4;
    platform::AudioTimeStamp ts;
    ts.mSampleTime = 4096;
    // Two buffers of 2048 bytes, which at 4 bytes per frame is 512 frames in each, with the first
    // frame stamped as sample 4096.
    ring.prepareEmptyAudioBufferList(2, 512 * 4, &ts);
    ring.produceAudioBufferList();
    ring.consumeNextBufferListPartial(200, fmt);
    uint32_t produced = 0;
    platform::AudioTimeStamp seen;
    // The result is what remains after the 200 consumed frames, 512 - 200 = 312, while produced
    // keeps the original 512. The time moves with the read point: 4096 + 200 = 4296.
    EXPECT_EQ(TPCircularBufferPeekOne(&ring, &seen, &produced, &fmt), 312u);
    EXPECT_EQ(produced, 512u);
    EXPECT_EQ(seen.mSampleTime, 4296.0);
}

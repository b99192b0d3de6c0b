#include "audio/CVNAudioSegmentPipeline.h"
#include "audio/TPCircularBufferPeekOne.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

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

CVNAudioSegment* segmentOf(const CVNQueueNode::Ptr& node) { return static_cast<CVNAudioSegment*>(node->obj().get()); }

} // namespace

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
    CVNAudioSegment copy;
    copy.setupAsCopyOfSegment(*s);
    EXPECT_EQ(copy.outputPosition(), 77);
    EXPECT_TRUE(copy.outputProcessed());
    EXPECT_FALSE(copy.processed());
    EXPECT_EQ(s->description(),
              QStringLiteral("type: Seek, filePos: 500, processPos: -1, outputPos: 77, length: 100, value: 1.000000, param: 13"));
    EXPECT_EQ(CVNAudioSegment::stringForType(10), QStringLiteral("OutputAction"));
    EXPECT_EQ(CVNAudioSegment::stringForType(11), QStringLiteral("Undefined"));
    s->setupIPodTimeRate(1.5);
    EXPECT_EQ(s->type(), CVNAudioSegmentTypeAUParam);
    EXPECT_EQ(s->param(), 0);
}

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

    auto odd = q->queueWithObjectsPassingTest([&](const platform::ObjectPtr& o, bool*) { return o == b; });
    EXPECT_EQ(odd->array(), (QList<platform::ObjectPtr>{b}));
    EXPECT_EQ(q->array(), (QList<platform::ObjectPtr>{a, c}));
    EXPECT_EQ(q->headNode()->next(), q->tailNode());
    q->removeObjectsPassingTest([&](const platform::ObjectPtr&, bool* stop) {
        *stop = true;
        return true;
    });
    EXPECT_EQ(q->array(), (QList<platform::ObjectPtr>{c}));

    auto node = q->popNode();
    EXPECT_EQ(node->obj(), c);
    EXPECT_EQ(node->parent(), nullptr);
    EXPECT_EQ(q->popNode(), nullptr);
    EXPECT_EQ(q->count(), 0u);
    EXPECT_EQ(q->head(), nullptr);
    // Once free, the node can join another queue.
    other->pushNode(node);
    EXPECT_EQ(other->count(), 1u);
    other->removeAllObjects();
    EXPECT_EQ(node->parent(), nullptr);

    for (const char* k : {"count", "head", "tail"})
        q->removeObserver(observer.get(), QString::fromLatin1(k));
}

TEST(CVNAudioSegmentPipeline, StopClosesTheGateAndThePoolGrowsOnDemand) {
    CVNAudioSegmentPipeline p;
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), 100u);
    auto stop = CVNGetPlaybackSegmentNode(p);
    stop->segment()->setupPause();
    p.playbackSegmentsPushNode(stop);
    auto delay = CVNGetPlaybackSegmentNode(p);
    delay->segment()->setupPlaybackDelay(1.5);
    p.playbackSegmentsPushNode(delay);
    EXPECT_TRUE(p.playbackProcessContainsStop());
    EXPECT_EQ(p.playbackSegmentsToProcess->count(), 1u);
    EXPECT_EQ(segmentOf(p.playbackSegmentsToProcess->headNode())->type(), CVNAudioSegmentTypeStop);
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), 99u);

    p.returnPipelineToPool();
    EXPECT_FALSE(p.playbackProcessContainsStop());
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), 100u);

    std::vector<CVNAudioSegmentNode::Ptr> taken;
    for (int i = 0; i < 101; ++i)
        taken.push_back(CVNGetPlaybackSegmentNode(p));
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), 0u);
    for (auto& n : taken)
        CVNPutPlaybackSegmentNode(p, n);
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), 101u);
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
        if (s->outputPosition() > 20 * 512) {
            *stop = true;
            return;
        }
        s->setProcessed(true);
        ++marked;
    });
    // The notifications thread: processed segments go back to the pool.
    while (p.playbackCallbackSegments->headNode() &&
           segmentOf(p.playbackCallbackSegments->headNode())->processed())
        CVNPutPlaybackSegmentNode(p, p.playbackCallbackSegments->popNode());
    p.returnPipelineToPool();
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(marked, 21);
    EXPECT_EQ(p.playbackSegmentsFreeList->count(), 100u);
}

TEST(TPCircularBufferPeekOne, ReportsFramesLeftAndProduced) {
    platform::CircularAudioBuffer ring;
    ASSERT_TRUE(ring.init(131072));
    platform::AudioStreamBasicDescription fmt;
    fmt.mBytesPerFrame = 4;
    platform::AudioTimeStamp ts;
    ts.mSampleTime = 4096;
    ring.prepareEmptyAudioBufferList(2, 512 * 4, &ts);
    ring.produceAudioBufferList();
    ring.consumeNextBufferListPartial(200, fmt);
    uint32_t produced = 0;
    platform::AudioTimeStamp seen;
    EXPECT_EQ(TPCircularBufferPeekOne(&ring, &seen, &produced, &fmt), 312u);
    EXPECT_EQ(produced, 512u);
    EXPECT_EQ(seen.mSampleTime, 4296.0);
}

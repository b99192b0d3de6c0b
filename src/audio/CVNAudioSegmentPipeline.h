#pragma once

#include "audio/CVNQueue.h"

// The player's segment queues and their node pool. Every operation here expects the player's processing
// mutex to be held. Nodes are made up front and reused: moving them between queues allocates nothing.
class CVNAudioSegmentPipeline {
public:
    // The processing thread reads what the stretcher asks for (a few hundred frames), one file segment a read: the
    // pool holds several seconds of them, so a notifications thread held up on a busy machine does not empty it.
    static constexpr int kInitialPoolSize = 512;

    CVNAudioSegmentPipeline();

    // A node from the pool, or a new one when the pool is empty (the pool then grows by that node once it
    // comes back). The caller's name and line are for diagnostics only.
    CVNAudioSegmentNode::Ptr getPlaybackSegmentNodeFromFunction(const char* function, int line);
    void putPlaybackSegmentNode(const CVNQueueNode::Ptr& node, const char* function, int line);
    // Appends to the to-process queue, unless a stop is already in the pipeline (then the node goes back
    // to the pool). The first stop-type segment closes the gate.
    void playbackSegmentsPushNode(const CVNQueueNode::Ptr& node);
    // Every reset or seek of the processing thread: all but the file-read queue go back to the pool and
    // the gate opens.
    void returnPipelineToPool();

    bool playbackProcessContainsStop() const { return m_containsStop; }
    void setPlaybackProcessContainsStop(bool v) { m_containsStop = v; }

    const CVNQueue::Ptr playbackSegmentsFreeList = CVNQueue::queue();
    const CVNQueue::Ptr playbackSegmentsToProcess = CVNQueue::queue();
    const CVNQueue::Ptr playbackFileReadSegments = CVNQueue::queue();
    const CVNQueue::Ptr playbackProcessingSegments = CVNQueue::queue();
    const CVNQueue::Ptr playbackBufferingSegments = CVNQueue::queue();
    const CVNQueue::Ptr playbackCallbackSegments = CVNQueue::queue();
    const CVNQueue::Ptr playbackOutputSegments = CVNQueue::queue();

private:
    bool m_containsStop = false;
};

#define CVNGetPlaybackSegmentNode(pipeline) (pipeline).getPlaybackSegmentNodeFromFunction(__func__, __LINE__)
#define CVNPutPlaybackSegmentNode(pipeline, node) (pipeline).putPlaybackSegmentNode((node), __func__, __LINE__)

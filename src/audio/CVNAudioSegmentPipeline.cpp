/*
 * Hands out pooled segment nodes, takes them back, and lets segments into the to-process queue
 * until a stop-type one has entered; returning the pipeline to the pool opens it again.
 */
#include "audio/CVNAudioSegmentPipeline.h"

CVNAudioSegmentPipeline::CVNAudioSegmentPipeline() {
    for (int i = 0; i < kInitialPoolSize; ++i)
        playbackSegmentsFreeList->doPushNode(CVNAudioSegmentNode::node());
}

CVNAudioSegmentNode::Ptr CVNAudioSegmentPipeline::getPlaybackSegmentNodeFromFunction(const char*, int) {
    if (CVNQueueNode::Ptr node = playbackSegmentsFreeList->popNode())
        return std::static_pointer_cast<CVNAudioSegmentNode>(node);
    return CVNAudioSegmentNode::node();
}

void CVNAudioSegmentPipeline::putPlaybackSegmentNode(const CVNQueueNode::Ptr& node, const char*, int) {
    playbackSegmentsFreeList->pushNode(node);
}

void CVNAudioSegmentPipeline::playbackSegmentsPushNode(const CVNQueueNode::Ptr& node) {
    if (!node)
        return;
    if (m_containsStop) {
        playbackSegmentsFreeList->pushNode(node);
        return;
    }
    // The gate closes only after the check above, so the first stop is itself queued and a second
    // one goes back to the pool. A node without a segment is queued and leaves the gate open.
    auto* segment = static_cast<CVNAudioSegment*>(node->obj().get());
    if (segment && segment->isStopType())
        m_containsStop = true;
    playbackSegmentsToProcess->pushNode(node);
}

void CVNAudioSegmentPipeline::returnPipelineToPool() {
    for (const auto& q : {playbackSegmentsToProcess, playbackProcessingSegments, playbackBufferingSegments,
                          playbackOutputSegments, playbackCallbackSegments})
        playbackSegmentsFreeList->pushAndClearQueue(*q);
    m_containsStop = false;
}

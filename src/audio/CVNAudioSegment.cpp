/*
 * Fills in one segment record for each kind of stream event. A setup call first puts the type and
 * the common fields back to blank values, then stores what its kind needs, so the meaning of a
 * field depends on the type. Positions that a setup does not give stay at -1 until they are
 * stamped. The text functions turn a record into one readable line.
 */
#include "audio/CVNAudioSegment.h"

const platform::ClassInfo& CVNAudioSegment::staticClassInfo() {
    static const platform::ClassInfo info(QStringLiteral("CVNAudioSegment"), &Object::staticClassInfo());
    return info;
}

CVNAudioSegment::Ptr CVNAudioSegment::segment() { return std::make_shared<CVNAudioSegment>(); }

CVNAudioSegment::CVNAudioSegment() { setupCVNAudioSegmentWithType(CVNAudioSegmentTypeUndefined); }

// Has to run before a setup stores its own data, since it overwrites the value, length, param and
// positions.
void CVNAudioSegment::setupCVNAudioSegmentWithType(int type) {
    m_type = type;
    m_filePosition = m_processPosition = m_outputPosition = -1;
    m_length = 0;
    m_value = 0.0;
    setProcessed(false);
    m_outputProcessed = false;
    m_param = kCVNAudioSegmentNoParam;
}

void CVNAudioSegment::setupPlaybackDelay(double seconds) {
    setupCVNAudioSegmentWithType(CVNAudioSegmentTypePlayDelay);
    m_value = seconds;
}

void CVNAudioSegment::setupLoopDelay(double seconds) {
    setupCVNAudioSegmentWithType(CVNAudioSegmentTypeLoopDelay);
    m_value = seconds;
}

void CVNAudioSegment::setupFileSegmentWithLength(int64_t length, int64_t filePosition) {
    setupCVNAudioSegmentWithType(CVNAudioSegmentTypeFile);
    m_length = length;
    m_filePosition = filePosition;
}

// Borrows the length field for the frame the seek leaves and the value field for the force flag: a
// forced seek from 500 to 2000 gives file position 2000, length 500, value 1.0.
void CVNAudioSegment::setupSeekToPosition(int64_t to, int64_t from, bool force) {
    setupCVNAudioSegmentWithType(CVNAudioSegmentTypeSeek);
    m_filePosition = to;
    m_length = from;
    m_value = force ? 1.0 : 0.0;
}

void CVNAudioSegment::setupParamAtProcessing(int param, double value) {
    setupCVNAudioSegmentWithType(CVNAudioSegmentTypeProParam);
    m_param = param;
    m_value = value;
}

void CVNAudioSegment::setupParamAtPlayback(int param, double value) {
    setupCVNAudioSegmentWithType(CVNAudioSegmentTypeAUParam);
    m_param = param;
    m_value = value;
}

void CVNAudioSegment::setupIPodTimeRate(double value) { setupParamAtPlayback(0, value); }
// This and the next two make types 7 to 9, the range isStopType tests; the first of them pushed
// into a pipeline shuts out later segments.
void CVNAudioSegment::setupPause() { setupCVNAudioSegmentWithType(CVNAudioSegmentTypeStop); }
void CVNAudioSegment::setupLoopOnceEnd() { setupCVNAudioSegmentWithType(CVNAudioSegmentTypeLoopOnce); }
void CVNAudioSegment::setupEndOfFile() { setupCVNAudioSegmentWithType(CVNAudioSegmentTypeEndOfFile); }

void CVNAudioSegment::setupOutputAction(uint64_t action) {
    setupCVNAudioSegmentWithType(CVNAudioSegmentTypeOutputAction);
    m_action = action;
}

void CVNAudioSegment::setupAsCopyOfSegment(const CVNAudioSegment& s) {
    m_type = s.m_type;
    m_filePosition = s.m_filePosition;
    m_outputPosition = s.m_outputPosition;
    m_processPosition = s.m_processPosition;
    m_length = s.m_length;
    m_value = s.m_value;
    m_param = s.m_param;
    m_outputProcessed = s.m_outputProcessed;
    // The copy keeps the source's stamped positions but starts unprocessed, whatever the source's
    // flag says.
    setProcessed(false);
}

QString CVNAudioSegment::stringForType(int type) {
    // Indexed by the type number, so the order must match the enum: 4 gives "Seek", while -1 or 11
    // gives "Undefined".
    static const char* const names[] = {"Undefined", "PlayDelay", "LoopDelay", "File",      "Seek",        "ProParam",
                                        "AUParam",   "Stop",      "LoopOnce",  "EndOfFile", "OutputAction"};
    if (type < 0 || type > CVNAudioSegmentTypeOutputAction)
        return QStringLiteral("Undefined");
    return QString::fromLatin1(names[type]);
}

QString CVNAudioSegment::description() const {
    return QString::asprintf("type: %s, filePos: %lld, processPos: %lld, outputPos: %lld, length: %lld, value: %f, "
                             "param: %u",
                             qPrintable(typeString()), (long long)m_filePosition, (long long)m_processPosition,
                             (long long)m_outputPosition, (long long)m_length, m_value, unsigned(m_param));
}

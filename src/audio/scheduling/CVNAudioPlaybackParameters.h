#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CVNAudioMark;

// One scheduled change of one parameter.
struct CVNAudioParameterChangeStruct {
    int32_t type = 0; // 0 none, 1 absolute (ramp to the value), 2 incremental (add the value)
    float value = 0;
};

enum CVNAudioParameterChangeType : int32_t {
    CVNAudioParameterChangeNone = 0,
    CVNAudioParameterChangeAbsolute = 1,
    CVNAudioParameterChangeIncremental = 2,
};

// A mark's scheduled changes of the six parameters a mark can change (tempo, pitch, file gain and pan, line
// gain and pan), readable by the processing thread without the store. Each number is an atomic: the main
// queue refills the value when its mark changes while the processing thread reads it through an action.
class CVNAudioPlaybackParameters {
public:
    static constexpr int kParameterCount = 6;

    CVNAudioPlaybackParameters() = default;
    explicit CVNAudioPlaybackParameters(const std::shared_ptr<CVNAudioMark>& mark) { initFromAudioMark(mark); }
    static std::shared_ptr<CVNAudioPlaybackParameters> parametersFromAudioMark(const std::shared_ptr<CVNAudioMark>& mark);

    void initFromAudioMark(const std::shared_ptr<CVNAudioMark>& mark) { getParameterChangesFromAudioMark(mark); }
    // Clears, then fills from the mark inside its context.
    void getParameterChangesFromAudioMark(const std::shared_ptr<CVNAudioMark>& mark);
    void clearParameterChanges();

    // 0 for a type above 5.
    float valueForParamType(int32_t type) const;
    int32_t changeForParamType(int32_t type) const;
    CVNAudioParameterChangeStruct parameterChange(int32_t type) const;
    void setParameterChange(int32_t type, CVNAudioParameterChangeStruct change);

    uint64_t changes() const { return m_changes.load(std::memory_order_relaxed); }
    void setChanges(uint64_t bits) { m_changes.store(bits, std::memory_order_relaxed); }
    uint64_t incremental() const { return m_incremental.load(std::memory_order_relaxed); }
    void setIncremental(uint64_t bits) { m_incremental.store(bits, std::memory_order_relaxed); }

private:
    struct Entry {
        std::atomic<int32_t> type{0};
        std::atomic<float> value{0};
    };
    std::array<Entry, kParameterCount> m_parameterChanges;
    std::atomic<uint64_t> m_changes{0};
    std::atomic<uint64_t> m_incremental{0};
};

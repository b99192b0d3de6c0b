#pragma once

#include "model/CVNManagedRecord.h"
#include "model/CVNModelTypes.h"
#include "model/CVNPlaybackParamsRangeProcotol.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// Tempo factor ↔ tempo change in percent, in single precision.
float CVNTempoFactorFromTempoChange(bool incremental, float change);
float CVNTempoChangeFromTempoFactor(bool incremental, float factor);
// round(x / 0.01) × 0.01: quotient and product in double precision, the rounding (halves away from zero) and
// the result in single precision.
float CVNRoundToHundredths(float value);

// One complete set of playback parameters: tempo change, pitch, music and line-input gain (linear and dB kept
// together), pan and pan modes, channel cancellation.
class CVNPlaybackParams : public CVNManagedRecord {
    VELLORA_OBJECT(CVNPlaybackParams)

public:
    static inline const QString kEntityName = QStringLiteral("CVNPlaybackParams");
    // The lowest linear gain, −96 dB; the dB form of any gain at or below it is −96, never −inf.
    static constexpr double kMinimumGain = 0.000015849;
    static constexpr double kMaximumGain = 15.848931925;
    static constexpr float kMinimumGainDb = -96.0f;

    // A new set with the defaults of every type (the configuration record's default set, or the built-in ones).
    static std::shared_ptr<CVNPlaybackParams> createInContext(const platform::ManagedObjectContextPtr& context);
    // 0 for every type when incremental; otherwise the default set's value (nothing when it has none for the
    // key), or the built-in default when there is no default set.
    static QVariant defaultValueForType(int type, bool incremental);
    static QVariant builtInDefaultValueForType(int type);
    // Stores the value in the default set, asynchronously in the configuration record's context.
    static void setDefaultValue(const QVariant& value, int type);

    static CVNPlaybackParamFlags flagForPlaybackParamType(int type);
    static QString keyFromPlaybackParamType(int type);
    static QString keyNoRoundingFromPlaybackParamType(int type);
    static int playbackParamTypeForKey(const QString& key);

    // Attributes whose setters keep the derived ones in step.
    QVariant tempo() const { return stored(QStringLiteral("tempo")); }
    void setTempo(const QVariant& value);
    QVariant tempoNoRounding() const { return stored(QStringLiteral("tempoNoRounding")); }
    void setTempoNoRounding(const QVariant& value);
    QVariant pitch() const { return stored(QStringLiteral("pitch")); }
    void setPitch(const QVariant& value);
    QVariant pitchNoRounding() const { return stored(QStringLiteral("pitchNoRounding")); }
    void setPitchNoRounding(const QVariant& value);
    QVariant fileGain() const { return stored(QStringLiteral("fileGain")); }
    void setFileGain(const QVariant& value) { setGain(false, false, value); }
    QVariant fileGainDb() const { return stored(QStringLiteral("fileGainDb")); }
    void setFileGainDb(const QVariant& value) { setGain(false, true, value); }
    QVariant lineGain() const { return stored(QStringLiteral("lineGain")); }
    void setLineGain(const QVariant& value) { setGain(true, false, value); }
    QVariant lineGainDb() const { return stored(QStringLiteral("lineGainDb")); }
    void setLineGainDb(const QVariant& value) { setGain(true, true, value); }
    QVariant filePanMode() const { return stored(QStringLiteral("filePanMode")); }
    void setFilePanMode(const QVariant& value) { setPanMode(false, value); }
    QVariant fileMono() const { return stored(QStringLiteral("fileMono")); }
    void setFileMono(const QVariant& value) { setMono(false, value); }
    QVariant filePanModeCombined() const { return stored(QStringLiteral("filePanModeCombined")); }
    void setFilePanModeCombined(const QVariant& value) { setPanModeCombined(false, value); }
    QVariant linePanMode() const { return stored(QStringLiteral("linePanMode")); }
    void setLinePanMode(const QVariant& value) { setPanMode(true, value); }
    QVariant lineMono() const { return stored(QStringLiteral("lineMono")); }
    void setLineMono(const QVariant& value) { setMono(true, value); }
    QVariant linePanModeCombined() const { return stored(QStringLiteral("linePanModeCombined")); }
    void setLinePanModeCombined(const QVariant& value) { setPanModeCombined(true, value); }

    void swapTempoTemporary() { swapTemporary(QStringLiteral("tempo")); }
    void swapPitchTemporary() { swapTemporary(QStringLiteral("pitch")); }

    // Typed accessors.
    float tempoAsFloat() const { return floatValue(QStringLiteral("tempo")); }
    void setTempoAsFloat(float value) { setTempo(value); }
    void setTempoAsFloatNoRounding(float value) { setTempoNoRounding(value); }
    float pitchAsFloat() const { return floatValue(QStringLiteral("pitch")); }
    void setPitchAsFloat(float value) { setPitch(value); }
    void setPitchAsFloatNoRounding(float value) { setPitchNoRounding(value); }
    float fileGainAsFloat() const { return floatValue(QStringLiteral("fileGain"), 1.0f); }
    void setFileGainAsFloat(float value) { setFileGain(value); }
    float fileGainDbAsFloat() const { return floatValue(QStringLiteral("fileGainDb")); }
    void setFileGainDbAsFloat(float value) { setFileGainDb(value); }
    float filePanAsFloat() const { return floatValue(QStringLiteral("filePan")); }
    void setFilePanAsFloat(float value) { setValueForKey(value, QStringLiteral("filePan")); }
    float lineGainAsFloat() const { return floatValue(QStringLiteral("lineGain")); }
    void setLineGainAsFloat(float value) { setLineGain(value); }
    float lineGainDbAsFloat() const { return floatValue(QStringLiteral("lineGainDb")); }
    void setLineGainDbAsFloat(float value) { setLineGainDb(value); }
    float linePanAsFloat() const { return floatValue(QStringLiteral("linePan")); }
    void setLinePanAsFloat(float value) { setValueForKey(value, QStringLiteral("linePan")); }
    int filePanModeAsEnum() const { return int(integerValue(QStringLiteral("filePanModeCombined"))); }
    void setFilePanModeAsEnum(int mode) { setFilePanModeCombined(mode); }
    int linePanModeAsEnum() const { return int(integerValue(QStringLiteral("linePanModeCombined"))); }
    void setLinePanModeAsEnum(int mode) { setLinePanModeCombined(mode); }
    int fileCCCStateAsEnum() const;
    void setFileCCCStateAsEnum(int state) { setValueForKey(state, QStringLiteral("fileCCCState")); }
    float fileCCCFreqAsFloat() const { return floatValue(QStringLiteral("fileCCCFreq")); }
    void setFileCCCFreqAsFloat(float value) { setValueForKey(value, QStringLiteral("fileCCCFreq")); }
    float fileCCCOctavesAsFloat() const { return floatValue(QStringLiteral("fileCCCOctaves")); }
    void setFileCCCOctavesAsFloat(float value) { setValueForKey(value, QStringLiteral("fileCCCOctaves")); }

    // Values by type; types outside 0 to 12 give nothing and change nothing.
    QVariant valueForParamType(int type) const;
    void setValue(const QVariant& value, int type);
    void setValueNoRounding(const QVariant& value, int type);

    QVariantMap asDictionary() const;
    // Every attribute takes the dictionary's value through the setters; a missing key or null resets it to the
    // store default. Anything but a dictionary changes nothing.
    // Values from outside are checked: a non-finite number is refused (the attribute keeps its value), and each
    // value is clamped to its parameter's widest range (the whole span either way for a change, by the flags).
    void updateFromDictionary(const QVariant& dictionary, uint32_t incrementalFlags = 0);
    static const CVNPlaybackParamsRangeProcotol& readingRanges();
    // One value of a type read from outside: as it is, clamped, or `current` when it is not finite.
    static QVariant readValue(const QVariant& value, int type, bool incremental, const QVariant& current);
    void copyAttributesFromPlaybackParams(const CVNPlaybackParams& other);

    // Ranges, rounding and conversion.
    static float clampValue(float value, int type, bool incremental, const CVNPlaybackParamsRangeProcotol* ranges);
    static float convertAndClampValue(float value, int type, bool incremental,
                                      const CVNPlaybackParamsRangeProcotol* ranges);
    static float roundValue(float value, int type);
    static CVNRange playbackParamsGainRange() { return {kMinimumGain, kMaximumGain}; }
    static QList<double> playbackParamsGainMenuValues();
    // 20 × log10(gain) in single precision, floored at −96; 10^(dB / 20) in single precision.
    static float gainDbFromGain(float gain);
    static float gainFromGainDb(float gainDb);

    // Texts (CVNPlaybackParamsTexts.cpp).
    static QString incrementalNoChange();
    static QString stringFromTempo(float value, bool incremental, const QString& controlName, int unitsStyle);
    static QString stringFromTempo(float value, bool incremental, int controlNameStyle, int unitsStyle);
    static QString stringFromPitch(float value, bool incremental, const QString& controlName, int unitsStyle);
    static QString stringFromPitch(float value, bool incremental, int controlNameStyle, int unitsStyle);
    static QString stringFromPan(float value, bool incremental, const QString& controlName, int unitsStyle);
    static QString stringFromGain(float value, bool incremental, const QString& controlName);
    static QString stringFromGainDb(float value, const QString& controlName, int unitsStyle);
    static QString stringForParamType(int type, float value, bool incremental, const QString& controlName,
                                      int unitsStyle);
    static QString stringForParamType(int type, float value, bool incremental, int controlNameStyle, int unitsStyle,
                                      int option);
    static QString controlNameWithStyle(int style, int type, int option);
    static QString stringForPanMode(int mode);
    static QString descriptionForPanMode(int mode);
    static QString unitsForParamType(int type, int style, int option);
    static QString fullStringForParamType(int type, int option);
    static QString lowerCaseStringForParamType(int type, int option);
    static QString basicStringForParamType(int type, int option);
    static QString abbreviatedStringForParamType(int type, int option);
    // The flagged values of the set on one line, or a null text when none is flagged.
    QString paramsAsStringWithParams(CVNPlaybackParamFlags flags, CVNPlaybackParamFlags incremental, int filePanMode,
                                     int inputPanMode) const;

    void awakeFromFetch() override;

private:
    void storeWithRounding(const QString& unroundedKey, const QString& key, const QVariant& unrounded,
                           const QVariant& rounded);
    void setGain(bool line, bool decibels, const QVariant& value);
    void setPanMode(bool line, const QVariant& value);
    void setMono(bool line, const QVariant& value);
    void setPanModeCombined(bool line, const QVariant& value);
    uint combinedFromModeAndMono(bool line) const;
    void storeCombinedFromModeAndMono(bool line);
    void swapTemporary(const QString& key);
};

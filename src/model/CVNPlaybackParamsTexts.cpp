// Display texts of parameter values, names, units and pan modes.
#include "model/CVNPlaybackParams.h"

#include "platform/foundation/LocalizedString.h"

#include <QLocale>
#include <cmath>

namespace {

// With no text given, the key itself is passed as the text, so a plain English key serves both
// purposes. The test is for null, not empty: an explicitly empty text is handed on as it is.
QString tr(const QString& key, const QString& text = {}) {
    return platform::localizedString(key, {}, text.isNull() ? key : text);
}

// printf's "%.Nf" in the user's locale, without group separators.
QString number(double value, int decimals) {
    QLocale locale;
    // The option is set on this local copy, so the application's default locale keeps its own
    // number options.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

// An empty name drops the colon as well. Callers get a bare value by passing an empty name, or a
// style or type that has no name.
QString withName(const QString& name, const QString& value) {
    return name.isEmpty() ? value : name + QStringLiteral(": ") + value;
}

QString nameForStyle(int style, int type, int option) {
    return CVNPlaybackParams::controlNameWithStyle(style, type, option);
}

bool isPanType(int type) {
    return type == CVNPlaybackParamTypeFilePan || type == CVNPlaybackParamTypeLinePan;
}

// One row of the names table; pan rows are chosen by the pan mode.
struct Names {
    // The full, lower-case and basic names double as lookup keys, while the abbreviation has a key
    // of its own because that key is not fit for display. A name may be null, which gives a null
    // text.
    const char* full;
    const char* lowerCase;
    const char* basic;
    const char* abbreviatedKey;
    const char* abbreviated;
};

// Gives a pointer to static storage, which callers must not free, or null for an unknown type. The
// option matters only for the two pan types; every other row ignores it.
const Names* namesFor(int type, int option) {
    static const Names tempo{"Tempo", "tempo", "Tempo", "Tempo (Abbreviated)", "Tempo"};
    static const Names pitch{"Pitch", "pitch", "Pitch", "Pitch (Abbreviated)", "Pitch"};
    static const Names musicGain{"Music Gain", "music gain", "Gain", "Gain (Abbreviated)", "Gain"};
    static const Names inputGain{"Input Gain", "input gain", "Gain", "Gain (Abbreviated)", "Gain"};
    // Indexed directly by the pan mode, so the order of the rows must follow the modes' numeric
    // values: balance, balance (mono), pan.
    static const Names musicPan[3] = {
        {"Music Balance", "music balance", "Balance", "Balance (Abbreviated)", "Bal."},
        {"Music Balance (Mono)", "music balance (mono)", "Balance (Mono)", "Balance (Abbreviated)", "Bal."},
        {"Music Pan", "music pan", "Pan", "Abbreviated Pan", "Pan"}};
    static const Names inputPan[3] = {
        {"Input Balance", "input balance", "Balance", "Balance (Abbreviated)", "Bal."},
        {"Input Balance (Mono)", "input balance (mono)", "Balance (Mono)", "Balance (Abbreviated)", "Bal."},
        {"Input Pan", "input pan", "Pan", "Abbreviated Pan", "Pan"}};
    static const Names musicPanMode{"Music Pan Mode", "music pan mode", "Mode", "Pan Mode (Abbreviated)", "Mode"};
    static const Names inputPanMode{"Input Pan Mode", "input pan mode", "Mode", "Pan Mode (Abbreviated)", "Mode"};
    // The channel cancellation rows have no lower-case name, so asking for that style gives a null
    // text for them.
    static const Names cccState{"Channel Cancellation State", nullptr, "State", "State (Abbreviated)", "State"};
    static const Names cccFreq{"Channel Cancellation Frequency", nullptr, "Frequency", "Frequency (Abbreviated)",
                               "Freq"};
    static const Names cccOctaves{"Channel Cancellation Octaves", nullptr, "Octaves", "Octaves (Abbreviated)", "Octv"};
    switch (type) {
    case CVNPlaybackParamTypeTempo:
        return &tempo;
    case CVNPlaybackParamTypePitch:
        return &pitch;
    case CVNPlaybackParamTypeFileGain:
    case CVNPlaybackParamTypeFileGainDb:
        return &musicGain;
    case CVNPlaybackParamTypeLineGain:
    case CVNPlaybackParamTypeLineGainDb:
        return &inputGain;
    case CVNPlaybackParamTypeFilePan:
        // The bounds check keeps a mode such as -1 or 3 from reading outside the three rows. The
        // value is then shown without a name.
        return option >= 0 && option <= 2 ? &musicPan[option] : nullptr;
    case CVNPlaybackParamTypeLinePan:
        return option >= 0 && option <= 2 ? &inputPan[option] : nullptr;
    case CVNPlaybackParamTypeFilePanModeCombined:
        return &musicPanMode;
    case CVNPlaybackParamTypeLinePanModeCombined:
        return &inputPanMode;
    case CVNPlaybackParamTypeFileCCCState:
        return &cccState;
    case CVNPlaybackParamTypeFileCCCFreq:
        return &cccFreq;
    case CVNPlaybackParamTypeFileCCCOctaves:
        return &cccOctaves;
    default:
        return nullptr;
    }
}

QString localizedName(const char* name) {
    return name ? tr(QString::fromUtf8(name)) : QString();
}

} // namespace

QString CVNPlaybackParams::incrementalNoChange() {
    return tr(QStringLiteral("No Change"));
}

// The value is a tempo change in percent. An incremental change is shown as a signed fraction, so
// 5 gives "+0.05x" and -5 gives "-0.05x" in a locale with a decimal point; an absolute one is
// first converted to a tempo factor.
QString CVNPlaybackParams::stringFromTempo(float value, bool incremental, const QString& controlName, int unitsStyle) {
    QString text;
    bool units = unitsStyle != CVNUnitsStyleNone;
    if (incremental) {
        const float d = value / 100.0f;
        // Zero becomes words only when units are wanted; without units it stays a number, "+0.00".
        // The test comes before rounding, so a change of 0.4 percent gives 0.004 and reads
        // "+0.00x", not "No Change".
        if (d != 0.0f || !units) {
            text = (d >= 0.0f ? QStringLiteral("+") : QString()) + number(d, 2);
        } else {
            text = incrementalNoChange();
            // Keeps the "x" below from being appended to the words.
            units = false;
        }
    } else {
        // False is right here because the incremental case has been dealt with above.
        text = number(CVNTempoFactorFromTempoChange(false, value), 2);
    }
    if (units)
        text += QStringLiteral("x");
    return withName(controlName, text);
}

QString CVNPlaybackParams::stringFromTempo(float value, bool incremental, int controlNameStyle, int unitsStyle) {
    return stringFromTempo(value, incremental, nameForStyle(controlNameStyle, CVNPlaybackParamTypeTempo, 0),
                           unitsStyle);
}

QString CVNPlaybackParams::stringFromPitch(float value, bool incremental, const QString& controlName, int unitsStyle) {
    const QString units = unitsStyle != CVNUnitsStyleNone ? tr(QStringLiteral("semi")) : QString();
    // The space belongs to the suffix, so a text without units does not end in a blank.
    const QString suffix = units.isEmpty() ? QString() : QStringLiteral(" ") + units;
    QString text;
    if (incremental) {
        // An incremental 1.5 gives "+1.50 semi" and an incremental 0 gives "No Change". The plus
        // is added by hand, since the number formatting supplies only a minus.
        if (value != 0.0f || unitsStyle == CVNUnitsStyleNone)
            text = (value >= 0.0f ? QStringLiteral("+") : QString()) + number(value, 2) + suffix;
        else
            text = incrementalNoChange();
    } else {
        // An absolute pitch gets no plus and keeps its zero: 0 gives "0.00 semi".
        text = number(value, 2) + suffix;
    }
    return withName(controlName, text);
}

QString CVNPlaybackParams::stringFromPitch(float value, bool incremental, int controlNameStyle, int unitsStyle) {
    return stringFromPitch(value, incremental, nameForStyle(controlNameStyle, CVNPlaybackParamTypePitch, 0),
                           unitsStyle);
}

QString CVNPlaybackParams::stringFromPan(float value, bool incremental, const QString& controlName, int unitsStyle) {
    QString text;
    // Zero is written as a number only when no units are wanted. Otherwise it has no side to name
    // and is put into words in the other branch.
    if (value != 0.0f || unitsStyle == CVNUnitsStyleNone) {
        // For an absolute pan the side word stands in for the sign: -0.25 in the full style gives
        // "0.25 Left".
        float magnitude = std::fabs(value);
        QString sign;
        if (incremental) {
            if (value > 0.0f)
                sign = QStringLiteral("+");
            // With units, a change keeps its own minus beside the side word: -0.25 gives "-0.25
            // Left" and 0.25 gives "+0.25 Right".
            if (unitsStyle != CVNUnitsStyleNone)
                magnitude = value;
        }
        text = sign + number(magnitude, 2);
        const int direction = value > 0.0f ? 1 : value < 0.0f ? -1 : 0;
        // The option passed here is the side, not a pan mode. The music pan type serves for line
        // input too, because both pan types share one branch in unitsForParamType.
        const QString units = unitsForParamType(CVNPlaybackParamTypeFilePan, unitsStyle, direction);
        if (!units.isEmpty())
            text += QStringLiteral(" ") + units;
    } else {
        text = incremental ? incrementalNoChange() : tr(QStringLiteral("Center"));
    }
    return withName(controlName, text);
}

QString CVNPlaybackParams::stringFromGain(float value, bool incremental, const QString& controlName) {
    QString text;
    // This must come before the floor test, since 0 also lies below the floor. An unchanged gain
    // reads "No Change", while an absolute gain of 0 reads "Muted".
    if (incremental && value == 0.0f)
        text = incrementalNoChange();
    // The floor is compared in single precision: the float nearest −96 dB lies just above the double value.
    else if (double(value) <= double(float(kMinimumGain)))
        text = tr(QStringLiteral("Muted"));
    else
        text = (incremental && value > 0.0f ? QStringLiteral("+") : QString()) + number(value, 2);
    return withName(controlName, text);
}

// There is no incremental flag: every positive value gets a plus, so 3 gives "+3.0dB" and 0 gives
// "0.0dB". Muting is decided before rounding, so -95.96 reads "-96.0dB" while -96 reads "Muted".
QString CVNPlaybackParams::stringFromGainDb(float value, const QString& controlName, int unitsStyle) {
    QString text;
    if (value <= kMinimumGainDb)
        text = tr(QStringLiteral("Muted"));
    else
        text = (value > 0.0f ? QStringLiteral("+") : QString()) + number(value, 1) +
               (unitsStyle != CVNUnitsStyleNone ? QStringLiteral("dB") : QString());
    return withName(controlName, text);
}

// Linear gains ignore the units style and dB gains ignore the incremental flag. Pan modes and
// channel cancellation types give a null text, without even the name.
QString CVNPlaybackParams::stringForParamType(int type, float value, bool incremental, const QString& controlName,
                                              int unitsStyle) {
    switch (type) {
    case CVNPlaybackParamTypeTempo:
        return stringFromTempo(value, incremental, controlName, unitsStyle);
    case CVNPlaybackParamTypePitch:
        return stringFromPitch(value, incremental, controlName, unitsStyle);
    case CVNPlaybackParamTypeFileGain:
    case CVNPlaybackParamTypeLineGain:
        return stringFromGain(value, incremental, controlName);
    case CVNPlaybackParamTypeFilePan:
    case CVNPlaybackParamTypeLinePan:
        return stringFromPan(value, incremental, controlName, unitsStyle);
    case CVNPlaybackParamTypeFileGainDb:
    case CVNPlaybackParamTypeLineGainDb:
        return stringFromGainDb(value, controlName, unitsStyle);
    default:
        return {};
    }
}

QString CVNPlaybackParams::stringForParamType(int type, float value, bool incremental, int controlNameStyle,
                                              int unitsStyle, int option) {
    // The option only selects the name; the side of a pan comes from the sign of the value.
    return stringForParamType(type, value, incremental, nameForStyle(controlNameStyle, type, option), unitsStyle);
}

QString CVNPlaybackParams::controlNameWithStyle(int style, int type, int option) {
    switch (style) {
    case CVNControlNameStyleFull:
        return fullStringForParamType(type, option);
    case CVNControlNameStyleLowerCase:
        return lowerCaseStringForParamType(type, option);
    case CVNControlNameStyleBasic:
        return basicStringForParamType(type, option);
    case CVNControlNameStyleAbbreviated:
        return abbreviatedStringForParamType(type, option);
    default:
        return {};
    }
}

QString CVNPlaybackParams::fullStringForParamType(int type, int option) {
    const Names* names = namesFor(type, option);
    return names ? localizedName(names->full) : QString();
}

QString CVNPlaybackParams::lowerCaseStringForParamType(int type, int option) {
    const Names* names = namesFor(type, option);
    return names ? localizedName(names->lowerCase) : QString();
}

// The basic name leaves out whether music or input is meant, so both gains read "Gain". Use the
// full name where the two appear together.
QString CVNPlaybackParams::basicStringForParamType(int type, int option) {
    const Names* names = namesFor(type, option);
    return names ? localizedName(names->basic) : QString();
}

QString CVNPlaybackParams::abbreviatedStringForParamType(int type, int option) {
    // The abbreviation does not tell balance from balance (mono).
    const Names* names =
        namesFor(type, isPanType(type) && option == CVNPanModeBalanceMono ? CVNPanModeBalance : option);
    // The abbreviation is passed along with its key, because the key alone, such as "Gain
    // (Abbreviated)", would be a poor text to display.
    return names ? tr(QString::fromUtf8(names->abbreviatedKey), QString::fromUtf8(names->abbreviated)) : QString();
}

// These keys are the same as the basic names in the pan rows, so one translation serves both.
QString CVNPlaybackParams::stringForPanMode(int mode) {
    switch (mode) {
    case CVNPanModeBalance:
        return tr(QStringLiteral("Balance"));
    case CVNPanModeBalanceMono:
        return tr(QStringLiteral("Balance (Mono)"));
    case CVNPanModePan:
        return tr(QStringLiteral("Pan"));
    default:
        return {};
    }
}

// The whole sentence is the lookup key; rewording it here also means changing the key in the
// translations.
QString CVNPlaybackParams::descriptionForPanMode(int mode) {
    switch (mode) {
    case CVNPanModeBalance:
        return tr(QStringLiteral("Decrease the audio output to one channel."));
    case CVNPanModeBalanceMono:
        return tr(QStringLiteral(
            "Make both output channels include the audio from both incoming channels, and allow Balance."));
    case CVNPanModePan:
        return tr(QStringLiteral("Move the sound from one channel to both speakers."));
    default:
        return {};
    }
}

// For the pan types the option is a direction: above 0 is right, anything else is left. Other
// types ignore it. Linear gain has no unit, and "x", "dB" and "Hz" are not translated.
QString CVNPlaybackParams::unitsForParamType(int type, int style, int option) {
    if (style == CVNUnitsStyleNone)
        return {};
    switch (type) {
    case CVNPlaybackParamTypeTempo:
        return QStringLiteral("x");
    case CVNPlaybackParamTypePitch:
        return tr(QStringLiteral("semi"));
    case CVNPlaybackParamTypeFilePan:
    case CVNPlaybackParamTypeLinePan:
        if (style == CVNUnitsStyleFull)
            return option > 0 ? tr(QStringLiteral("Right")) : tr(QStringLiteral("Left"));
        if (style == CVNUnitsStyleAbbreviated)
            return option > 0 ? tr(QStringLiteral("Right (Abbreviated)"), QStringLiteral("R"))
                              : tr(QStringLiteral("Left (Abbreviated)"), QStringLiteral("L"));
        return {};
    case CVNPlaybackParamTypeFileGainDb:
    case CVNPlaybackParamTypeLineGainDb:
        return QStringLiteral("dB");
    case CVNPlaybackParamTypeFileCCCFreq:
        return QStringLiteral("Hz");
    default:
        return {};
    }
}

QString CVNPlaybackParams::paramsAsStringWithParams(CVNPlaybackParamFlags flags, CVNPlaybackParamFlags incremental,
                                                    int filePanMode, int inputPanMode) const {
    QString text;
    text.reserve(200);
    // Each part brings its own leading separator, so no part needs to know whether it is the
    // first. The return statement cuts off the first one.
    auto append = [&](const QString& part) { text += QStringLiteral("; ") + part; };
    if (flags & CVNPlaybackParamFlagTempo)
        append(stringFromTempo(tempoAsFloat(), incremental & CVNPlaybackParamFlagTempo, int(CVNControlNameStyleFull),
                               CVNUnitsStyleFull));
    if (flags & CVNPlaybackParamFlagPitch)
        append(stringFromPitch(pitchAsFloat(), incremental & CVNPlaybackParamFlagPitch, int(CVNControlNameStyleFull),
                               CVNUnitsStyleFull));
    // The order of the rows is the order in the text, after tempo and pitch. A gain flag selects
    // the dB value, and the pan mode in the gain rows is only a filler, as gain names ignore it.
    const struct {
        CVNPlaybackParamFlags flag;
        int type;
        float value;
        int panMode;
    } entries[] = {
        {CVNPlaybackParamFlagFileGain, CVNPlaybackParamTypeFileGainDb, fileGainDbAsFloat(), CVNPanModeBalance},
        {CVNPlaybackParamFlagFilePan, CVNPlaybackParamTypeFilePan, filePanAsFloat(), filePanMode},
        {CVNPlaybackParamFlagLineGain, CVNPlaybackParamTypeLineGainDb, lineGainDbAsFloat(), CVNPanModeBalance},
        {CVNPlaybackParamFlagLinePan, CVNPlaybackParamTypeLinePan, linePanAsFloat(), inputPanMode},
    };
    // These four are written as absolute values; the incremental flags affect tempo and pitch
    // only.
    for (const auto& e : entries)
        if (flags & e.flag)
            append(stringForParamType(e.type, e.value, false, CVNControlNameStyleFull, CVNUnitsStyleFull, e.panMode));
    // Pitch 2 and music gain 3 dB build "; Pitch: 2.00 semi; Music Gain: +3.0dB", and dropping two
    // characters leaves the finished line. Fewer than three characters means there is nothing
    // beyond a separator, hence the null text.
    return text.size() < 3 ? QString() : text.mid(2);
}

/*
 * Declares an audio mark as a record whose attributes are held as QVariant values and may be null,
 * with typed accessors layered on top. The typed setters forward to the variant setters or to
 * setValueForKey, so the rules for trimming, coercion and bounds live in one place. Marks of a
 * song form a doubly linked list beside their stored index. After a change of time the caller runs
 * checkSortedIndex to bring both back in line.
 */
#pragma once

#include "model/CVNManagedRecord.h"
#include "model/CVNModelTypes.h"

#include <QVariantMap>
#include <limits>

// Forward declarations suffice because these types appear here only inside shared_ptr; code that
// uses the objects includes their headers.
class CVNMediaItemLocalData;
class CVNPlaybackParams;

// Posted by setUserTouching with the mark as the sender, after the new state has been stored.
inline const QString kCVNAudioMarkUserTouchingChangeNotificationName =
    QStringLiteral("kCVNAudioMarkUserTouchingChangeNotificationName");

// Gives the place of the object asked relative to the argument: ascending means the object comes
// first.
enum CVNComparisonResult : int {
    CVNOrderedAscending = -1,
    CVNOrderedSame = 0,
    CVNOrderedDescending = 1,
};

// One mark of a song: a position, a loop or a skip region, with labels, a colour, a note and the Morphcue
// changes it applies. The derived labels and the flag mirrors are computed from the stored attributes and
// announced by the setters of what they derive from.
class CVNAudioMark : public CVNManagedRecord {
    VELLORA_OBJECT(CVNAudioMark)

public:
    static inline const QString kEntityName = QStringLiteral("CVNAudioMark");
    // The largest qint64 serves as the marker, so it cannot be confused with index 0 or any real
    // position.
    static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();

    static std::shared_ptr<CVNAudioMark> createInContext(const platform::ManagedObjectContextPtr& context);
    static QString stringForAudioMarkType(int type);
    static QString descriptionForAudioMarkType(int type);
    static QString imageNameForAudioMarkType(int type);
    static QString stringForLoopRepeatCount(int count);
    static QString logStringForAudioMarkType(int type);
    static QString logStringForAudioMark(const std::shared_ptr<CVNAudioMark>& mark, double timeIfNil,
                                         qint64 indexIfNil);

    // Attributes with rules.
    QVariant label() const { return stored(QStringLiteral("label")); }
    // Accepts null. Outer white space is removed, and a blank text clears the label.
    void setLabel(const QVariant& label);
    QVariant shortLabel() const { return stored(QStringLiteral("shortLabel")); }
    // Text equal to the automatic number clears the stored short label instead of fixing the
    // number in place.
    void setShortLabel(const QVariant& shortLabel);
    QVariant sortedIndex() const { return stored(QStringLiteral("sortedIndex")); }
    // Changes the number only. The links to the neighbours are not touched, so the caller has to
    // keep the two in step, as the swap methods do.
    void setSortedIndex(const QVariant& index);
    QVariant audioMarkType() const { return stored(QStringLiteral("audioMarkType")); }
    void setAudioMarkType(const QVariant& type);
    QVariant changeFlags() const { return stored(QStringLiteral("changeFlags")); }
    // Replaces all flags at once; use setFlagMirror to change one and keep the others.
    void setChangeFlags(const QVariant& flags) { setBits(QStringLiteral("changeFlags"), flags); }
    QVariant changeIncremental() const { return stored(QStringLiteral("changeIncremental")); }
    void setChangeIncremental(const QVariant& flags) { setBits(QStringLiteral("changeIncremental"), flags); }
    QVariant delayTime() const { return stored(QStringLiteral("delayTime")); }
    void setDelayTime(const QVariant& seconds) { setTenths(QStringLiteral("delayTime"), seconds); }
    QVariant changePeriod() const { return stored(QStringLiteral("changePeriod")); }
    void setChangePeriod(const QVariant& seconds) { setTenths(QStringLiteral("changePeriod"), seconds); }
    QVariant time() const { return stored(QStringLiteral("time")); }
    // The limits come from the song, so the mark should be attached to its song before its time is
    // set.
    void setTime(const QVariant& seconds);
    QVariant loopTime() const { return stored(QStringLiteral("loopTime")); }
    // The limits are the mark's own time below and the song's playback end above, so set the time
    // first when changing both.
    void setLoopTime(const QVariant& seconds);

    // Mirrors of the flag bits (1 tempo, 2 pitch, 4 music pan, 8 music gain, 16 input pan, 32 input gain).
    bool flagMirror(const QString& flagsKey, uint32_t bit) const { return bitsValue(flagsKey) & bit; }
    // Does nothing if the bit already has the wanted state; a null value switches the bit off.
    void setFlagMirror(const QString& flagsKey, uint32_t bit, const QVariant& on);

    // Derived labels.
    QString audioMarkLabel() const { return audioMarkLabelForLabel(label().toString()); }
    QString audioMarkShortLabel() const { return audioMarkShortLabelForLabel(shortLabel().toString()); }
    QString audioMarkLongLabel() const;
    // This and the next method work on the given text instead of the stored one, under the mark's
    // current type and index.
    QString audioMarkLabelForLabel(const QString& label) const;
    QString audioMarkShortLabelForLabel(const QString& shortLabel) const;
    // The sorted index as text for loop and position marks (and unknown types above 4); none otherwise.
    QString automaticShortLabel() const;
    // These three store nothing. They announce the derived keys so that observers read them again,
    // and the first two include the long label.
    void updateAudioMarkLabel();
    void updateAudioMarkShortLabel();
    void updateAudioMarkLongLabel();

    // Typed accessors.
    int type() const;
    // Takes any number without a range check; type() later reports an out-of-range one as
    // undefined.
    void setType(int type) { setAudioMarkType(type); }
    qint64 index() const { return integerValue(QStringLiteral("sortedIndex")); }
    // Negative indexes become 0, so -1 stores 0. The variant setter setSortedIndex does not apply
    // this limit.
    void setIndex(qint64 index) { setSortedIndex(index < 0 ? 0 : index); }
    double timeAsInterval() const { return doubleValue(QStringLiteral("time")); }
    void setTimeAsInterval(double seconds) { setTime(seconds); }
    double loopTimeAsInterval() const { return doubleValue(QStringLiteral("loopTime")); }
    void setLoopTimeAsInterval(double seconds) { setLoopTime(seconds); }
    double delayTimeAsInterval() const { return doubleValue(QStringLiteral("delayTime")); }
    void setDelayTimeAsInterval(double seconds) { setDelayTime(seconds); }
    double changePeriodAsInterval() const { return doubleValue(QStringLiteral("changePeriod")); }
    void setChangePeriodAsInterval(double seconds) { setChangePeriod(seconds); }
    int loopRepeatCountAsInt() const { return int(integerValue(QStringLiteral("loopRepeatCount"))); }
    // Zero stands for no repeat and a negative count for endless repeat, as
    // stringForLoopRepeatCount shows them.
    void setLoopRepeatCountAsInt(int count) { setValueForKey(count, QStringLiteral("loopRepeatCount")); }
    uint32_t changeFlagsAsBits() const { return bitsValue(QStringLiteral("changeFlags")); }
    void setChangeFlagsAsBits(uint32_t flags) { setChangeFlags(flags); }
    uint32_t changeIncrementalAsBits() const { return bitsValue(QStringLiteral("changeIncremental")); }
    void setChangeIncrementalAsBits(uint32_t flags) { setChangeIncremental(flags); }
    bool userTouching() const { return boolValue(QStringLiteral("userTouchingAsNumber")); }
    void setUserTouching(bool touching);

    // May return null for a mark without a song; the time setters then work without the song's
    // limits.
    std::shared_ptr<CVNMediaItemLocalData> mediaItemLocalData() const;
    std::shared_ptr<CVNPlaybackParams> changePlaybackParams() const;
    // Null at the start of the list, as nextAudioMark is at its end.
    std::shared_ptr<CVNAudioMark> previousAudioMark() const {
        return related<CVNAudioMark>(QStringLiteral("previousAudioMark"));
    }
    std::shared_ptr<CVNAudioMark> nextAudioMark() const {
        return related<CVNAudioMark>(QStringLiteral("nextAudioMark"));
    }
    // Passing null detaches the mark on this side. The two links are inverses, so setting one also
    // changes the neighbour's opposite link.
    void setPreviousAudioMark(const std::shared_ptr<CVNAudioMark>& mark);
    void setNextAudioMark(const std::shared_ptr<CVNAudioMark>& mark);

    bool canMorphcue() const;
    // Marks whose times lie within the tolerance are told apart by type, and loops also by their
    // end.
    CVNComparisonResult compare(const CVNAudioMark& other) const;
    // Swaps the operands, so a mark at 10 s gives descending against one at 12 s, and equal marks
    // stay equal.
    CVNComparisonResult compareBackwards(const CVNAudioMark& other) const { return other.compare(*this); }
    // Repairs the mark's place after its time changed: the index it had, or kNotFound after a full re-sort.
    qint64 checkSortedIndex();

    // The result can be handed to updateFromDictionary to restore a mark, its playback parameters
    // included.
    QVariantMap asDictionary() const;
    void updateFromDictionary(const QVariant& dictionary);
    // Gives an empty string when no option is set. The two pan modes are only passed on to the
    // playback parameters' own summary.
    QString optionsAsStringWithFilePanMode(int filePanMode, int inputPanMode) const;

    QString prependTextForMarkTime() const;
    QString prependTextForLoopTime() const;
    QString stringForTypeAndIndex() const;

    void awakeFromFetch() override;
    bool readOnlyStore() const; // the record was read from a store that is never saved

private:
    void setBits(const QString& key, const QVariant& flags);
    void setTenths(const QString& key, const QVariant& seconds);
    // Both swap methods need a non-null direct neighbour and do not check for it. They change
    // links and index together, so neither is correct alone.
    void swapWithPrevious(const std::shared_ptr<CVNAudioMark>& previous);
    void swapWithNext(const std::shared_ptr<CVNAudioMark>& next);
};

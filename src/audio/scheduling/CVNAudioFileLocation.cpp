/*
 * Converts a position between seconds and frames, tells observers when either changes, and lets
 * the time or the rate be driven by another object's value. A setter works out the half it wasn't
 * given through frameForTime or timeForFrame and hands both to doSetTime, which stores them
 * between the will and did notices. follow swaps one observation for another under m_followLock,
 * and its callback feeds new values back through the same setters. Comparison and hash use the
 * time alone, so locations at different rates can be compared.
 */
#include "audio/scheduling/CVNAudioFileLocation.h"

#include "utilities/CVNKeyValueObserver.h"

#include <cmath>

using platform::KeyValueObservingOptionInitial;
using platform::KeyValueObservingOptionNew;

namespace {

const QString kTimeKey = QStringLiteral("time");
const QString kFrameKey = QStringLiteral("frame");
const QString kFramesPerSecondKey = QStringLiteral("framesPerSecond");

// Above this a product of rate and time no longer fits a signed 64-bit frame.
constexpr double kLargestFrameAsDouble = 9.2e18;

} // namespace

// The keys are manual because doSetTime and setFramesPerSecond send the will and did notices
// themselves, and only for values that change.
const platform::ClassInfo& CVNAudioFileLocation::staticClassInfo() {
    using L = CVNAudioFileLocation;
    static const platform::ClassInfo info = [] {
        platform::ClassInfoBuilder<L> b(QStringLiteral("CVNAudioFileLocation"), Object::staticClassInfo());
        b.computed(
             kTimeKey, [](const L& l) { return QVariant(l.time()); },
             [](L& l, const QVariant& v) { l.setTime(v.toDouble()); })
            .computed(
                kFrameKey, [](const L& l) { return QVariant::fromValue<qlonglong>(l.frame()); },
                [](L& l, const QVariant& v) { l.setFrame(v.toLongLong()); })
            .computed(
                kFramesPerSecondKey, [](const L& l) { return QVariant(l.framesPerSecond()); },
                [](L& l, const QVariant& v) { l.setFramesPerSecond(v.toDouble()); })
            .manual(kTimeKey)
            .manual(kFrameKey)
            .manual(kFramesPerSecondKey);
        return b.build();
    }();
    return info;
}

CVNAudioFileLocation::CVNAudioFileLocation(Private, double framesPerSecond) : m_framesPerSecond(framesPerSecond) {}

// An observation's callback casts its observer to this class, so both followings end before the
// members go.
CVNAudioFileLocation::~CVNAudioFileLocation() {
    for (auto* kvo : {&m_timeKvo, &m_framesPerSecondKvo})
        if (*kvo)
            (*kvo)->removeObservation();
}

CVNAudioFileLocation::Ptr CVNAudioFileLocation::initWithFramesPerSecond(double framesPerSecond) {
    return std::make_shared<CVNAudioFileLocation>(Private{}, framesPerSecond);
}

CVNAudioFileLocation::Ptr CVNAudioFileLocation::locationWithTime(double time, double framesPerSecond) {
    Ptr l = initWithFramesPerSecond(framesPerSecond);
    l->setTime(time);
    return l;
}

CVNAudioFileLocation::Ptr CVNAudioFileLocation::locationWithFrame(int64_t frame, double framesPerSecond) {
    Ptr l = initWithFramesPerSecond(framesPerSecond);
    l->setFrame(frame);
    return l;
}

CVNAudioFileLocation::Ptr CVNAudioFileLocation::locationWithTimeFromObject(const platform::ObjectPtr& object,
                                                                           const QString& keyPath,
                                                                           double framesPerSecond) {
    Ptr l = initWithFramesPerSecond(framesPerSecond);
    // Following needs shared_from_this, so it can start only once make_shared has returned, not in
    // the constructor.
    l->setTimeObject(object, keyPath);
    return l;
}

// Rounds to the nearest frame: 1.5 s at 44100 gives 66150. Only exactly -1.0 means unset and
// becomes frame -1, where the product would be -44100; other negative times convert as usual, so
// -0.5 s gives -22050.
int64_t CVNAudioFileLocation::frameForTime(double time, double framesPerSecond) {
    if (time >= std::numeric_limits<double>::infinity())
        return kUnboundedFrame;
    if (time == kUnsetTime)
        return kUnsetFrame;
    // llround's result is unspecified when it doesn't fit, so large products are cut off first, a
    // little under 2^63 (about 9.223e18). Far positive times become unbounded, far negative ones
    // the lowest frame.
    const double product = framesPerSecond * time;
    if (product >= kLargestFrameAsDouble)
        return kUnboundedFrame;
    if (product <= -kLargestFrameAsDouble)
        return std::numeric_limits<int64_t>::min();
    return std::llround(product); // halves away from zero
}

// Undoes frameForTime to within its rounding: 66150 at 44100 gives 1.5 s. The two marker frames
// are tested first, since dividing them would give ordinary times, about -0.00002 s for -1.
double CVNAudioFileLocation::timeForFrame(int64_t frame, double framesPerSecond) {
    if (frame == kUnsetFrame)
        return kUnsetTime;
    if (frame == kUnboundedFrame)
        return std::numeric_limits<double>::infinity();
    return double(frame) / framesPerSecond;
}

void CVNAudioFileLocation::setTime(double time) {
    doSetTime(time, frameForTime(time, framesPerSecond()));
}

// Here the frame is exact and the time derived; in setTime the time is exact and the frame is the
// nearest one.
void CVNAudioFileLocation::setFrame(int64_t frame) {
    doSetTime(timeForFrame(frame, framesPerSecond()), frame);
}

// The time stays and the frame moves: 2 s is frame 88200 at 44100 and 96000 at 48000.
void CVNAudioFileLocation::setFramesPerSecond(double framesPerSecond) {
    if (framesPerSecond == this->framesPerSecond())
        return;
    willChangeValueForKey(kFramesPerSecondKey);
    // Stored before doSetTime so that an observer told of the new frame already reads the rate it
    // belongs to.
    m_framesPerSecond.store(framesPerSecond, std::memory_order_relaxed);
    const double t = time();
    doSetTime(t, frameForTime(t, framesPerSecond));
    didChangeValueForKey(kFramesPerSecondKey);
}

void CVNAudioFileLocation::doSetTime(double time, int64_t frame) {
    // The same time again (unbounded included) announces nothing; NaN never equals itself, so compare bits.
    const double oldTime = this->time();
    const bool timeChanges = !(oldTime == time || (std::isnan(oldTime) && std::isnan(time)));
    // The two are judged apart: a new rate alters the frame alone, while going from 1.0 to
    // 1.000001 s at 44100 alters the time alone, as both round to frame 44100.
    const bool frameChanges = this->frame() != frame;
    if (timeChanges)
        willChangeValueForKey(kTimeKey);
    if (frameChanges)
        willChangeValueForKey(kFrameKey);
    // Both values are stored before the first did notice, so an observer called there reads a
    // matching pair.
    m_time.store(time, std::memory_order_relaxed);
    m_frame.store(frame, std::memory_order_relaxed);
    if (timeChanges)
        didChangeValueForKey(kTimeKey);
    if (frameChanges)
        didChangeValueForKey(kFrameKey);
}

// Ends the old following and observes the new object's key path with an initial call, unless nothing changes.
bool CVNAudioFileLocation::follow(platform::ObjectPtr& heldObject, QString& heldKeyPath,
                                  std::shared_ptr<CVNKeyValueObserver>& kvo, const platform::ObjectPtr& object,
                                  const QString& keyPath, void (*apply)(CVNAudioFileLocation&, const QVariant&)) {
    std::lock_guard lock(m_followLock);
    // Asking for the same object and path again makes no new initial call, so a time set by hand
    // meanwhile stays.
    if (object == heldObject && keyPath == heldKeyPath)
        return false;
    if (kvo)
        kvo->removeObservation();
    kvo.reset();
    // Held before observing, because the initial call arrives from within addKvoWithObject: a
    // nested request for the same object and path then stops at the check above instead of
    // observing twice.
    heldObject = object;
    heldKeyPath = keyPath;
    // Without an object or a path the following just ends, and the location keeps its last value.
    if (!object || keyPath.isEmpty())
        return true;
    // The lambda captures only the function pointer. The location reaches it as the observer
    // argument, which is the shared_from_this passed here, so the static cast holds.
    kvo = CVNKeyValueObserver::addKvoWithObject(
        object, shared_from_this(), keyPath, KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
        [apply](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
                const platform::KeyValueChange& change) {
            apply(*static_cast<CVNAudioFileLocation*>(observer.get()), change.newValue);
        });
    return true;
}

void CVNAudioFileLocation::setTimeObject(const platform::ObjectPtr& object, const QString& keyPath) {
    follow(m_timeObject, m_timeKeyPath, m_timeKvo, object, keyPath, [](CVNAudioFileLocation& l, const QVariant& v) {
        // A null value gives time 0, not the unset -1.
        l.setTime(platform::isNilOrNull(v) ? 0.0 : v.toDouble());
    });
}

void CVNAudioFileLocation::setFramesPerSecondObject(const platform::ObjectPtr& object, const QString& keyPath) {
    follow(m_framesPerSecondObject, m_framesPerSecondKeyPath, m_framesPerSecondKvo, object, keyPath,
           [](CVNAudioFileLocation& l, const QVariant& v) {
               // Read as 0, a null rate would send ordinary times to frame 0 and make timeForFrame
               // divide by zero.
               l.setFramesPerSecond(platform::isNilOrNull(v) ? kDefaultFramesPerSecond : v.toDouble());
           });
}

int CVNAudioFileLocation::compareWithin(const CVNAudioFileLocation& other, double tolerance) const {
    const double a = time(), b = other.time();
    // The second test is for two unbounded times: infinity minus infinity is NaN, which is never
    // below the tolerance.
    if (std::fabs(a - b) < tolerance || a == b)
        return 0;
    return b > a ? -1 : 1;
}

bool CVNAudioFileLocation::isSimilar(const CVNAudioFileLocation& other) const {
    return compareSimilar(other) == 0;
}

bool CVNAudioFileLocation::isEqual(const CVNAudioFileLocation& other) const {
    return compare(other) == 0;
}

bool CVNAudioFileLocation::isEqual(const platform::ObjectPtr& other) const {
    // The cast gives null for a null pointer as well as for another class, so both compare
    // unequal.
    const auto* location = dynamic_cast<const CVNAudioFileLocation*>(other.get());
    return location && isEqual(*location);
}

uint64_t CVNAudioFileLocation::hash() const {
    const double t = time();
    // Casting a double that is out of range to an integer is undefined, so such times are caught
    // here. NaN fails t >= 0 and, like huge times, gives the largest value; negative times go
    // through a signed cast. Otherwise the whole seconds are the hash, 12 for 12.7 s.
    if (!(t >= 0) || t >= 1.8e19)
        return t < 0 ? uint64_t(int64_t(std::max(t, -9.2e18))) : std::numeric_limits<uint64_t>::max();
    return uint64_t(t);
}

CVNAudioFileLocation::Ptr CVNAudioFileLocation::copy() const {
    Ptr c = init();
    // Keeps each object and its key path a matching pair while they are read.
    std::lock_guard lock(m_followLock);
    c->setFramesPerSecond(framesPerSecond());
    c->setFramesPerSecondObject(m_framesPerSecondObject, m_framesPerSecondKeyPath);
    // Comes after the rate, since setting a rate recomputes the frame. If a time object is
    // followed, the initial call below then replaces this time with that object's present value.
    c->doSetTime(time(), frame());
    c->setTimeObject(m_timeObject, m_timeKeyPath);
    return c;
}

QString CVNAudioFileLocation::description() const {
    return QString::asprintf("%1.6f (%lld)", time(), static_cast<long long>(frame()));
}

// The loop status text: the running delay and the loop trainer's messages; switching the trainer and Morphcue.

#include "playback/AudioPlaybackController.h"

#include "audio/CVNTimeStretchAudioPlayer.h"
#include "audio/scheduling/CVNAudioPlaybackEngine.h"
#include "model/CVNMediaItemLocalData.h"
#include "model/CVNModelTypes.h"
#include "model/CVNPlaybackParams.h"
#include "platform/appkit/RunLoopClock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "playback/AudioPlaybackControllerSupport.h"
#include "utilities/CVNPerformBlock.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

using namespace playback_support;

namespace {

// Observers of the trainer switch listen on this key. It is named once so that the will-change and
// did-change calls in doSetLoopTrainerEnabled cannot drift apart.
const QString kLoopTrainerEnabledKey = QStringLiteral("loopTrainerEnabled");

// The English text itself is the lookup key, so changing the wording at a call site also changes
// which translation is found.
QString text(const char* key) {
    return platform::localizedString(QString::fromUtf8(key));
}

// Lists the conversions in the order they stand, flags and precision included: "from %.2fx to
// %.2fx with %d steps" gives "%.2f", "%.2f", "%d". A doubled percent sign is matched as an entry
// of its own, so the letter after it is not taken for a conversion.
QStringList conversions(const QString& format) {
    static const QRegularExpression conversion(QStringLiteral("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z@%]"));
    QStringList found;
    for (auto it = conversion.globalMatch(format); it.hasNext();)
        found.append(it.next().captured());
    return found;
}

// A printf format by its English text; a translation whose conversions differ from the English ones is not used,
// so the arguments always meet the conversions they were written for.
template <class... Args> QString format(const char* key, Args... args) {
    // The lists are compared in order and as text, so a translation that swaps two conversions, or
    // writes %.0f for %.1f, also falls back to English. The arguments must fit the English key,
    // int for %d and double for %f. The format is only known at run time, so the compiler cannot
    // check this.
    const QString english = QString::fromUtf8(key);
    QString chosen = text(key);
    if (conversions(chosen) != conversions(english))
        chosen = english;
    return QString::asprintf(qPrintable(chosen), args...);
}

QString fill(const char* key, const QStringList& parts) {
    return fillLocalizedFormat(QString::fromUtf8(key), parts);
}

QString join(const QString& first, const QString& second) {
    return fill("%@\n%@", {first, second});
}

// The action is an index into the table, so the order of the entries is part of the meaning: 1 is
// the stop action, the same 1 that doSetLoopTrainerEnabled tests before it restores tempo and
// pitch. A number outside the table gives a null string, which leaves that part of the message
// blank.
QString endActionText(int action) {
    struct Entry {
        const char* key;
        const char* text;
    };
    static const Entry entries[] = {
        {"LoopTrainer EndAction Continue Looping", "Afterwards, continue looping."},
        {"LoopTrainer EndAction Stop", "Afterwards, stop playback."},
        {"LoopTrainer EndAction Disable Looping", "Afterwards, disable looping."},
        {"LoopTrainer EndAction Restart", "Afterwards, restart the trainer."},
    };
    if (action < 0 || action >= int(std::size(entries)))
        return {};
    // These keys are not the English wording, unlike those passed to text(), so the English is
    // handed over separately.
    return platform::localizedString(QString::fromUtf8(entries[action].key), QStringLiteral("Localizable"),
                                     QString::fromUtf8(entries[action].text));
}

// Turns a tempo change in percent into a speed factor: 0 gives 1.0, -25 gives 0.75 and 50 gives
// 1.5.
double speedFactor(float tempoChange) {
    return (100.0 + double(tempoChange)) / 100.0;
}

} // namespace

// ---- Switching the trainer

void AudioPlaybackController::setLoopTrainerEnabled(bool on) {
    // Off the main thread the call is only queued and returns before anything has changed. The
    // weak pointer and the torn-down check let a controller that goes away in the meantime drop
    // the request.
    if (!platform::isMainThread()) {
        const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
        platform::DispatchQueue::main()->async([weak, on] {
            if (const auto c = weak.lock(); c && !c->m_tornDown)
                c->setLoopTrainerEnabled(on);
        });
        return;
    }
    if (on == m_loopTrainerEnabled)
        return;
    const SongPtr song = m_currentItemLocalData;
    // Taken before the block, because both the block and the path without a song can change
    // m_morphcue, and the announcement at the end needs the old value.
    const bool morphcueBefore = m_morphcue;
    bool applied = false;
    if (song)
        cvnPerformBlockAndWait(song, [&] {
            applied = true;
            // Morphcue goes off first, so the engine has left it before the trainer is configured
            // and started.
            if (on && m_morphcue)
                doSetMorphcue(false);
            doSetLoopTrainerEnabled(on, song);
            // Morphcue comes back once the trainer is off, when the song still asks for it.
            doUpdateMorphcue(song->morphcue());
        });
    // A deleted song runs no block: the trainer goes off as without a song.
    if (!applied) {
        doSetMorphcue(false);
        // Without a song the request is forced to off, so switching on here leaves the trainer
        // off, and observers hear nothing if it was off already.
        doSetLoopTrainerEnabled(on, nullptr);
    }
    // The trainer the musician switches on takes Morphcue off, and says so.
    if (on && m_morphcue != morphcueBefore)
        announceMorphcueSwitch();
}

// Does the switching for both public setters. With a song it is called from inside that song's
// block. It leaves Morphcue alone, so the caller must run doUpdateMorphcue afterwards.
void AudioPlaybackController::doSetLoopTrainerEnabled(bool on, const SongPtr& song) {
    if (!song)
        on = false;
    // Both early returns come before the will-change call, so each will-change is matched by the
    // did-change at the end.
    if (on == m_loopTrainerEnabled)
        return;
    willChangeValueForKey(kLoopTrainerEnabledKey);
    m_loopTrainerEnabled = on;
    const ParamsPtr tempoParams = tempoPlaybackParams(), pitchParams = pitchPlaybackParams();
    if (!song) {
        // With no song there are no Morphcue claims to consult, so the saved tempo and pitch are
        // not written back.
        if (m_engine)
            m_engine->setLoopTrainerEnabled(false);
    } else if (on) {
        // The user's own tempo and pitch are kept here, before the engine's trainer starts to step
        // them. Switching off reads them back, so this must stay ahead of the engine's enable
        // call.
        m_loopTrainerUserTempo = tempoParams ? tempoParams->tempoAsFloat() : 0.0f;
        m_loopTrainerUserPitch = pitchParams ? pitchParams->pitchAsFloat() : 0.0f;
        if (m_engine) {
            const auto number = [&](const char* key) {
                return doubleFrom(song->valueForKey(QString::fromLatin1(key)));
            };
            const auto flag = [&](const char* key) { return boolFrom(song->valueForKey(QString::fromLatin1(key))); };
            // The plan is the one the settings sheet shows: an unset count reads as its default there (ten
            // steps, one repeat each), and with neither switch set the tempo is what steps. The increments
            // follow from those values, not from ones stored before a value was first set.
            const int steps = std::max(1, song->loopTrainerNumLoopsAsInt());
            const int repeats = std::max(1, song->loopTrainerRepeatStep());
            const bool pitchOn = flag("loopTrainerPitchEnabled");
            const bool tempoOn = flag("loopTrainerTempoEnabled") || !pitchOn;
            const float startTempo = song->loopTrainerStartTempoAsFloat(),
                        endTempo = song->loopTrainerEndTempoAsFloat();
            const float startPitch = float(number("loopTrainerStartPitch"));
            const float endPitch = float(number("loopTrainerEndPitch"));
            m_engine->setLoopTrainerNumLoops(steps);
            m_engine->setLoopTrainerStepRepeats(repeats);
            // The total counts passes through the loop: ten steps with three repeats each make 30.
            m_engine->setLoopTrainerRepetitions(steps * repeats);
            m_engine->setLoopTrainerEndAction(intFrom(song->valueForKey(QStringLiteral("loopTrainerEndAction"))));
            m_engine->setLoopTrainerTempoEnabled(tempoOn);
            m_engine->setLoopTrainerStartTempo(startTempo);
            m_engine->setLoopTrainerEndTempo(endTempo);
            m_engine->setLoopTrainerTempoIncrementAmount(
                CVNMediaItemLocalData::trainerIncrement(startTempo, endTempo, steps));
            m_engine->setLoopTrainerPitchEnabled(pitchOn);
            m_engine->setLoopTrainerStartPitch(startPitch);
            m_engine->setLoopTrainerEndPitch(endPitch);
            m_engine->setLoopTrainerPitchIncrementAmount(
                CVNMediaItemLocalData::trainerIncrement(startPitch, endPitch, steps));
        }
        // The trainer advances by loop passes, so looping is switched on before the engine's
        // trainer starts. Switching the trainer off later does not switch looping back off.
        if (!song->loopEnabledAsBool())
            song->setLoopEnabledAsBool(true);
        if (m_engine)
            m_engine->setLoopTrainerEnabled(true);
    } else {
        // The engine's trainer is stopped before the values are restored. The end-reached flag is
        // read after this call, here and again in setupLoopStatusText, so it has to survive the
        // stop.
        if (m_engine)
            m_engine->setLoopTrainerEnabled(false);
        // A run cut short, or one that stopped playback at its end, gives the user's values back; after the
        // other end actions the trained values stay. Values the song's Morphcue marks change are left alone.
        const bool restore = !m_engine || !m_engine->loopTrainerEndReached() || m_engine->loopTrainerEndAction() == 1;
        if (restore) {
            // Tempo and pitch are tested separately: if the claims hold only the tempo flag, the
            // tempo stays as it is and the pitch still goes back to the user's value.
            const uint32_t claims = song->morphcueChangedParamFlagsAsBits();
            if (tempoParams && !(claims & CVNPlaybackParamFlagTempo))
                tempoParams->setTempoAsFloat(m_loopTrainerUserTempo);
            if (pitchParams && !(claims & CVNPlaybackParamFlagPitch))
                pitchParams->setPitchAsFloat(m_loopTrainerUserPitch);
        }
    }
    didChangeValueForKey(kLoopTrainerEnabledKey);
}

// ---- Morphcue

void AudioPlaybackController::setMorphcue(bool on) {
    // Without a current song the call does nothing, since the switch is stored in the song.
    const SongPtr song = m_currentItemLocalData;
    if (!song)
        return;
    const bool before = m_morphcue;
    cvnPerformBlockAndWait(song, [&] {
        // The trainer must be off before doUpdateMorphcue runs, because that keeps Morphcue off
        // while the trainer is on. Stopping it first also puts the user's tempo and pitch back
        // before the song's Morphcue is switched.
        if (on && m_loopTrainerEnabled)
            doSetLoopTrainerEnabled(false, song);
        song->setMorphcue(on);
        // The record's observation brings the same value; taking it here keeps the switch in step at once.
        doUpdateMorphcue(song->morphcue());
    });
    // Only the musician's switch is announced: a song that comes back (or another song) with Morphcue on is not.
    if (m_morphcue != before)
        announceMorphcueSwitch();
}

// No value stands behind this key. The empty pair of calls is used purely as a signal to
// observers, apart from the "morphcue" key, which reports changes from any source.
void AudioPlaybackController::announceMorphcueSwitch() {
    willChangeValueForKey(QStringLiteral("morphcueAnnouncement"));
    didChangeValueForKey(QStringLiteral("morphcueAnnouncement"));
}

// Keeps the two features exclusive: the song's wish counts only while the trainer is off. It reads
// m_loopTrainerEnabled, so call it after the trainer has been switched.
void AudioPlaybackController::doUpdateMorphcue(bool songMorphcue) {
    doSetMorphcue(songMorphcue && !m_loopTrainerEnabled);
}

void AudioPlaybackController::doSetMorphcue(bool on) {
    if (!changeValue(m_morphcue, on, QStringLiteral("morphcue")))
        return;
    if (m_engine)
        m_engine->setMildMorphcue(on);
    // The mark list is rebuilt only after a real change, once the flag and the engine both hold
    // the new value.
    updateSortedAudioMarkProxyArray();
}

// ---- The running delay and the trainer's messages

void AudioPlaybackController::setPlaybackDelayTimeRemaining(double seconds) {
    // Rebuilding on each change is cheap for observers, because setupLoopStatusText reports only a
    // different label: 2.9 and 2.3 seconds of an ordinary delay both read as 3.
    if (changeValue(m_playbackDelayTimeRemaining, seconds, QStringLiteral("playbackDelayTimeRemaining")))
        setupLoopStatusText();
}

// Shows the trainer's message and starts its time again. The work is queued to the main thread, so
// the text is not yet updated when this returns.
void AudioPlaybackController::loopTrainerMessageTimerStart() {
    const std::weak_ptr<AudioPlaybackController> weak = weakSelf();
    platform::DispatchQueue::main()->async([weak] {
        const auto c = weak.lock();
        if (!c || c->m_tornDown)
            return;
        // The old timer is cancelled first, so a new message gets its full time and is not cut off
        // by the previous one.
        if (const auto running = std::exchange(c->m_loopTrainerMessageTimer, nullptr))
            running->invalidate();
        // Progress stays up between passes; the last word after the trainer stops goes sooner.
        c->m_loopTrainerMessageTimer =
            appkit::RunLoopClock::main().schedule(c->m_loopTrainerEnabled ? 5.0 : 3.0, [weak] {
                if (const auto owner = weak.lock(); owner && !owner->m_tornDown)
                    owner->loopTrainerMessageTimerExpired();
            });
        // This must follow the assignment of the timer, since the trainer's text is built only
        // while a timer exists.
        c->setupLoopStatusText();
    });
}

void AudioPlaybackController::loopTrainerMessageTimerExpired() {
    // Clearing the member is what hides the message: the rebuild below then leaves out the trainer
    // part, and a running delay stays visible.
    if (const auto timer = std::exchange(m_loopTrainerMessageTimer, nullptr))
        timer->invalidate();
    setupLoopStatusText();
}

// Builds the delay and the trainer part independently, joins them with a blank line when both are
// present, and notifies observers only if the result differs from the current label.
void AudioPlaybackController::setupLoopStatusText() {
    QString delay, trainer;

    const double countdown = m_delayedPlaybackCurrentDelayTime;
    if (m_playbackDelayTimeRemaining > 0 || countdown > 0) {
        // A countdown before playback takes precedence over the player's remaining delay and is
        // never shown as a loop delay.
        const bool counting = countdown > 0;
        const float v = float(counting ? countdown : m_playbackDelayTimeRemaining);
        const bool loopDelay = !counting && m_audioPlayer && m_audioPlayer->playbackDelayIsLoopDelay();
        // A loop delay is shown in tenths, others in whole seconds rounded up, so 2.3 reads as 3
        // and the last second as 1.
        const float shown = loopDelay ? v : std::ceil(v);
        // The unrounded value is tested as well: with 0.04 seconds left, rounding up would still
        // show a full second.
        if (shown > 0 && v > 0.05f) {
            delay = loopDelay ? format("Loop Delay %.1f", double(shown)) : format("Playback Delay %.0f", double(shown));
            if (counting)
                delay += fill("\n%@", {text("Press Play to cancel the delay.")});
        }
    }

    if (m_loopTrainerMessageTimer && m_engine) {
        const CVNAudioPlaybackEngine& e = *m_engine;
        const int n = int(e.loopTrainerNumLoops()), r = int(e.loopTrainerStepRepeats());
        const int stepsLeft = int(e.loopTrainerNumLoopsRemaining());
        const int repsLeft = int(e.loopTrainerStepRepetitionsRemaining());
        const int loopsLeft = int(e.loopTrainerRepetitionsRemaining());
        if (!m_loopTrainerEnabled) {
            // The timer can outlive the trainer, so this closing message is shown after the switch
            // has gone off. The engine's end flag tells a completed run from one cut short.
            trainer = text(e.loopTrainerEndReached() ? "Loop Trainer Finished" : "Loop Trainer Disabled");
        } else if (stepsLeft == n && repsLeft == r) {
            // Nothing has been used up yet, so this is the first pass and the whole plan is shown.
            const bool tempo = e.loopTrainerTempoEnabled(), pitch = e.loopTrainerPitchEnabled();
            const double fromTempo = speedFactor(e.loopTrainerStartTempo()),
                         toTempo = speedFactor(e.loopTrainerEndTempo());
            const double fromPitch = e.loopTrainerStartPitch(), toPitch = e.loopTrainerEndPitch();
            QString plan;
            if (tempo && !pitch)
                plan = format("Changing the tempo from %.2fx to %.2fx with %d steps.", fromTempo, toTempo, n);
            else if (pitch && !tempo)
                plan = format("Changing the pitch from %.2f to %.2f semitones with %d steps.", fromPitch, toPitch, n);
            else
                plan = format("Changing the tempo from %.2fx to %.2fx and the pitch from %.2f to %.2f semitones with "
                              "%d steps.",
                              fromTempo, toTempo, fromPitch, toPitch, n);
            // With one repetition the number of loops equals the number of steps, so the sentence
            // is dropped. Ten steps of three repetitions read as 30 loops in total.
            const QString repeats =
                r > 1 ? format("%d repetitions of each step for %d loops in total.", r, int(e.loopTrainerRepetitions()))
                      : QString(QLatin1String(""));
            trainer = fill("%@\n%@ %@ %@\n%@",
                           {text("Loop Trainer Enabled:"), plan, repeats, endActionText(e.loopTrainerEndAction()),
                            text("Select 'Loop Menu -> Ramp-Wise Settings...' to change options.")});
        } else if (loopsLeft >= 2) {
            trainer = format("Loop Trainer: %d loops remaining.", loopsLeft);
            // The engine counts down and the text counts up. With n = 10 and 8 steps left this is
            // step 3; with r = 3 and 2 repetitions left it is repetition 2.
            if (r > 1)
                trainer = join(trainer, format("Step %d of %d: repetition %d of %d at this level.", n + 1 - stepsLeft,
                                               n, r + 1 - repsLeft, r));
        } else if (loopsLeft == 1) {
            trainer = text("Loop Trainer: Last loop.");
        } else {
            // No passes are left but the trainer is still switched on, so the end is reported
            // without waiting for the switch.
            trainer = text("Loop Trainer Finished");
        }
    }

    // Stays null when there is nothing to show.
    QString label;
    if (!delay.isEmpty() || !trainer.isEmpty())
        label = fill("%@%@%@",
                     {delay, !delay.isEmpty() && !trainer.isEmpty() ? QStringLiteral("\n\n") : QString(), trainer});
    // Qt treats a null and an empty string as equal, so nullness is compared separately to catch a
    // change between the two.
    if (label.isNull() == m_loopStatusLabelText.isNull() && label == m_loopStatusLabelText)
        return;
    assignValue(m_loopStatusLabelText, label, QStringLiteral("loopStatusLabelText"));
}

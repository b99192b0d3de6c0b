// Marks of a song: lookup by identifier or time, adding without duplicates, deleting, and short-label updates
// for the marks of a label preset.
#include "store/CVNMediaController.h"

#include "model/CVNAudioMark.h"
#include "model/CVNMediaItemLocalData.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "utilities/CVNPerformBlock.h"
#include "utilities/CVNUUID.h"

#include <cmath>

using platform::FetchRequest;
using platform::Predicate;

namespace {

// Largest gap at which two times still count as the same, both for a mark's start and for a loop's
// end. A mark at 12.0 answers a request for 11.95 or 12.08, but not one for 12.2.
constexpr double kMarkTolerance = 0.1;

// Predicate variables travel as QVariant, whose type follows the static type of what is stored, so
// the record is first turned into the general ObjectPtr.
QVariant objectValue(const platform::ManagedObjectPtr& record) {
    return QVariant::fromValue(platform::ObjectPtr(record));
}

} // namespace

// Does not enter the context's queue itself: both callers wrap it in cvnPerformBlockAndWait on the
// song, and a new caller must do the same. A null song, or one without a context, gives null.
CVNMediaController::MarkPtr CVNMediaController::doAudioMarkForMILD(const SongPtr& song, const QString& uuid) {
    auto context = song ? song->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    const Predicate predicate =
        cachedPredicate(QStringLiteral("kCachedAudioMarkUUIDPredicate"),
                        QStringLiteral("(mediaItemLocalData == $MILD) AND (uuid == $UUID)"))
            .withSubstitutionVariables({{QStringLiteral("MILD"), objectValue(song)}, {QStringLiteral("UUID"), uuid}});
    FetchRequest request(CVNAudioMark::kEntityName);
    request.setPredicate(predicate);
    platform::StoreError error;
    const auto fetched = context->executeFetchRequest(request, &error);
    // A failed fetch is logged and then looks to the caller just like an identifier that was not
    // found.
    if (!fetched) {
        CVNLogWarning(QStringLiteral("Fetch error searching for audio mark in mild %1 with uuid %2: %3")
                   .arg(song->persistentID().toString(), uuid, error.description()));
        return nullptr;
    }
    // Each fetched record is checked again for its type and its owner, by object ID, before it is
    // accepted. If several marks of the song carry the same identifier, the first one fetched is
    // returned.
    for (const auto& record : *fetched) {
        auto mark = std::dynamic_pointer_cast<CVNAudioMark>(record);
        if (mark && mark->mediaItemLocalData() && mark->mediaItemLocalData()->objectID() == song->objectID())
            return mark;
    }
    return nullptr;
}

CVNMediaController::MarkPtr CVNMediaController::audioMarkForMILD(const SongPtr& song, const QString& uuid) {
    if (uuid.isEmpty() || !song)
        return nullptr;
    MarkPtr mark;
    cvnPerformBlockAndWait(song, [&] { mark = doAudioMarkForMILD(song, uuid); });
    return mark;
}

// Looks by identifier first and by time second. The time search walks the marks in ascending order
// and depends on that order to stop early.
CVNMediaController::MarkPtr CVNMediaController::audioMarkFromMediaItemLocalData(const SongPtr& song, double time,
                                                                                const QVariant& loopTime,
                                                                                const QString& uuid) {
    if (!song)
        return nullptr;
    MarkPtr answer;
    cvnPerformBlockAndWait(song, [&] {
        // A hit by identifier wins even if its time or kind differs from what was asked. An empty
        // or unknown identifier falls through to the time search.
        if (!uuid.isEmpty() && (answer = doAudioMarkForMILD(song, uuid)))
            return;
        // Both an invalid and a null variant mean that a position mark is wanted; anything else
        // asks for a loop.
        const bool withLoop = loopTime.isValid() && !loopTime.isNull();
        const double loopEnd = withLoop ? loopTime.toDouble() : 0.0;
        for (const auto& mark : song->sortedAudioMarkArrayAscending(true)) {
            // Positive while the mark lies before the requested time. For time 10.0, a mark at 9.5
            // gives 0.5 and is passed over, one at 10.05 gives -0.05 and is close enough, and one
            // at 10.3 gives -0.3 and ends the search.
            const double d = time - mark->timeAsInterval();
            if (std::fabs(d) <= kMarkTolerance) {
                const bool isLoop = mark->type() == CVNAudioMarkTypeLoop;
                if (withLoop) {
                    // A position mark never answers a request for a loop, nor a loop one for a
                    // position, so the two kinds can share a start time.
                    if (!isLoop)
                        continue;
                    // A loop must agree at both ends: a request for 10.0 to 15.0 accepts a loop
                    // from 10.05 to 14.95.
                    const double e = loopEnd - mark->loopTimeAsInterval();
                    if (std::fabs(e) <= kMarkTolerance) {
                        answer = mark;
                        return;
                    }
                    if (e < -kMarkTolerance)
                        return;
                } else if (!isLoop) {
                    answer = mark;
                    return;
                }
            } else if (d < -kMarkTolerance) {
                return; // the mark lies beyond the time, and so do the rest
            }
        }
    });
    return answer;
}

// Null has more than one meaning here: no song, no record created, or a matching mark already
// present while findExisting is false.
CVNMediaController::MarkPtr CVNMediaController::addAudioMarkToMediaItemLocalData(const SongPtr& song, double time,
                                                                                 const QVariant& loopTime,
                                                                                 const QString& uuid,
                                                                                 bool findExisting) {
    if (!song)
        return nullptr;
    // With a position mark at 30.0, adding another at 30.05 creates nothing: the caller gets the
    // existing mark or null, depending on findExisting.
    if (auto existing = audioMarkFromMediaItemLocalData(song, time, loopTime, uuid))
        return findExisting ? existing : nullptr;
    MarkPtr mark;
    cvnPerformBlockAndWait(song, [&] {
        auto context = song->managedObjectContext();
        mark = CVNAudioMark::createInContext(context);
        if (!mark)
            return;
        const bool withLoop = loopTime.isValid() && !loopTime.isNull();
        mark->setValueForKey(uuid.isEmpty() ? CVNUUID::uuid().asString() : uuid, QStringLiteral("uuid"));
        mark->setTime(time);
        // Loop time and type are set from the same test so that they agree; the time search tells
        // loops from positions by the type alone.
        mark->setLoopTime(withLoop ? loopTime : QVariant());
        mark->setType(withLoop ? CVNAudioMarkTypeLoop : CVNAudioMarkTypePosition);
        // The link to the song is what the identifier lookup filters on, so a mark without it
        // would not be found there.
        song->addAudioMarkObject(mark);
        cvnSaveContextAsync(context);
    });
    return mark;
}

void CVNMediaController::deleteAudioMark(const MarkPtr& mark) {
    if (!mark)
        return;
    cvnPerformBlockAndWait(mark, [&] {
        auto context = mark->managedObjectContext();
        // Both neighbours are read before anything is unlinked. In a chain A, B, C, deleting B
        // joins A and C, while deleting A leaves B with a null previous mark.
        auto previous = mark->previousAudioMark();
        auto next = mark->nextAudioMark();
        // The sorted chain closes over the gap.
        if (previous)
            previous->setNextAudioMark(next);
        if (next)
            next->setPreviousAudioMark(previous);
        if (auto song = mark->mediaItemLocalData())
            song->removeAudioMarkObject(mark);
        context->deleteObject(mark);
        cvnSaveContextAsync(context);
    });
}

CVNMediaController::MarkPtr CVNMediaController::audioMarkForObjectID(const platform::ManagedObjectID& objectID) {
    if (!objectID.isValid())
        return nullptr;
    auto context = managedObjectContext();
    MarkPtr mark;
    cvnPerformBlockAndWait(context, [&] {
        platform::StoreError error;
        // An ID that belongs to another kind of record fails the cast and gives null, as a missing
        // record does.
        mark = std::dynamic_pointer_cast<CVNAudioMark>(context->existingObjectWithID(objectID, &error));
        if (!mark)
            errorStringFromCoreDataError(error, QStringLiteral("CVNMediaController:audioMarkForObjectID"));
    });
    return mark;
}

std::optional<QList<CVNMediaController::MarkPtr>>
CVNMediaController::marksUsingPresetLabel(const QString& label, const QString& shortLabel, const ContextPtr& given) {
    // Only null strings are refused; an empty short label is a valid request.
    if (label.isNull() || shortLabel.isNull())
        return std::nullopt;
    auto context = given ? given : managedObjectContext();
    if (!context)
        return std::nullopt;
    // Exact comparisons: a label's own * or ? is a character, not a pattern.
    const Predicate predicate =
        cachedPredicate(QStringLiteral("kAudioMarksWithMatchingLabelPredicate"),
                        QStringLiteral("(label == $LABEL) AND NOT (shortLabel == $SHORTLABEL)"))
            .withSubstitutionVariables({{QStringLiteral("LABEL"), label}, {QStringLiteral("SHORTLABEL"), shortLabel}});
    std::optional<QList<MarkPtr>> out;
    cvnPerformBlockAndWait(context, [&] {
        FetchRequest request(CVNAudioMark::kEntityName);
        request.setPredicate(predicate);
        // Unsaved edits in the context count too, so a mark relabelled a moment ago is matched by
        // its current values.
        request.setIncludesPendingChanges(true);
        const auto fetched = context->executeFetchRequest(request);
        // A failed fetch and an empty result both leave the answer unset, so callers need a single
        // test for nothing to update.
        if (!fetched || fetched->isEmpty())
            return;
        QList<MarkPtr> marks;
        for (const auto& record : *fetched)
            if (auto mark = std::dynamic_pointer_cast<CVNAudioMark>(record))
                marks.append(mark);
        out = marks;
    });
    return out;
}

qsizetype CVNMediaController::numberOfExistingMarksUsingPresetLabel(const QString& label, const QString& shortLabel) {
    const auto marks = marksUsingPresetLabel(label, shortLabel, nullptr);
    return marks ? marks->size() : 0;
}

void CVNMediaController::updateMarks(const QList<MarkPtr>& marks, const QString& shortLabel,
                                     const ContextPtr& context) {
    if (marks.isEmpty() || !context)
        return;
    // The list and the label are captured by value because the block may run after this method has
    // returned. A mark may be deleted in the meantime, hence the check inside the loop.
    context->performBlock([marks, shortLabel] {
        for (const auto& mark : marks)
            if (!mark->isDeleted())
                mark->setShortLabel(shortLabel);
    });
    cvnSaveContextAsync(context);
}

void CVNMediaController::updateExistingMarksToShortLabel(const QString& shortLabel, const QString& presetLabel,
                                                         const ContextPtr& given, bool promptUser,
                                                         std::function<void()> completion) {
    // Settled once, so the marks are changed in the same context they were fetched from.
    auto context = given ? given : managedObjectContext();
    const auto marks = marksUsingPresetLabel(presetLabel, shortLabel, context);
    if (!marks)
        return;
    if (!promptUser) {
        updateMarks(*marks, shortLabel, context);
        return;
    }
    const QString title =
        platform::localizedString(QStringLiteral("Change Existing Marks Short Label Title"),
                                  QStringLiteral("Localizable"), QStringLiteral("Update Existing Marks"));
    // The count fills %1 first; the three strings then go in with a single arg call, so a label
    // that itself contains something like %3 is shown as typed.
    const QString message =
        platform::localizedString(
            QStringLiteral("Change existing marks prompt"), QStringLiteral("Localizable"),
            QStringLiteral("Found %1 mark(s) using label '%2' that are not using short label '%3'.\n\nUpdate them to "
                           "short label '%4?'"))
            .arg(marks->size())
            .arg(presetLabel, shortLabel, shortLabel);
    // The open alert does not keep the controller alive; if it is gone when the user answers,
    // nothing is changed.
    std::weak_ptr<CVNMediaController> weak = self();
    m_options.alertPresenter->showAlert(
        title, message,
        {platform::localizedString(QStringLiteral("Cancel"), {}, {}),
         platform::localizedString(QStringLiteral("OK"), {}, {})},
        [weak, marks = *marks, shortLabel, context, completion = std::move(completion)](int button) {
            // Button 1 is OK, by its place in the list above. The completion follows only that
            // answer, after the update has been handed to the context.
            auto me = weak.lock();
            if (!me || button != 1)
                return;
            me->updateMarks(marks, shortLabel, context);
            if (completion)
                completion();
        });
}

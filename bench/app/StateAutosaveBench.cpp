// The window state's save soon after a change, with a play queue of 20,000 songs (all of a library played from its
// first song): each click or key starts it, so it runs on the main thread while the musician works, and no single
// save may hold the window for a frame (16 ms). Measured: the save that finds nothing changed (most clicks), and
// the save that writes (the current song moved). Beside them the anchor: the same property list written with a
// plain QSaveFile.
#include "BenchSupport.h"

#include "platform/appkit/RestorationState.h"
#include "platform/foundation/PropertyList.h"
#include "utilities/CVNMediaItemSummaryData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

const int kSongs = vbench::size(20000, 200);
const int kRuns = vbench::size(40, 3);

// What the application delegate keeps for the queue, in the same form.
class QueueState : public appkit::RestorableState {
public:
    QueueState() {
        for (int i = 0; i < kSongs; ++i) {
            const qint64 id = 1000000 + i;
            m_ids.append(QVariantMap{{QStringLiteral("persistentID"), id}});
            m_summaries.append(QVariant::fromValue<platform::CodingPtr>(std::make_shared<CVNMediaItemSummaryData>(
                QStringLiteral("Song %1").arg(i), QStringLiteral("Album %1").arg(i % 2000),
                QStringLiteral("Artist %1").arg(i % 500), id)));
        }
    }
    QStringList restorableStateKeyPaths() const override { return {}; }
    QVariant restorableValue(const QString&) const override { return {}; }
    void restoreValue(const QString&, const QVariant&) override {}
    void encodeRestorableState(QVariantMap& coder) const override {
        coder.insert(QStringLiteral("mainWindowGeometry"), QByteArray(66, '\x01'));
        coder.insert(QStringLiteral("currentItemIndex"), m_index);
        coder.insert(QStringLiteral("playbackItemsPersistentIDArray"), m_ids);
        coder.insert(QStringLiteral("playbackPlaylistName"), QStringLiteral("All Songs"));
        coder.insert(QStringLiteral("playbackItemSummaryArray"), m_encoded.propertyListArray(m_summaries));
        coder.insert(QStringLiteral("appMode"), 0);
        coder.insert(QStringLiteral("showTunesList"), true);
    }
    qint64 m_index = 0;

private:
    QVariantList m_ids;
    QVariantList m_summaries;
    mutable CVNMediaItemSummaryPropertyListCache m_encoded; // as the delegate keeps it
};

struct Figures {
    double mean = 0, worst = 0;
};

// `after` runs outside the timing (the background write waited for, so that none piles up).
template <class F, class G> Figures measure(F&& step, G&& after) {
    std::vector<double> ms;
    step(); // warms the caches; not counted
    after();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        after();
    }
    return {std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size()), *std::max_element(ms.begin(), ms.end())};
}

void report(const char* what, const Figures& f, const Figures& anchor) {
    std::printf("  %-36s mean %7.2f ms  worst %7.2f ms  ratio to the anchor %5.2f (worst %5.2f)\n", what, f.mean,
                f.worst, anchor.mean > 0 ? f.mean / anchor.mean : -1.0,
                anchor.worst > 0 ? f.worst / anchor.worst : -1.0);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QueueState state;
    appkit::RestorationStore store(dir.filePath(QStringLiteral("SavedState.plist")));
    store.registerObject(QStringLiteral("application"), &state);
    if (store.saveIfChanged() == appkit::RestorationStore::SaveResult::Failed) {
        std::fprintf(stderr, "the state could not be saved\n");
        return 1;
    }
    const auto none = [] {};
    const auto drained = [&] { store.waitForBackgroundWrites(); };
    // As the window saves now: gathered and compared here, made and written on the writer's thread.
    const Figures unchanged = measure([&] { store.saveIfChangedInBackground(); }, drained);
    const Figures moved = measure(
        [&] {
            ++state.m_index;
            store.saveIfChangedInBackground();
        },
        drained);
    const Figures movedWhole = measure(
        [&] {
            ++state.m_index;
            store.saveIfChangedInBackground();
            store.waitForBackgroundWrites();
        },
        none);
    // The whole save on the calling thread, as the quit's own save runs.
    const Figures whole = measure(
        [&] {
            ++state.m_index;
            store.saveIfChanged();
        },
        none);
    // The anchor: the same state, gathered once, written as a property list through a plain QSaveFile.
    QVariantMap plain;
    state.encodeRestorableState(plain);
    const QVariantMap file{{QStringLiteral("application"), plain}};
    const QString anchorPath = dir.filePath(QStringLiteral("Anchor.plist"));
    const Figures anchor = measure(
        [&] {
            const auto bytes = platform::plist::write(file, platform::PropertyListFormat::Binary);
            QSaveFile out(anchorPath);
            if (bytes && out.open(QIODevice::WriteOnly)) {
                out.write(*bytes);
                out.commit();
            }
        },
        none);
    std::printf("window-state save with a queue of %d songs (%d runs each; goal: main thread worst under 16 ms):\n",
                kSongs, kRuns);
    report("main thread, nothing changed", unchanged, anchor);
    report("main thread, the song moved", moved, anchor);
    report("writer's thread, the song moved", movedWhole, anchor);
    report("all on one thread (the quit's save)", whole, anchor);
    std::printf("  %-36s mean %7.2f ms  worst %7.2f ms\n", "anchor: plist + QSaveFile", anchor.mean, anchor.worst);
    store.unregisterObject(QStringLiteral("application"), false);
    return 0;
}

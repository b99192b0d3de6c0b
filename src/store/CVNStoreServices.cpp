/*
 * Supplies the default behaviour of three store services: alerts are logged and answered with
 * button 0, delayed blocks run on the main queue unless cancelled, and a BPM request for an opened
 * asset is passed on by its path. The scheduler and its pending calls meet in one shared State,
 * whose live set decides whether a block still runs.
 */
#include "store/CVNStoreServices.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "store/CVNMediaAsset.h"

#include <QSet>
#include <mutex>

void CVNStoreAlertPresenter::showAlert(const QString& title, const QString& message, const QStringList&,
                                       Completion completion) {
    CVNLog(QStringLiteral("%1: %2").arg(title, message));
    if (completion)
        platform::DispatchQueue::main()->async([completion = std::move(completion)] { completion(0); });
}

struct CVNDelayScheduler::State {
    std::mutex lock;
    Token next = 0;
    QSet<Token> live;
};

std::shared_ptr<CVNDelayScheduler::State> CVNDelayScheduler::state() {
    if (!m_state)
        m_state = std::make_shared<State>();
    return m_state;
}

CVNDelayScheduler::Token CVNDelayScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> block) {
    auto s = state();
    Token token;
    {
        std::lock_guard guard(s->lock);
        token = ++s->next;
        s->live.insert(token);
    }
    // Holding State weakly means that a call still pending when the scheduler is gone finds
    // nothing to lock and drops its block.
    platform::DispatchQueue::main()->after(delay, [weak = std::weak_ptr<State>(s), token, block = std::move(block)] {
        auto s = weak.lock();
        if (!s)
            return;
        {
            std::lock_guard guard(s->lock);
            if (!s->live.remove(token))
                return; // cancelled
        }
        // Called after the lock is released, so the block may itself schedule or cancel without
        // deadlocking.
        block();
    });
    return token;
}

void CVNDelayScheduler::cancel(Token token) {
    auto s = state();
    std::lock_guard guard(s->lock);
    s->live.remove(token);
}

void CVNMusicLibraryBridge::loadBPMFromOpenedAsset(const CVNMediaAsset& asset, CVNMediaItemLocalData& song) {
    loadBPMFromAVAsset(asset.path(), song);
}

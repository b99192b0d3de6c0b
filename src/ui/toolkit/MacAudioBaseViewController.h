#pragma once

#include "platform/appkit/ViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "ui/toolkit/CVNNotificationManager.h"
#include "utilities/CVNKeyValueObserver.h"

#include <atomic>
#include <functional>
#include <memory>

class CVNConfigData;
class CVNMediaController;
class CVNMediaItemLocalData;
class MacAudioBaseViewController;

// A change block. Blocks are compared by identity: setting the block already held changes nothing.
template <class... Args> using CVNBlock = std::shared_ptr<const std::function<void(Args...)>>;
template <class... Args, class F> CVNBlock<Args...> cvnBlock(F&& f) {
    return std::make_shared<const std::function<void(Args...)>>(std::forward<F>(f));
}

// The base of the main window's panes: the shared objects they talk to, the current song kept equal to the
// playback controller's, change blocks that each start their observation while they are set and always run on
// the main thread, and a hook for the pane's own notification observers once its view exists.
//
// Made with std::make_shared (or make<T>()). Nothing in construction needs a shared owner: a block assigned
// before one exists (in a subclass constructor) starts its observation in finishSetUp, which make<T>() and the
// first setView/loadView call. Subclasses build their view in makeView and set their blocks in loadView after
// calling the base, or later.
class MacAudioBaseViewController : public appkit::ViewController {
    VELLORA_OBJECT(MacAudioBaseViewController)
public:
    using Pane = MacAudioBaseViewController&;
    using PositionBlock = CVNBlock<Pane, double>;
    using PlayheadActionBlock = CVNBlock<Pane, uint64_t, double>;
    using DoubleBlock = CVNBlock<Pane, double>;
    using BoolBlock = CVNBlock<Pane, bool>;
    using ModeBlock = CVNBlock<Pane, int32_t>;
    using IndexBlock = CVNBlock<Pane, int64_t>;
    using RecordBlock = CVNBlock<Pane, platform::ObjectPtr>;
    using ImportStatusBlock = CVNBlock<Pane, platform::ObjectPtr, int32_t, float>;

    MacAudioBaseViewController();
    ~MacAudioBaseViewController() override;

    template <class T = MacAudioBaseViewController, class... Args> static std::shared_ptr<T> make(Args&&... args) {
        auto pane = std::make_shared<T>(std::forward<Args>(args)...);
        pane->finishSetUp();
        return pane;
    }
    // Starts what was deferred while no shared owner held the pane; harmless to call again.
    void finishSetUp();

    bool viewIsVisible() const { return m_viewIsVisible; }
    void setViewIsVisible(bool visible) { m_viewIsVisible = visible; }
    bool didSetView() const { return m_didSetView; }
    bool didLoadView() const { return m_didLoadView; }

    platform::ObjectPtr appController();
    void setAppController(const platform::ObjectPtr& controller) { m_appController = controller; }
    platform::ObjectPtr audioPlaybackController();
    void setAudioPlaybackController(const platform::ObjectPtr& controller) { m_audioPlaybackController = controller; }
    std::shared_ptr<CVNMediaController> cvnMediaController();
    void setCvnMediaController(const std::shared_ptr<CVNMediaController>& c) { m_cvnMediaController = c; }
    platform::ManagedObjectContextPtr managedObjectContext();
    void setManagedObjectContext(const platform::ManagedObjectContextPtr& c) { m_managedObjectContext = c; }
    std::shared_ptr<CVNConfigData> cd() const { return m_cd; }
    void setCd(const std::shared_ptr<CVNConfigData>& cd) { m_cd = cd; }
    CVNNotificationManager* notificationManager() const { return m_notificationManager.get(); }

    // The current song's record, or none.
    platform::ObjectPtr mild() const { return m_mild; }
    std::shared_ptr<CVNMediaItemLocalData> mildRecord() const;
    void setMild(const platform::ObjectPtr& record);

    void setView(QWidget* view) override;
    void loadView() override;
    void setupNotificationsIfReady();
    void setupNotifications();

    // Hooks for the pane's own observers; nothing here.
    virtual void registerNotificationsForWeakSelf(MacAudioBaseViewController& pane, platform::NotificationCenter& center);
    virtual void deregisterNotificationsForParentSelf(MacAudioBaseViewController& pane,
                                                      platform::NotificationCenter& center);

    PositionBlock mediaItemCurrentPositionChangeBlock() const { return m_positionBlock; }
    void setMediaItemCurrentPositionChangeBlock(const PositionBlock& block);
    PlayheadActionBlock playheadActionChangedBlock() const { return m_playheadBlock; }
    void setPlayheadActionChangedBlock(const PlayheadActionBlock& block);
    DoubleBlock loopPositionAChangedBlock() const { return m_loopABlock; }
    void setLoopPositionAChangedBlock(const DoubleBlock& block);
    DoubleBlock loopPositionBChangedBlock() const { return m_loopBBlock; }
    void setLoopPositionBChangedBlock(const DoubleBlock& block);
    BoolBlock loopEnabledChangedBlock() const { return m_loopEnabledBlock; }
    void setLoopEnabledChangedBlock(const BoolBlock& block);
    ModeBlock audioPlaybackControllerModeChangedBlock() const { return m_modeBlock; }
    void setAudioPlaybackControllerModeChangedBlock(const ModeBlock& block);
    IndexBlock currentItemIndexChangedBlock() const { return m_indexBlock; }
    void setCurrentItemIndexChangedBlock(const IndexBlock& block);
    BoolBlock morphcueEnabledChangeBlock() const { return m_morphcueBlock; }
    void setMorphcueEnabledChangeBlock(const BoolBlock& block);
    ImportStatusBlock mediaItemLocalDataImportStatusChangedBlock() const { return m_importBlock; }
    void setMediaItemLocalDataImportStatusChangedBlock(const ImportStatusBlock& block);
    BoolBlock eqEnabledChangeBlock() const { return m_eqBlock; }
    void setEqEnabledChangeBlock(const BoolBlock& block);
    RecordBlock mediaItemLocalDataChangedBlock() const { return m_songBlock; }
    void setMediaItemLocalDataChangedBlock(const RecordBlock& block) { m_songBlock = block; }

    // Notification handlers.
    void currentItemLocalDataChanged(const platform::Notification& notification);
    void eqEnabledNotification(const platform::Notification& notification);

private:
    std::shared_ptr<MacAudioBaseViewController> self();
    void setupMacAudioBaseViewController();
    // One rule for the seven blocks backed by an observation of the playback controller.
    template <class B>
    void setPlaybackBlock(B& slot, const B& block, CVNKeyValueObserver::Ptr& kvo, const QString& keyPath,
                          bool atOnceOnMain, std::function<void(MacAudioBaseViewController&, const QVariant&)> deliver);
    void addRecordObservations();
    void removeRecordObservations();
    void importObservation(const platform::ObjectPtr& record, bool statusChange);

    bool m_viewIsVisible = false;
    bool m_didSetView = false;
    bool m_didLoadView = false;
    bool m_setUpDeferred = false;
    platform::ObjectPtr m_appController;
    platform::ObjectPtr m_audioPlaybackController;
    std::unique_ptr<CVNNotificationManager> m_notificationManager;
    platform::ObjectPtr m_mild;
    std::shared_ptr<CVNConfigData> m_cd;
    platform::ManagedObjectContextPtr m_managedObjectContext;
    std::shared_ptr<CVNMediaController> m_cvnMediaController;

    PositionBlock m_positionBlock;
    PlayheadActionBlock m_playheadBlock;
    RecordBlock m_songBlock;
    ImportStatusBlock m_importBlock;
    IndexBlock m_indexBlock;
    DoubleBlock m_loopABlock;
    DoubleBlock m_loopBBlock;
    BoolBlock m_loopEnabledBlock;
    ModeBlock m_modeBlock;
    BoolBlock m_morphcueBlock;
    BoolBlock m_eqBlock;
    // Read by observation callbacks on other threads before they hop to the main queue.
    std::atomic<bool> m_importBlockSet{false};

    CVNKeyValueObserver::Ptr m_mildPositionKvo;
    CVNKeyValueObserver::Ptr m_mildImportAnalysisKvo;
    CVNKeyValueObserver::Ptr m_mildImportStatusKvo;
    CVNKeyValueObserver::Ptr m_morphcueKvo;
    CVNKeyValueObserver::Ptr m_loopPositionAKvo;
    CVNKeyValueObserver::Ptr m_loopPositionBKvo;
    CVNKeyValueObserver::Ptr m_loopEnabledKvo;
    CVNKeyValueObserver::Ptr m_playbackControllerStateKvo;
    CVNKeyValueObserver::Ptr m_currentItemIndexKvo;
    CVNKeyValueObserver::Ptr m_playheadActionKvo;

    platform::NotificationCenter::TokenPtr m_currentItemToken;
    platform::NotificationCenter::TokenPtr m_eqToken;
};

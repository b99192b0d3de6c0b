#pragma once

#include "ui/toolkit/VelloraKnobSlider.h"

#include <QList>
#include <QPointer>
#include <memory>

class AudioPlaybackController;
class QAction;
class SetPanWindowController;

// The pan knob of the music or the line input: snaps to the centre, steps by 0.1 with Alt and the arrow keys, and
// offers centre, left, right, the pan sheet and (when shown) the pan modes in its menu. "panMode" is bindable.
class PanKnobSlider : public VelloraKnobSlider {
    Q_OBJECT
public:
    static constexpr double kSnapThreshold = 0.050000000001;

    explicit PanKnobSlider(QWidget* parent = nullptr, std::shared_ptr<AudioPlaybackController> controller = {});
    ~PanKnobSlider() override;

    int panMode() const { return m_panMode; }
    void setPanMode(int mode);
    // Writes the mode through the "panMode" binding, else stores it.
    void doSetPanMode(int mode);
    bool showEffects() const { return m_showEffects; }
    void setShowEffects(bool show);
    void setPanModeMenuStates();
    QString panKeyPath() const { return m_panKeyPath; }
    void setPanKeyPath(const QString& keyPath) { m_panKeyPath = keyPath; }
    std::shared_ptr<AudioPlaybackController> playbackController() const { return m_playbackController.lock(); }

    void centerMenuItemSelected() { doSetValue(0); }
    void leftMenuItemSelected() { doSetValue(-1); }
    void rightMenuItemSelected() { doSetValue(1); }
    void setPanMenuItemSelected();
    void panModeMenuItemSelected(QAction* item);
    std::unique_ptr<SetPanWindowController> makePanSheet() const;
    QList<QAction*> panModeMenuItems() const { return m_panModeMenuItems; }

    // "panMode" goes to the knob's own manager, the rest to the base knob.
    bool bind(const QString& binding, const platform::ObjectPtr& object, const QString& keyPath,
              const QVariantMap& options = {});
    bool unbind(const QString& binding);
    QVariantMap infoForBinding(const QString& binding) const;
    QStringList exposedBindings() const;
    void setNilValueForKey(const QString& key);

signals:
    void panModeChanged(int mode);
    void showEffectsChanged(bool show);

private:
    std::weak_ptr<AudioPlaybackController> m_playbackController;
    int m_panMode = 0;
    bool m_showEffects = false;
    QString m_panKeyPath;
    CVNBindingManager::Ptr m_panModeBinding;
    QPointer<QAction> m_effectsSeparator;
    QList<QAction*> m_panModeMenuItems;
};

/*
 * Ties the device and latency choosers to the device manager and the playback controller in both
 * directions. A pick by the user goes to the manager or the controller; the manager's change
 * notices come back on the main queue, where they store the selected device, adjust the names
 * spacing and refill the choosers. Observing needs a pane already owned by a shared pointer, so
 * the constructor only stores the manager, and viewDidLoad() starts following it once makeView()
 * has built the widgets.
 */
#include "app/MacAudioDevicePrefsViewController.h"

#include "audio/CVNAudioDeviceManager.h"
#include "audio/CVNTimeStretchAudioPlayer.h"
#include "platform/appkit/Animation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "playback/AudioPlaybackController.h"
#include "utilities/CVNKVOManager.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("MacAudioDevicePrefsViewController", text);
}

QComboBox* popup(QWidget* parent, const QString& name, const QString& accessible) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(accessible);
    box->setMinimumWidth(260);
    return box;
}

// The chooser lists the devices by name with the selected one current; it never reports its own filling.
void fill(QComboBox* box, const CVNAudioDeviceManager::DeviceList& devices, const CVNAudioDevice::Ptr& selected) {
    // Rows keep the order of the device list, because the row number is later handed to the
    // manager as the device's index. With three devices and the second selected, count() is 2
    // right after its row is added, so current becomes 1. A null or unlisted selection leaves -1,
    // which shows no device as chosen.
    const QSignalBlocker quiet(box);
    box->clear();
    int current = -1;
    for (const auto& device : devices) {
        box->addItem(device->displayName().isEmpty() ? device->name() : device->displayName(), device->UID());
        if (selected && device->isEqual(*selected))
            current = box->count() - 1;
    }
    box->setCurrentIndex(current);
}
} // namespace

MacAudioDevicePrefsViewController::MacAudioDevicePrefsViewController() {
    setTitle(tr("Audio Devices"));
    m_kvoManager = std::make_shared<CVNKVOManager>();
    // The manager stays null when the playback controller is of another type; the choosers then
    // stay empty and picks do nothing.
    if (auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController()))
        m_audioDeviceManager = controller->audioDeviceManager();
}

MacAudioDevicePrefsViewController::~MacAudioDevicePrefsViewController() {
    m_kvoManager->removeAllKvos();
}

void MacAudioDevicePrefsViewController::setAudioDeviceManager(const std::shared_ptr<CVNAudioDeviceManager>& manager) {
    // Old observers go first, so the pane never follows two managers at once; a null manager
    // leaves it following none.
    m_kvoManager->removeAllKvos();
    m_audioDeviceManager = manager;
    if (!manager)
        return;
    auto self = shared_from_this();
    // The inner block runs after this function has returned, so it copies `after` and `input` and
    // reaches the pane and the manager through its own arguments. Capturing by reference is fine
    // for `follow` itself, which is called only below.
    const auto follow = [&](const QString& key, void (MacAudioDevicePrefsViewController::*after)(bool), bool input) {
        // The initial option delivers the present selection once at the start, so the stored
        // device is filled without waiting for a change.
        m_kvoManager->addKvoWithObject(
            manager, self, key, platform::KeyValueObservingOptionInitial | platform::KeyValueObservingOptionNew,
            CVNKeyValueObserverBlockMethodMainAsync, platform::DispatchQueue::main(),
            [after, input](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr& object,
                           const platform::KeyValueChange&) {
                auto pane = std::dynamic_pointer_cast<MacAudioDevicePrefsViewController>(observer);
                auto m = std::dynamic_pointer_cast<CVNAudioDeviceManager>(object);
                if (!pane || !m)
                    return;
                (input ? pane->m_selectedInputDevice : pane->m_selectedOutputDevice) =
                    input ? m->selectedInputDevice() : m->selectedOutputDevice();
                ((*pane).*after)(true);
                // Must follow the update of the stored device: the latency rows are enabled by the
                // selected input device's buffer range.
                pane->reloadChoosers();
            });
    };
    follow(QStringLiteral("selectedInputDevice"), &MacAudioDevicePrefsViewController::setupInputDeviceSources, true);
    follow(QStringLiteral("selectedOutputDevice"), &MacAudioDevicePrefsViewController::setupOutputDeviceDestinations,
           false);
    // Devices plugged in or removed change the lists even when the selection stays.
    m_kvoManager->addKvoWithObject(
        manager, self, QStringList{QStringLiteral("inputDevices"), QStringLiteral("outputDevices")}, 0,
        CVNKeyValueObserverBlockMethodMainAsync, platform::DispatchQueue::main(),
        [](const platform::ObjectPtr& observer, const QString&, const platform::ObjectPtr&,
           const platform::KeyValueChange&) {
            if (auto pane = std::dynamic_pointer_cast<MacAudioDevicePrefsViewController>(observer))
                pane->reloadChoosers();
        });
}

QWidget* MacAudioDevicePrefsViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("MacAudioDevicePrefsViewController"));
    view->setAccessibleName(tr("Audio Devices"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    // Fills the members through references, so one routine builds both groups; the order of the
    // two calls puts output above input. The members are QPointers and turn null when the view is
    // deleted.
    const auto group = [&](QPointer<QGroupBox>& box, const QString& name, QPointer<QComboBox>& chooser,
                           const QString& chooserName, QPointer<QLabel>& sourceLabel, const QString& labelName) {
        box = new QGroupBox(view);
        box->setObjectName(name);
        auto* form = new QFormLayout(box);
        chooser = popup(box, chooserName, name);
        form->addRow(chooser);
        sourceLabel = new QLabel(box);
        sourceLabel->setObjectName(labelName);
        sourceLabel->setVisible(false); // the platform offers no data sources here
        form->addRow(sourceLabel);
        column->addWidget(box);
    };
    group(m_outputDeviceBox, QStringLiteral("outputDeviceBox"), m_outputDevicePopup,
          QStringLiteral("outputDevicePopup"), m_outputDeviceDestinationLabel,
          QStringLiteral("outputDeviceDestinationLabel"));
    group(m_inputDeviceBox, QStringLiteral("inputDeviceBox"), m_inputDevicePopup, QStringLiteral("inputDevicePopup"),
          m_inputDeviceSourceLabel, QStringLiteral("inputDeviceSourceLabel"));
    auto* latencyRow = new QFormLayout;
    m_latencyPopup = popup(view, QStringLiteral("latencyPopup"), tr("Input Latency"));
    latencyRow->addRow(tr("Input Latency:"), m_latencyPopup);
    column->addLayout(latencyRow);
    column->addStretch(1);

    // activated comes only from the user's action, not from setCurrentIndex(). Using the view as
    // context ends the connection together with the view.
    QObject::connect(m_inputDevicePopup, &QComboBox::activated, view, [this](int index) {
        if (m_audioDeviceManager && !m_reloading)
            m_audioDeviceManager->setSelectedInputDeviceIndex(uint64_t(index));
    });
    QObject::connect(m_outputDevicePopup, &QComboBox::activated, view, [this](int index) {
        if (m_audioDeviceManager && !m_reloading)
            m_audioDeviceManager->setSelectedOutputDeviceIndex(uint64_t(index));
    });
    QObject::connect(m_latencyPopup, &QComboBox::activated, view, [this](int index) {
        if (auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController()))
            controller->setInputLatency(index);
    });
    return view;
}

void MacAudioDevicePrefsViewController::viewDidLoad() {
    m_inputDeviceBox->setTitle(tr("Input Device"));
    m_inputDeviceSourceLabel->setText(tr("Source"));
    m_outputDeviceBox->setTitle(tr("Output Device"));
    m_outputDeviceDestinationLabel->setText(tr("Destination"));
    // A pane handed a manager before its view loaded already has observers and keeps them;
    // otherwise the manager stored by the constructor is followed from here.
    if (!m_kvoManager->count() && m_audioDeviceManager)
        setAudioDeviceManager(m_audioDeviceManager);
    setupInputDeviceSources(false);
    setupOutputDeviceDestinations(false);
    reloadChoosers();
}

// Sets the spacing at once, or moves it there over 0.2 seconds, for example from 10 to 41, with
// the member taking each value in between. An unchanged value starts no animation.
void MacAudioDevicePrefsViewController::setSpacing(double& member, QLabel* label, double value, bool animated) {
    if (!animated || member == value) {
        member = value;
    } else {
        appkit::AnimationContext::runAnimationGroup([&](appkit::AnimationContext& context) {
            context.setDuration(0.2);
            // The animation may outlast the pane and `target` points into it, so each step writes
            // only if the pane still exists.
            std::weak_ptr<platform::Object> weak = weak_from_this();
            double* target = &member;
            appkit::AnimationContext::animate(label, "namesSpacing", member, value, [weak, target](double v) {
                if (weak.lock())
                    *target = v;
            });
        });
    }
}

void MacAudioDevicePrefsViewController::setupInputDeviceSources(bool animated) {
    // A single source leaves nothing to choose, so the wider spacing starts at two: one name gives
    // 10, two give 41, and no device gives 10.
    const bool sources = m_selectedInputDevice && m_selectedInputDevice->dataSourceNames().size() >= 2;
    setSpacing(m_inputNamesSpacing, m_inputDeviceSourceLabel, sources ? kInputNamesWithSources : kInputNamesPlain,
               animated);
}

void MacAudioDevicePrefsViewController::setupOutputDeviceDestinations(bool animated) {
    const bool sources = m_selectedOutputDevice && m_selectedOutputDevice->dataSourceNames().size() >= 2;
    setSpacing(m_outputNamesSpacing, m_outputDeviceDestinationLabel,
               sources ? kOutputNamesWithSources : kOutputNamesPlain, animated);
}

// A choice with no frame count is refused. Both ends of the device's range count as fitting: with
// a range of 128 to 512, choices of 128 and 512 frames pass and 1024 does not.
bool MacAudioDevicePrefsViewController::latencyChoiceSupported(int choice) const {
    const uint32_t frames = CVNTimeStretchAudioPlayer::framesForLatency(choice);
    if (frames == 0)
        return false;
    // Without an input device there is no range to break, so any choice with a frame count is
    // allowed.
    if (!m_selectedInputDevice)
        return true;
    const auto [low, high] = m_selectedInputDevice->bufferSizeRange();
    return frames >= low && frames <= high;
}

void MacAudioDevicePrefsViewController::reloadChoosers() {
    // Change notices can arrive before the view is made or after it is gone; the null chooser ends
    // the call then.
    if (!m_inputDevicePopup || !m_audioDeviceManager)
        return;
    // While this is set, the device choosers' handlers pass nothing to the manager.
    m_reloading = true;
    fill(m_inputDevicePopup, m_audioDeviceManager->inputDevices(), m_audioDeviceManager->selectedInputDevice());
    fill(m_outputDevicePopup, m_audioDeviceManager->outputDevices(), m_audioDeviceManager->selectedOutputDevice());
    auto controller = std::dynamic_pointer_cast<AudioPlaybackController>(audioPlaybackController());
    const QSignalBlocker quiet(m_latencyPopup);
    m_latencyPopup->clear();
    if (controller) {
        m_latencyPopup->addItems(controller->inputLatencyChoices());
        m_latencyPopup->setToolTip(controller->inputLatencyToolTip());
        auto* model = qobject_cast<QStandardItemModel*>(m_latencyPopup->model());
        // An unsupported choice is disabled rather than left out, so row k remains latency choice
        // k, the number setInputLatency() receives. If the model is of another type, the rows all
        // stay enabled.
        for (int k = 0; model && k < m_latencyPopup->count(); ++k)
            model->item(k)->setEnabled(latencyChoiceSupported(k));
        // Shows the controller's present latency even if its row has just been disabled.
        m_latencyPopup->setCurrentIndex(controller->inputLatency());
    }
    m_reloading = false;
}

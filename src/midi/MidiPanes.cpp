#include "midi/MidiPanes.h"

#include "app/AppDelegate.h"
#include "app/AppPanes.h"
#include "midi/MacMidiPreferencesViewController.h"
#include "midi/VelloraMidiController.h"
#include "platform/midi/MidiBus.h"

void registerMidiPanes() {
    // Without a sequencer a raw MIDI stream (a device node or a named pipe another program writes) can serve.
    if (const QString raw = qEnvironmentVariable("VELLORA_MIDI_RAW_INPUT"); !raw.isEmpty())
        MidiBusClient::setBackend(makeRawMidiBusBackend(raw));
    AppPaneFactory::registerPane(QStringLiteral("MacMidiPreferencesViewController"),
                                 [] { return MacAudioBaseViewController::make<MacMidiPreferencesViewController>(); });
    AppDelegate::setMidiControllerMaker([] {
        return std::static_pointer_cast<platform::Object>(VelloraMidiController::sharedVelloraMidiController());
    });
}

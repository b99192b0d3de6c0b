/*
 * Registers a maker under the pane's name; the pane itself is built only when the maker runs.
 */
#include "ui/equalizer/EqualizerPanes.h"

#include "app/AppPanes.h"
#include "ui/equalizer/MacEqualizerChoiceViewController.h"

void registerEqualizerPanes() {
    AppPaneFactory::registerPane(QStringLiteral("MacEqualizerChoiceViewController"),
                                 [] { return MacAudioBaseViewController::make<MacEqualizerChoiceViewController>(); });
}

/*
 * Registers two lambdas under class-name strings, each building a new controller through make when
 * it runs; whoever asks for a pane has to use exactly the same string.
 */
#include "ui/marks/MarksListPanes.h"

#include "app/AppPanes.h"
#include "ui/marks/MacAudioMarkPresetListEditorViewController.h"
#include "ui/marks/MacMarksTableViewController.h"

void registerMarksListPanes() {
    AppPaneFactory::registerPane(QStringLiteral("MacMarksTableViewController"),
                                 [] { return MacAudioBaseViewController::make<MacMarksTableViewController>(); });
    AppPaneFactory::registerPane(QStringLiteral("MacMarksSettingsViewController"),
                                 [] { return MacAudioBaseViewController::make<MacMarksSettingsViewController>(); });
}

/*
 * Hooks the library's user interface into the application's factories: two panes and the Get Info
 * window are registered by name with lambdas, so registering creates none of them, and a
 * controller exists only once its lambda is called.
 */
#include "ui/library/LibraryPanes.h"

#include "app/AppPanes.h"
#include "ui/library/CVNLibraryCells.h"
#include "ui/library/MacGetInfoWindowController.h"
#include "ui/library/MacTunesOutlineViewController.h"
#include "ui/library/MacUpNextQueueViewController.h"

void registerLibraryPanes() {
    registerLibraryIcons();
    AppPaneFactory::registerPane(QStringLiteral("MacTunesOutlineViewController"),
                                 [] { return MacAudioBaseViewController::make<MacTunesOutlineViewController>(); });
    AppPaneFactory::registerPane(QStringLiteral("MacUpNextQueueViewController"),
                                 [] { return MacAudioBaseViewController::make<MacUpNextQueueViewController>(); });
    registerGetInfoWindow();
}

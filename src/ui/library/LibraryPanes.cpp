#include "ui/library/LibraryPanes.h"

#include "app/AppPanes.h"
#include "ui/library/CVNLibraryCells.h"
#include "ui/library/MacTunesOutlineViewController.h"

void registerLibraryPanes() {
    registerLibraryIcons();
    AppPaneFactory::registerPane(QStringLiteral("MacTunesOutlineViewController"),
                                 [] { return MacAudioBaseViewController::make<MacTunesOutlineViewController>(); });
}

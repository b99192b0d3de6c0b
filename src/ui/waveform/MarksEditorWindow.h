#pragma once

#include "platform/foundation/Object.h"

// The marks editor window as the waveform's mark menu opens it. The marks module registers the window under
// "MacMarksEditorWindowController" with the window factory; the menu makes one on first use and hands it the row
// model of the mark to edit (an entry of the playback controller's sortedAudioMarkProxyArray).
class MarksEditorWindow {
public:
    static inline const QString kClassName = QStringLiteral("MacMarksEditorWindowController");

    virtual ~MarksEditorWindow() = default;
    virtual void editAudioMarkProxy(const platform::ObjectPtr& proxy) = 0;
};

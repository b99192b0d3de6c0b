/*
 * Runs five installers in a fixed sequence and keeps no state of its own; each call leaves the
 * actual registering to the class or function named.
 */
#include "ui/marks/MarksInterfaceStartup.h"

#include "ui/marks/CVNAudioMarkProxy.h"
#include "ui/marks/CVNTimeIntervalFormatter.h"
#include "ui/marks/CVNToolTip.h"
#include "ui/marks/MacAudioMarkLineSliderCell.h"
#include "ui/marks/ShortLabelTextFieldTransformers.h"

void installMarksInterface() {
    CVNTimeIntervalFormatter::installAsRecordFormatter();
    CVNAudioMarkProxy::installAsRowBuilder();
    CVNToolTip::install();
    registerShortLabelTextFieldTransformers();
    MacAudioMarkLineSliderCell::install();
}

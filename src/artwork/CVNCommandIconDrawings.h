#pragma once

#include "ui/toolkit/CVNDrawFunctions.h"

#include <QString>

// The icons of the remote-control commands that have no button of their own (go to a mark, page the lyrics, the
// tempo and pitch panels…), drawn in code like every other icon, each in a 20 x 16 box. Looked up by the image
// name the command table gives ("label_go_to_mark", …); null for any other name.
CVNImageDrawFunction commandIconDrawingNamed(const QString& imageName);

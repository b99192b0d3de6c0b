#pragma once

#include <QImage>
#include <QString>

// The artwork of the on-graph filter controls, drawn in code and kept once per name: "handle_eq_enabled",
// "handle_eq_disabled", "handle_eq_selected", "handle_eq_bypassed", "handle_eq_pressed", "handle_eq_bw_right",
// "handle_eq_bw_right_pressed", "line_eq_bw_horizontal", "line_eq_bw_vertical" and the thumbnail handle
// "handle_eq_enabled_ipad". An unknown name gives a null image.
namespace CVNEqualizerHandleImages {
QImage image(const QString& name);
}

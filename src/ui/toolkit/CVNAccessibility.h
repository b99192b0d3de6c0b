#pragma once

#include <QString>

class QWidget;

// What screen readers and scripts see of the toolkit's controls: a role, a name and, for the knob and the stepper,
// a value they can read and set.
namespace CVNAccessibility {
// Installs the interfaces once; each toolkit control calls it when it is made.
void install();
// The name a control is announced by: its accessible name when set, else its title, else its tooltip, else what
// the control stands for (a button's label type, a knob's type).
QString nameOf(const QWidget* control);
// "labelLoopOnce" → "Loop Once": a label type read as words.
QString wordsOfLabelType(const QString& labelType);
} // namespace CVNAccessibility

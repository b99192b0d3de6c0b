#pragma once

#include "platform/foundation/ValueTransformer.h"

// Makes the tempo and pitch panel and the loop panel the main window asks for by class name, and the loop-trainer
// settings and position sheets its commands open. Called once at start-up, before the main window makes its panes.
void registerMarksPanels();

// The platform's is-not-nil and negating transformers, as the panels' bindings use them.
platform::ValueTransformerPtr marksPanelsIsNotNilTransformer();
platform::ValueTransformerPtr marksPanelsNegateBooleanTransformer();

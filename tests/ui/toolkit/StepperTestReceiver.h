#pragma once

#include <QObject>

// A stepper's target that counts the actions it receives.
class StepperTestReceiver : public QObject {
    Q_OBJECT
public:
    int calls = 0;
    Q_INVOKABLE void stepped(QObject*) { ++calls; }
};

/*
 * Supplies factory entries and two value transformers for the panels. Each factory entry is a
 * lambda that builds a new controller whenever it is called, so two calls never share one. The
 * transformers are function-local statics over one small adapter class: built on first use, then
 * handed to later callers as the same object.
 */
#include "ui/marks/MarksPanels.h"

#include "app/AppPanes.h"
#include "app/AppWindowControllers.h"
#include "platform/foundation/KeyValueChange.h"
#include "ui/marks/BasicLoopPanelViewController.h"
#include "ui/marks/JumpToPositionWindowController.h"
#include "ui/marks/MacLoopTrainerSettingsViewController.h"
#include "ui/marks/MacMarksSwitcherViewController.h"
#include "ui/marks/TempoPitchViewController.h"

#include <functional>

namespace {

// Adapts a function object to the transformer interface; only the forward direction is overridden
// here.
class BlockTransformer : public platform::ValueTransformer {
public:
    explicit BlockTransformer(std::function<QVariant(const QVariant&)> f) : m_f(std::move(f)) {}
    QVariant transformedValue(const QVariant& value) const override { return m_f(value); }

private:
    std::function<QVariant(const QVariant&)> m_f;
};

} // namespace

// Tests for presence, not truth: a boolean false is still a value and gives true, while nil or
// null gives false.
platform::ValueTransformerPtr marksPanelsIsNotNilTransformer() {
    static const auto transformer = std::make_shared<BlockTransformer>(
        [](const QVariant& value) { return QVariant(!platform::isNilOrNull(value)); });
    return transformer;
}

// Nil counts as false before the negation, so nil and false both give true and only a true value
// gives false.
platform::ValueTransformerPtr marksPanelsNegateBooleanTransformer() {
    static const auto transformer = std::make_shared<BlockTransformer>(
        [](const QVariant& value) { return QVariant(platform::isNilOrNull(value) || !value.toBool()); });
    return transformer;
}

void registerMarksPanels() {
    AppPaneFactory::registerPane(QStringLiteral("TempoPitchViewController"),
                                 [] { return MacAudioBaseViewController::make<TempoPitchViewController>(); });
    AppPaneFactory::registerPane(QStringLiteral("BasicLoopPanelViewController"),
                                 [] { return MacAudioBaseViewController::make<BasicLoopPanelViewController>(); });
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("MacLoopTrainerSettingsWindowController"),
        [](const QVariantMap&) { return std::make_shared<MacLoopTrainerSettingsWindowController>(); });
    AppWindowControllerFactory::registerWindowController(MarksEditorWindow::kClassName, [](const QVariantMap&) {
        return std::make_shared<MacMarksEditorWindowController>();
    });
    AppWindowControllerFactory::registerWindowController(
        QStringLiteral("JumpToPositionWindowController"), [](const QVariantMap& configuration) {
            // The type is set before the sheet is handed out; a configuration without
            // windowControllerType gives type 0, because toInt of an absent entry is 0.
            auto sheet = std::make_shared<JumpToPositionWindowController>();
            sheet->setWindowControllerType(configuration.value(QStringLiteral("windowControllerType")).toInt());
            return sheet;
        });
}

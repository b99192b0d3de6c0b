#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace appkit {
class Alert;
class Window;
} // namespace appkit

inline const QString kPRPAlertViewOptionTextForInputKey = QStringLiteral("kPRPAlertViewOptionTextForInputKey");
inline const QString kPRPAlertViewOptionSuppressionTextKey = QStringLiteral("kPRPAlertViewOptionSuppressionTextKey");
inline const QString kPRPAlertViewOptionSuppressionInitialValueKey =
    QStringLiteral("kPRPAlertViewOptionSuppressionInitialValueKey");
// The value is the window as a QObject pointer (QVariant::fromValue<QObject*>).
inline const QString kPRPAlertViewOptionWindow = QStringLiteral("kPRPAlertViewOptionWindow");

// The program's alert sheet: runs the block of the button the user pressed. Callers never wait; the block runs
// when the sheet ends and reads the entered text and the suppression box from the PRPAlertView it is given.
class PRPAlertView : public std::enable_shared_from_this<PRPAlertView> {
public:
    using Block = std::function<void(PRPAlertView& alert)>;
    // One entry of the other buttons: one title and its block (an empty block stands for none). An entry with more
    // titles adds them all but takes one return code, so every entry should hold exactly one.
    using ButtonEntry = std::vector<std::pair<QString, Block>>;
    using ButtonList = std::vector<ButtonEntry>;

    static void showWithTitle(const QString& title, const QString& message, const QString& buttonTitle);
    static void showWithTitle(const QString& title, const QString& message, const QString& cancelTitle,
                              Block cancelBlock, const QString& otherTitle, Block otherBlock);
    static void showWithTitle(const QString& title, const QString& message, const QString& cancelTitle,
                              Block cancelBlock, const QString& otherTitle, Block otherBlock,
                              appkit::Window* fromWindow);
    static void showWithTitle(const QString& title, const QString& message, const QString& cancelTitle,
                              Block cancelBlock, const ButtonList& otherButtonsAndBlocks);
    static void showWithTitle(const QString& title, const QString& message, const QVariantMap& options,
                              const QString& cancelTitle, Block cancelBlock, const ButtonList& otherButtonsAndBlocks);

    static appkit::Window* defaultFromWindow();
    static void setDefaultFromWindow(appkit::Window* window);
    static Block blockNilToNULL(Block block) { return block; }

    // Builds the alert and the code table; public for tests and the gallery, which inspect it before it shows.
    static std::shared_ptr<PRPAlertView> initForNSAlert(appkit::Alert* alert, const QString& title,
                                                        const QString& message, const QVariantMap& options,
                                                        const QString& cancelTitle, Block cancelBlock,
                                                        const ButtonList& otherButtonsAndBlocks);
    // The alert shown last (the gallery and tests press its buttons).
    static appkit::Alert* lastAlert();

    const std::map<int, Block>& buttonsAndBlocks() const { return m_buttonsAndBlocks; }
    QString textForInput() const { return m_textForInput; }
    bool suppressionButtonChecked() const { return m_suppressionButtonChecked; }
    void processReturnCode(int returnCode, appkit::Alert* alert);

private:
    std::map<int, Block> m_buttonsAndBlocks;
    QString m_textForInput;
    bool m_suppressionButtonChecked = false;
};

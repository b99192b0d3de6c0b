#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace appkit {

class Window;

// Window-modal sheets. A window shows one sheet at a time; a sheet begun while another is shown waits and comes
// up when the earlier one ends. The caller keeps ownership of the sheet widget.
class Sheets {
public:
    using Completion = std::function<void(int returnCode)>;

    // False when the window is missing (the sheet is then not shown and the completion never runs).
    // Closing a shown sheet (its close button, the window manager's close key) or Escape on it runs `cancel`, which
    // should end the sheet as its cancel button does; without one the sheet ends with code 0.
    static bool beginSheet(Window* window, QWidget* sheet, Completion completion, std::function<void()> cancel = {});
    // Hides the sheet and runs its completion with the code; a sheet that is only waiting is dropped with the code.
    static void endSheet(QWidget* sheet, int returnCode = 0);
    // The window the sheet is shown on or waits for.
    static Window* sheetParent(const QWidget* sheet);
    static int waitingSheets(const Window* window);
    // Ends every sheet of every window, shown or waiting, through its cancel (a quit does this); `ending` hears of
    // each first. A sheet begun by a completion meanwhile is ended too. Returns how many ended.
    static int endAllSheets(const std::function<void(const QWidget* sheet)>& ending = {});
};

} // namespace appkit

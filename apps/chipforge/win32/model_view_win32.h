#pragma once
// chipforge's window in the Windows build: native Win32 dialogs bound to the toolkit-free
// window model (programmer/window_model.h). Each dialog template of the model has a layout
// here (where each control id sits, in dialog units); what the controls show and do is the
// model's. The code buffer is the "HEXEDIT10" control of HexEdit.dll.
#include "programmer/window_model.h"

namespace chipforge::win32 {

// Runs the main window modally over `services` (its ui and clock are set here); returns the
// process's exit status.
int RunWindow(programmer::WindowServices& services);

// The form view, the printer and the picture of "TPJ Form List" (form_win32.cpp).
void RegisterFormView();
inline constexpr const wchar_t* kFormViewClass = L"ChipforgeFormView";
bool PrintFormText(const std::string& formText);
bool SaveFormPictureFile(const std::string& formText, const std::string& path);

}  // namespace chipforge::win32

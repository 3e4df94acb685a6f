#pragma once
// The firmware-update dialog in Qt: the model's warning band, message and buttons, with the
// turning warning triangle painted beside them. The worker lives in the model.
#include <QFont>

#include "dialogs.h"

namespace chipforge::window {

class FirmwareDialog : public ModelDialog {
 public:
  FirmwareDialog(QWidget* parent, programmer::FirmwareDialogModel& model);
  int Frame() const { return static_cast<programmer::FirmwareDialogModel&>(model_).Frame(); }
  programmer::FirmwareDialogModel& Firmware() { return static_cast<programmer::FirmwareDialogModel&>(model_); }

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// The warning band's font: the first of the model's faces that the system has, bold and
// condensed.
QFont WarningFont();

}  // namespace chipforge::window

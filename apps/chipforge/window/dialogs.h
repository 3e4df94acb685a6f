#pragma once
// The small dialogs of the main window's buttons.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>

#include "programmer/isp_serial.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace chipforge::window {

class Settings;

// A line edit that takes hexadecimal digits only, up to `digits` of them.
void MakeHexEdit(QLineEdit* edit, int digits);

// "Select AP/IAP area": where the next file lands. Nothing when cancelled.
class AreaDialog : public QDialog {
 public:
  AreaDialog(QWidget* parent, uint32_t iapDefault);
  uint32_t LoadAddress() const;

 private:
  QRadioButton* ap_;
  QRadioButton* iap_;
  QLineEdit* address_;
};

// "Insert ISP Code": the part's own code or a user file.
class IspDialog : public QDialog {
 public:
  IspDialog(QWidget* parent, Settings& settings);
  bool UserFile() const;
  QString Path() const;

 protected:
  void accept() override;

 private:
  void Browse();
  Settings& settings_;
  QRadioButton* provided_;
  QRadioButton* user_;
  QLineEdit* path_;
  QPushButton* browse_;
};

// "Set Max Counter & Serial Number": edits the serial settings in place, with their limits.
class SerialDialog : public QDialog {
 public:
  SerialDialog(QWidget* parent, programmer::SerialSettings& settings, uint32_t flashSize);

 private:
  void EnableSerial(bool on);
  programmer::SerialSettings& s_;
  uint32_t flashSize_;
  QLineEdit* maxCount_;
  QLineEdit* string_;
  QLineEdit* number_;
  QLineEdit* start_;
  QLineEdit* end_;
  QCheckBox* enable_;
  QCheckBox* increment_;
};

}  // namespace chipforge::window

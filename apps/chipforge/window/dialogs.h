#pragma once
// The small dialogs of the main window's buttons.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>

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

}  // namespace chipforge::window

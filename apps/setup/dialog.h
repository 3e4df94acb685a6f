#pragma once
// setup's one dialog: the Keil folder, Browse, Install/Reinstall, Uninstall, Exit, a status
// bar of two panes, and About (in the window's context menu and on F1, where the system menu
// of other platforms has it).
#include <QDialog>
#include <QString>
#include <memory>

#include "installer/installer.h"
#include "platform/ui/ui.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace setup {

// Message boxes captioned as given, with the icon asked for.
class QtUi : public platform::Ui {
 public:
  explicit QtUi(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  void Message(const std::string& text, const std::string& caption, platform::Icon icon) override;
  bool Ask(const std::string& text, const std::string& caption, platform::Icon icon) override;

 private:
  QWidget* parent_;
};

class SetupDialog : public QDialog {
  Q_OBJECT

 public:
  // `ui` shows the messages (a QtUi normally; tests give a scripted one). The script is read
  // once, here.
  SetupDialog(platform::Ui& ui, const QString& script, QWidget* parent = nullptr);

  // Keep the Tools-menu list in a registry file instead of the Wine prefix's registry.
  void SetRegistryFile(const QString& file) { registryFile_ = file; }

  // What Browse does once a folder is picked (an empty path: none could be had).
  void ChooseFolder(const QString& path);

  QLineEdit* Folder() const { return folder_; }
  QPushButton* InstallButton() const { return install_; }
  QPushButton* UninstallButton() const { return uninstall_; }
  QPushButton* ExitButton() const { return exit_; }
  QPushButton* BrowseButton() const { return browse_; }
  QString StatusText() const;
  QString GenerationText() const;

 public slots:
  void Browse();
  void Install();
  void Uninstall();
  void About();

 private:
  void Refresh();
  void ShowRegistryProblems(const installer::RunResult& r, bool installing);

  platform::Ui& ui_;
  installer::Installer installer_;
  QString registryFile_;
  QLineEdit* folder_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* uninstall_ = nullptr;
  QPushButton* exit_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  QLabel* statusPane_ = nullptr;
  QLabel* generationPane_ = nullptr;
};

// The program's dialog: QApplication, the script beside the program, the dialog.
int RunDialog(int argc, char** argv);

}  // namespace setup

#pragma once
// chipforge's main window: the part list, the option controls bound to the part model, the
// code buffer in the hex view, the buttons over the programming flows, and the status fields.
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "programmer/detect.h"
#include "programmer/flow.h"
#include "programmer/workspace.h"
#include "firmware_update.h"
#include "qt_ui.h"
#include "services.h"
#include "settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QTimer;

namespace chipforge::window {

class MainWindow : public QWidget {
 public:
  explicit MainWindow(Services& services);
  ~MainWindow() override;

  // The operations behind the buttons, also reached by tests.
  void LoadFile();
  void SaveTpj();
  void UpdateTarget();
  void UpdateProgrammer();
  void InsertIsp();
  // The release form of a project file (after every save, and on request).
  void ShowForm(const QString& projectPath);
  void SetOpenSavedPictures(bool open) { openSavedPictures_ = open; }
  // Loads a file at the current load address, as after the file dialog.
  bool LoadPath(const QString& path);
  // Adapter detection; `autoUpdate`: the one-argument start.
  int Detect(bool autoUpdate);
  // Looks for device events now instead of waiting for the next poll.
  void PollDevices();
  // The firmware-update dialog and its worker; true when the adapter was upgraded.
  bool RunFirmwareUpdate(bool inLoader);
  const std::vector<platform::hotplug::Event>& DeviceLog() const { return deviceLog_; }
  FirmwareDialog* OpenFirmwareDialog() { return firmwareDialog_; }

  programmer::Workspace& Work() { return ws_; }
  programmer::FlowContext& Flow() { return *ctx_; }
  hexedit::HexView* HexView() { return hex_; }
  FieldProgress& Progress() { return progress_; }
  QString CurrentPath() const { return currentPath_; }
  // What the last detection of this window found (start-up, arrival); nothing before it ran.
  const std::optional<programmer::Detection>& LastDetection() const { return lastDetection_; }
  void ForgetDetection() { lastDetection_.reset(); }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void BuildControls();
  void InitControls();
  void ApplyPart(int partIndex);
  void RefreshOptionControls();
  void RefreshArea();
  void PushBufferToView();
  void OnViewChanged();
  void ShowPath();
  void OnDeviceEvent(const platform::hotplug::Event& e);
  void SetUpdateProgrammer(bool enabled);
  void SaveSettings();
  void ShowError(const programmer::Error& e, const std::string& caption);
  void About();

  Services& services_;
  Settings settings_;
  QtUi ui_;
  programmer::Workspace ws_;
  StatusField* status_ = nullptr;
  StatusField* sizeField_ = nullptr;
  StatusField* checksumField_ = nullptr;
  FieldProgress progress_;
  std::optional<programmer::FlowContext> ctx_;
  hexedit::HexView* hex_ = nullptr;
  std::optional<programmer::Detection> lastDetection_;
  bool pushing_ = false;
  FirmwareWorker worker_;
  FirmwareDialog* firmwareDialog_ = nullptr;
  std::vector<platform::hotplug::Event> deviceLog_;
  bool openSavedPictures_ = true;
  bool restoreOptions_ = false;
  bool loadedFromProject_ = false;
  QString currentPath_;
  QString projectCodeName_;
  std::unique_ptr<platform::hotplug::Monitor> monitor_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* pollTimer_ = nullptr;

  QComboBox* partList_ = nullptr;
  QRadioButton* userDefine_ = nullptr;
  QRadioButton* wholeChip_ = nullptr;
  QLineEdit* address_ = nullptr;
  QComboBox* ispList_ = nullptr;
  QComboBox* iapList_ = nullptr;
  QLineEdit* iaplb_ = nullptr;
  QCheckBox* hwwidl_ = nullptr;
  QComboBox* hwps_ = nullptr;
  std::array<QCheckBox*, programmer::kOptionBoxCount> boxes_{};
  QPushButton* loadFile_ = nullptr;
  QPushButton* saveTpj_ = nullptr;
  QPushButton* updateTarget_ = nullptr;
  QPushButton* updateProgrammer_ = nullptr;
  QPushButton* insertIsp_ = nullptr;
  QPushButton* exit_ = nullptr;
  QCheckBox* autoReload_ = nullptr;
};

}  // namespace chipforge::window

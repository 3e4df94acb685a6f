#pragma once
// chipforge's main window in Qt: a view over the toolkit-free window model. It lays out one
// widget per control id, shows the code buffer in the hex view, answers the model's requests
// for dialogs, file choices, timers and event pumping, and forwards device events.
#include <QWidget>

#include <memory>
#include <optional>

#include "dialogs.h"
#include "programmer/window_model.h"
#include "qt_ui.h"
#include "services.h"
#include "settings.h"

class QSocketNotifier;
class QTimer;

namespace chipforge::window {

class MainWindow : public QWidget, public programmer::WindowHost {
 public:
  explicit MainWindow(Services& services);
  ~MainWindow() override;

  programmer::WindowModel& Model() { return *model_; }
  ModelBinding& Binding() { return *binding_; }
  programmer::Workspace& Work() { return model_->Work(); }
  programmer::FlowContext& Flow() { return model_->Flow(); }
  hexedit::HexView* HexView() { return hex_; }
  StatusField* PathField() { return binding_->As<StatusField>(programmer::ctl::kStatusPath); }
  QString CurrentPath() const { return Q(model_->CurrentPath()); }
  // Looks for device events now instead of waiting for the next poll.
  void PollDevices();
  const std::vector<platform::hotplug::Event>& DeviceLog() const { return deviceLog_; }
  void SetOpenSavedPictures(bool open) { model_->SetOpenSavedPictures(open); }

  // WindowHost.
  bool RunDialog(programmer::DialogModel& dialog) override;
  std::optional<std::string> ChooseFile(const programmer::FileRequest& request) override;
  void Post(std::function<void()> task) override;
  void After(int milliseconds, std::function<void()> task) override;
  void Pump() override;
  void WaitUntil(const std::function<bool()>& done) override;
  void CloseWindow() override;
  void Beep(platform::Icon icon) override;
  bool PrintForm(const std::string& formText) override;
  bool SaveFormPicture(const std::string& formText, const std::string& path) override;
  void OpenDocument(const std::string& path) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void BuildLayout();
  void OnChange(int id);
  void PushBufferToView();

  Services& services_;
  SettingsRegistry settings_;
  QtUi ui_;
  programmer::WindowServices modelServices_;
  std::unique_ptr<programmer::WindowModel> model_;
  std::unique_ptr<ModelBinding> binding_;
  hexedit::HexView* hex_ = nullptr;
  bool pushing_ = false;
  std::vector<platform::hotplug::Event> deviceLog_;
  std::unique_ptr<platform::hotplug::Monitor> monitor_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* pollTimer_ = nullptr;
  // The dialog a test or the wiring looks at while it runs.
  QDialog* openDialog_ = nullptr;
};

}  // namespace chipforge::window

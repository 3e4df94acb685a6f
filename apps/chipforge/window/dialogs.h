#pragma once
// The Qt side of the window model: one widget per control id, kept in step with the model's
// state, and the dialogs of the model laid out as Qt dialogs.
#include <QDialog>
#include <QString>

#include <functional>
#include <map>

#include "programmer/window_model.h"

class QLineEdit;
class QTimer;

namespace chipforge::window {

// A line edit that takes hexadecimal digits only, up to `digits` of them.
void MakeHexEdit(QLineEdit* edit, int digits);

// Widgets bound to a model by control id: they show the model's state and forward what the
// person does. The binding unsubscribes when it goes.
class ModelBinding {
 public:
  explicit ModelBinding(programmer::ViewModel& model);
  ~ModelBinding();
  ModelBinding(const ModelBinding&) = delete;
  ModelBinding& operator=(const ModelBinding&) = delete;
  // Creates the widget of every control the binder knows how to draw (not kHexView, whose
  // widget the caller supplies with Adopt), named for `templateId` ("loadFile", ..., else
  // "c<id>").
  void CreateAll(QWidget* parent, int templateId);
  void Adopt(int id, QWidget* widget);
  QWidget* Widget(int id) const;
  template <class T>
  T* As(int id) const { return dynamic_cast<T*>(Widget(id)); }
  void Sync(int id);
  void SyncAll();
  // Called after the binding synced a change (kWholeWindow included).
  std::function<void(int id)> afterChange;

 private:
  programmer::ViewModel& model_;
  std::map<int, QWidget*> widgets_;
  int token_ = 0;
};

// A model dialog as a Qt dialog: its controls laid out for its template; it closes when the
// model ends it. Template-specific widgets (the firmware dialog's animation, the form page)
// come from the derived views.
class ModelDialog : public QDialog {
 public:
  ModelDialog(QWidget* parent, programmer::DialogModel& model);
  ModelBinding& Binding() { return binding_; }
  programmer::DialogModel& Model() { return model_; }
  // Lays out the generic dialogs (area, ISP, serial, about).
  void LayOut();
  // exec() until the model ended; returns whether it ended with OK.
  bool Run();
  // OK by the default button, cancel by the model's cancel; either ends only when the model
  // says so.
  void accept() override;
  void reject() override;

 protected:
  void OnChange(int id);

  programmer::DialogModel& model_;
  ModelBinding binding_;
  QTimer* ticker_ = nullptr;
};

}  // namespace chipforge::window

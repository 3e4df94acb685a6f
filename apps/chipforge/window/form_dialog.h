#pragma once
// "TPJ Form List" in Qt: the form model's page drawn on screen, printed (one page) or saved as
// a BMP picture.
#include <QImage>
#include <QString>

#include "dialogs.h"
#include "qt_ui.h"

class QPrinter;
class QScrollArea;

namespace chipforge::window {

class FormPage;

// The form as a white picture of 100 x 70 character cells.
QImage FormPicture(const QString& text);

class FormDialog : public ModelDialog {
 public:
  FormDialog(QWidget* parent, programmer::FormDialogModel& model);
  QString FormText() const { return Q(model_.Control(programmer::ctl::kFormView).text); }
  QImage Picture() const { return FormPicture(FormText()); }

 private:
  FormPage* page_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

// The page on a printer (or a PDF printer) at its origin.
void PrintFormTo(QPrinter& printer, const QString& text);
// The system's print dialog (a PDF file when no printer is set up); false when cancelled.
bool PrintForm(QWidget* parent, const QString& text);
}  // namespace chipforge::window

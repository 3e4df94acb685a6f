/*
 * Draws the project form text on a grid of fixed-pitch cells and shows it on screen, prints it or
 * renders it to an image. DrawForm is the one drawing routine for all three targets. It takes its
 * cell size from the font's metrics on the device it paints, so text and rules scale with screen,
 * printer or image resolution. FormDialog adopts a FormPage as the kFormView control and redraws
 * it from the model's control text when that control or the whole window changes. PrintForm offers
 * the system print dialog, or a PDF file when no printer is installed.
 */
#include "form_dialog.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "programmer/project_form.h"
#include "programmer/texts.h"
#include "qt_ui.h"

namespace chipforge::window {

namespace {

// The TypeWriter hint and fixed pitch mean that, if Courier New is absent, Qt substitutes a
// monospace face, so the width of '0' still holds for every character.
QFont FormFont(int points) {
  QFont f("Courier New");
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPointSize(points);
  return f;
}

// Text and rules in cells of the font's "0"; the template's 80 columns sit centred in 100.
void DrawForm(QPainter& p, const QString& text, const QFont& font) {
  p.setFont(font);
  // Metrics are taken for the painter's own device, so a high-resolution printer gets cells in its
  // own units, not screen pixels.
  const QFontMetricsF fm(font, p.device());
  const double w = fm.horizontalAdvance('0');
  const double h = fm.height();
  p.setPen(Qt::black);
  const QStringList lines = text.split('\n');
  for (int i = 0; i < lines.size() && i < programmer::kFormRows; ++i) {
    // Each line starts at column 10 and sits with its baseline one ascent below the top of its
    // row. Lines past kFormRows are dropped.
    p.drawText(QPointF(10 * w, i * h + fm.ascent()), lines[i]);
  }
  QPen pen(Qt::black);
  // The rule pen is an eighth of a cell wide but never under one unit: a 6-unit cell gives 1, a
  // 40-unit cell gives 5.
  pen.setWidthF(std::max(1.0, w / 8));
  p.setPen(pen);
  for (const programmer::FormLine& l : programmer::FormRules()) {
    // Rule ends are given in cells: an x of 10 lands at 10 cell widths, where the text column
    // begins.
    p.drawLine(QPointF(l.x1 * w, l.y1 * h), QPointF(l.x2 * w, l.y2 * h));
  }
}

// kFormColumns cells wide and kFormRows lines tall, each truncated to whole units of the device.
QSize FormSize(const QFont& font, QPaintDevice* device) {
  const QFontMetricsF fm(font, device);
  return QSize(static_cast<int>(programmer::kFormColumns * fm.horizontalAdvance('0')),
               static_cast<int>(programmer::kFormRows * fm.height()));
}

}  // namespace

class FormPage : public QWidget {
 public:
  // Sized once, from its own 9-point font, so the scroll area shows the whole form at that size.
  explicit FormPage(QWidget* parent) : QWidget(parent) {
    setObjectName("formView");
    setFont(FormFont(9));
    resize(FormSize(font(), this));
  }
  // update() schedules a repaint instead of drawing now.
  void SetText(const QString& text) {
    text_ = text;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    DrawForm(p, text_, font());
  }

 private:
  QString text_;
};

FormDialog::FormDialog(QWidget* parent, programmer::FormDialogModel& model) : ModelDialog(parent, model) {
  using namespace programmer;
  setObjectName("formDialog");
  page_ = new FormPage(this);
  // Registered under kFormView so the binding can look it up, as it does the widgets it created
  // itself.
  binding_.Adopt(ctl::kFormView, page_);
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(page_);
  scroll_->setBackgroundRole(QPalette::Dark);
  auto* buttons = new QHBoxLayout;
  for (int id : {ctl::kFormLoad, ctl::kFormPrint, ctl::kFormPicture}) buttons->addWidget(binding_.Widget(id));
  buttons->addStretch();
  buttons->addWidget(binding_.Widget(ctl::kCancel));
  auto* v = new QVBoxLayout(this);
  v->addWidget(scroll_, 1);
  v->addLayout(buttons);
  resize(page_->width() + 40, 620);
  // The first text comes from the model directly; later changes arrive through afterChange below.
  page_->SetText(Q(model.FormText()));
  // Assigning afterChange replaces any earlier handler, so the lambda calls OnChange itself to
  // keep the dialog's own change handling.
  binding_.afterChange = [this](int id) {
    if (id == ctl::kFormView || id == kWholeWindow) page_->SetText(Q(model_.Control(ctl::kFormView).text));
    OnChange(id);
  };
}

void PrintFormTo(QPrinter& printer, const QString& text) {
  // Names the print job; the painter ends the page and the job when it is destroyed at the end of
  // this function.
  printer.setDocName("TPJ");
  QPainter p(&printer);
  DrawForm(p, text, FormFont(10));
}

QImage FormPicture(const QString& text) {
  const QFont font = FormFont(10);
  // A 1×1 probe image supplies an image device's resolution for the metrics before the real
  // image's size is known.
  QImage probe(1, 1, QImage::Format_RGB32);
  QImage image(FormSize(font, &probe), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  DrawForm(p, text, font);
  return image;
}

bool PrintForm(QWidget* parent, const QString& text) {
  QPrinter printer(QPrinter::HighResolution);
  // With no printers installed the page goes to a PDF instead: a non-native save dialog asks for
  // the file, and cancelling it or choosing nothing returns false.
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    // No printer is set up: the page goes to a PDF file.
    QFileDialog dialog(parent, "Print");
    dialog.setObjectName("formPdfDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("pdf");
    dialog.setNameFilters({"PDF(*.pdf)"});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dialog.selectedFiles().first());
  } else {
    // The print dialog writes the chosen printer and options into printer before the form is
    // drawn.
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
  }
  PrintFormTo(printer, text);
  return true;
}

}  // namespace chipforge::window

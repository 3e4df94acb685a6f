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
  const QFontMetricsF fm(font, p.device());
  const double w = fm.horizontalAdvance('0');
  const double h = fm.height();
  p.setPen(Qt::black);
  const QStringList lines = text.split('\n');
  for (int i = 0; i < lines.size() && i < programmer::kFormRows; ++i) {
    p.drawText(QPointF(10 * w, i * h + fm.ascent()), lines[i]);
  }
  QPen pen(Qt::black);
  pen.setWidthF(std::max(1.0, w / 8));
  p.setPen(pen);
  for (const programmer::FormLine& l : programmer::FormRules()) {
    p.drawLine(QPointF(l.x1 * w, l.y1 * h), QPointF(l.x2 * w, l.y2 * h));
  }
}

QSize FormSize(const QFont& font, QPaintDevice* device) {
  const QFontMetricsF fm(font, device);
  return QSize(static_cast<int>(programmer::kFormColumns * fm.horizontalAdvance('0')),
               static_cast<int>(programmer::kFormRows * fm.height()));
}

}  // namespace

class FormPage : public QWidget {
 public:
  explicit FormPage(QWidget* parent) : QWidget(parent) {
    setObjectName("formView");
    setFont(FormFont(9));
    resize(FormSize(font(), this));
  }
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

FormDialog::FormDialog(QWidget* parent, const programmer::PartRecordProvider& records, QString partName)
    : QDialog(parent), records_(records), partName_(std::move(partName)) {
  setObjectName("formDialog");
  setWindowTitle(Label(1145));
  page_ = new FormPage(this);
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(page_);
  scroll_->setBackgroundRole(QPalette::Dark);
  auto* load = new QPushButton(Label(1146));
  load->setObjectName("loadTpj");
  auto* print = new QPushButton(Label(1147));
  print->setObjectName("print");
  auto* picture = new QPushButton(Label(1148));
  picture->setObjectName("savePicture");
  auto* exit = new QPushButton(Label(2));
  exit->setObjectName("exit");
  for (QPushButton* b : {load, print, picture, exit}) b->setAutoDefault(false);
  connect(load, &QPushButton::clicked, this, &FormDialog::LoadTpj);
  connect(print, &QPushButton::clicked, this, &FormDialog::Print);
  connect(picture, &QPushButton::clicked, this, &FormDialog::SavePictureAs);
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(load);
  buttons->addWidget(print);
  buttons->addWidget(picture);
  buttons->addStretch();
  buttons->addWidget(exit);
  auto* v = new QVBoxLayout(this);
  v->addWidget(scroll_, 1);
  v->addLayout(buttons);
  resize(page_->width() + 40, 620);
}

bool FormDialog::Show(const QString& projectPath) {
  auto form = programmer::BuildProjectForm(U(projectPath), U(partName_), records_);
  if (!form) {
    const programmer::Error& e = form.error();
    QtUi(this).Message(e.text.empty() ? e.Describe() : e.text, programmer::Text(programmer::text::kAppName),
                       platform::Icon::kStop);
    return false;
  }
  text_ = Q(form.value());
  page_->SetText(text_);
  return true;
}

void FormDialog::LoadTpj() {
  QFileDialog dialog(this, Label(1146));
  dialog.setObjectName("formLoadDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({"Project Format(*.tpj)"});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  Show(dialog.selectedFiles().first());
}

void FormDialog::PrintTo(QPrinter& printer) const {
  printer.setDocName("TPJ");
  QPainter p(&printer);
  DrawForm(p, text_, FormFont(10));
}

QImage FormDialog::Picture() const {
  const QFont font = FormFont(10);
  QImage probe(1, 1, QImage::Format_RGB32);
  QImage image(FormSize(font, &probe), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  DrawForm(p, text_, font);
  return image;
}

bool FormDialog::SavePicture(const QString& path) const { return Picture().save(path, "BMP"); }

void FormDialog::Print() {
  QPrinter printer(QPrinter::HighResolution);
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    // No printer is set up: the page goes to a PDF file.
    QFileDialog dialog(this, Label(1147));
    dialog.setObjectName("formPdfDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("pdf");
    dialog.setNameFilters({"PDF(*.pdf)"});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dialog.selectedFiles().first());
  } else {
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
  }
  PrintTo(printer);
}

void FormDialog::SavePictureAs() {
  QFileDialog dialog(this, Label(1148));
  dialog.setObjectName("formPictureDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("bmp");
  dialog.setNameFilters({"Bitmap Format(*.bmp)"});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  if (!SavePicture(path)) {
    QtUi(this).Message(U(path) + ": cannot be written", U(Label(1101)), platform::Icon::kStop);
    return;
  }
  if (openSaved_) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace chipforge::window

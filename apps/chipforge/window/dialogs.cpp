#include "dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "qt_ui.h"
#include "programmer/texts.h"
#include "settings.h"

namespace chipforge::window {

void MakeHexEdit(QLineEdit* edit, int digits) {
  edit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString("[0-9A-Fa-f]{0,%1}").arg(digits)), edit));
  edit->setMaxLength(digits);
}

AreaDialog::AreaDialog(QWidget* parent, uint32_t iapDefault) : QDialog(parent) {
  setObjectName("areaDialog");
  setWindowTitle(Label(146));
  ap_ = new QRadioButton(Label(1043));
  ap_->setObjectName("apCode");
  iap_ = new QRadioButton(Label(1044));
  iap_->setObjectName("iapData");
  address_ = new QLineEdit(QString::number(iapDefault, 16).toUpper());
  address_->setObjectName("address");
  MakeHexEdit(address_, 8);
  ap_->setChecked(true);
  address_->setEnabled(false);
  connect(iap_, &QRadioButton::toggled, address_, &QWidget::setEnabled);

  auto* group = new QGroupBox(Label(146));
  auto* g = new QGridLayout(group);
  g->addWidget(ap_, 0, 0, 1, 2);
  g->addWidget(iap_, 1, 0, 1, 2);
  g->addWidget(new QLabel(Label(1045)), 2, 0);
  g->addWidget(address_, 2, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(Label(1142));
  buttons->button(QDialogButtonBox::Cancel)->setText(Label(1143));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* v = new QVBoxLayout(this);
  v->addWidget(group);
  v->addWidget(buttons);
}

uint32_t AreaDialog::LoadAddress() const {
  if (ap_->isChecked()) return 0;
  return address_->text().toUInt(nullptr, 16);
}

IspDialog::IspDialog(QWidget* parent, Settings& settings) : QDialog(parent), settings_(settings) {
  setObjectName("ispDialog");
  setWindowTitle(Label(162));
  provided_ = new QRadioButton(Label(1114));
  provided_->setObjectName("provided");
  user_ = new QRadioButton(Label(1115));
  user_->setObjectName("userDefined");
  path_ = new QLineEdit;
  path_->setObjectName("path");
  path_->setReadOnly(true);
  path_->setMinimumWidth(320);
  browse_ = new QPushButton(Label(1116));
  browse_->setObjectName("browse");
  provided_->setChecked(true);
  browse_->setEnabled(false);
  connect(provided_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) path_->clear();
    browse_->setEnabled(!on);
  });
  connect(browse_, &QPushButton::clicked, this, &IspDialog::Browse);

  auto* group = new QGroupBox(Label(1113));
  auto* g = new QGridLayout(group);
  g->addWidget(provided_, 0, 0, 1, 2);
  g->addWidget(user_, 1, 0, 1, 2);
  g->addWidget(path_, 2, 0);
  g->addWidget(browse_, 2, 1);
  auto* insert = new QPushButton(Label(1117));
  insert->setObjectName("insert");
  insert->setDefault(true);
  auto* cancel = new QPushButton(Label(1143));
  cancel->setObjectName("cancel");
  connect(insert, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(insert);
  buttons->addWidget(cancel);
  auto* v = new QVBoxLayout(this);
  v->addWidget(group);
  v->addLayout(buttons);
}

bool IspDialog::UserFile() const { return user_->isChecked(); }
QString IspDialog::Path() const { return path_->text(); }

void IspDialog::Browse() {
  QFileDialog dialog(this, Label(1115), settings_.Path(kIspPath));
  dialog.setObjectName("ispFileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({"Support Format(*.bin *.hex *.ihx)", "Bin Format(*.bin)",
                         "Hex Format(*.hex *.ihx)", "all Format(*)"});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().first();
  settings_.SetPath(kIspPath, file);
  user_->setChecked(true);
  path_->setText(file);
}

void IspDialog::accept() {
  if (user_->isChecked() && path_->text().isEmpty()) {
    QtUi(this).Message(U(Label(1118)), U(Label(102)), platform::Icon::kInfo);
    return;
  }
  QDialog::accept();
}

SerialDialog::SerialDialog(QWidget* parent, programmer::SerialSettings& settings, uint32_t flashSize)
    : QDialog(parent), s_(settings), flashSize_(flashSize) {
  setObjectName("serialDialog");
  setWindowTitle(Label(168));
  maxCount_ = new QLineEdit(QString::number(s_.maxCount));
  maxCount_->setObjectName("maxCount");
  maxCount_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), maxCount_));
  enable_ = new QCheckBox(Label(1136));
  enable_->setObjectName("enableSerial");
  string_ = new QLineEdit;
  string_->setObjectName("serialString");
  string_->setMaxLength(static_cast<int>(programmer::kSerialStringBytes));
  number_ = new QLineEdit("00000000");
  number_->setObjectName("serialNumber");
  MakeHexEdit(number_, 8);
  increment_ = new QCheckBox(Label(1139));
  increment_->setObjectName("autoIncrement");
  start_ = new QLineEdit(QString("%1").arg(s_.address, 8, 16, QChar('0')).toUpper());
  start_->setObjectName("startAddress");
  MakeHexEdit(start_, 8);
  end_ = new QLineEdit(QString("%1").arg(s_.address + 15u, 8, 16, QChar('0')).toUpper());
  end_->setObjectName("endAddress");
  end_->setReadOnly(true);

  connect(maxCount_, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (!programmer::SetMaxCount(s_, t.toUInt())) {
      QApplication::beep();
      maxCount_->setText(QString::number(s_.maxCount));
    }
  });
  connect(enable_, &QCheckBox::toggled, this, &SerialDialog::EnableSerial);
  connect(increment_, &QCheckBox::toggled, this, [this](bool on) { s_.SetAutoIncrement(on); });
  connect(string_, &QLineEdit::textEdited, this, [this](const QString& t) { programmer::SetSerialString(s_, U(t)); });
  connect(number_, &QLineEdit::textEdited, this, [this](const QString& t) { s_.startNumber = t.toUInt(nullptr, 16); });
  connect(start_, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (!programmer::SetSerialAddress(s_, t.toUInt(nullptr, 16), flashSize_)) {
      QApplication::beep();
      start_->setText(QString("%1").arg(s_.address, 8, 16, QChar('0')).toUpper());
    }
    end_->setText(QString("%1").arg(s_.address + 15u, 8, 16, QChar('0')).toUpper());
  });

  auto* g = new QGridLayout;
  g->addWidget(new QLabel(Label(1135)), 0, 0);
  g->addWidget(maxCount_, 0, 1);
  auto* serial = new QGroupBox;
  auto* sg = new QGridLayout(serial);
  sg->addWidget(enable_, 0, 0, 1, 2);
  sg->addWidget(new QLabel(Label(1137)), 1, 0);
  sg->addWidget(string_, 1, 1);
  sg->addWidget(new QLabel(Label(1138) + "  0x"), 2, 0);
  sg->addWidget(number_, 2, 1);
  sg->addWidget(increment_, 3, 0, 1, 2);
  sg->addWidget(new QLabel(Label(1140)), 4, 0);
  sg->addWidget(start_, 4, 1);
  sg->addWidget(new QLabel(Label(1141)), 5, 0);
  sg->addWidget(end_, 5, 1);
  auto* ok = new QPushButton(Label(1142));
  ok->setObjectName("ok");
  ok->setDefault(true);
  const QString tip = Q(std::string(programmer::TextToolTip(programmer::Text(1142))));
  if (!tip.isEmpty()) ok->setToolTip(tip);
  auto* cancel = new QPushButton(Label(1143));
  cancel->setObjectName("cancel");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* v = new QVBoxLayout(this);
  v->addLayout(g);
  v->addWidget(serial);
  v->addLayout(buttons);
  EnableSerial(false);
}

void SerialDialog::EnableSerial(bool on) {
  s_.SetEnabled(on);
  for (QWidget* w : std::initializer_list<QWidget*>{string_, number_, start_, end_, increment_}) w->setEnabled(on);
}

}  // namespace chipforge::window

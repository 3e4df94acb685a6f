#include "dialogs.h"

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

}  // namespace chipforge::window

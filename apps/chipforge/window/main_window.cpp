#include "main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "dialogs.h"
#include "form_dialog.h"
#include "programmer/code_buffer.h"
#include "programmer/detect.h"
#include "programmer/flow_jobs.h"
#include "programmer/flow_texts.h"
#include "programmer/offline_download.h"
#include "programmer/project_file.h"
#include "programmer/texts.h"
#include "programmer/update_target.h"

namespace chipforge::window {

using namespace programmer;

namespace {

// The banner across the top of the window.
class Banner : public QWidget {
 public:
  explicit Banner(QWidget* parent) : QWidget(parent) { setFixedHeight(58); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(0x0A, 0x24, 0x6A));
    g.setColorAt(0.6, QColor(0x1F, 0x5F, 0x9F));
    g.setColorAt(1, QColor(0x3A, 0x9E, 0xC5));
    p.fillRect(rect(), g);
    // A chip outline with its pins, the product's mark.
    p.setPen(QPen(QColor(0xDD, 0xE8, 0xF5), 2));
    const QRect chip(14, 11, 36, 36);
    p.drawRoundedRect(chip, 3, 3);
    for (int i = 0; i < 4; ++i) {
      const int o = 16 + i * 8;
      p.drawLine(chip.left() - 6, 11 + o - 10, chip.left(), 11 + o - 10);
      p.drawLine(chip.right(), 11 + o - 10, chip.right() + 6, 11 + o - 10);
    }
    QFont big = font();
    big.setPixelSize(15);
    big.setBold(true);
    p.setFont(big);
    p.setPen(Qt::white);
    p.drawText(QRect(chip.left() + 3, chip.top(), chip.width() - 4, chip.height()), Qt::AlignCenter, "51");
    big.setPixelSize(20);
    p.setFont(big);
    p.drawText(QRect(70, 6, width() - 80, 28), Qt::AlignVCenter | Qt::AlignLeft, "Talbrex 8051 ICP Programmer");
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(QColor(0xDD, 0xE8, 0xF5));
    p.drawText(QRect(72, 32, width() - 80, 20), Qt::AlignVCenter | Qt::AlignLeft,
               "In-circuit programming through the OCD ICE adapter");
  }
};

QGroupBox* Group(uint16_t textId) { return new QGroupBox(Label(textId)); }

QString FirmwareTitle(const std::vector<uint8_t>& image) {
  // The carried firmware's version sits in the image's last two bytes.
  unsigned major = 0, minor = 0;
  if (image.size() >= 2) {
    major = image[image.size() - 2];
    minor = image[image.size() - 1];
  }
  char fw[32];
  std::snprintf(fw, sizeof fw, " FW = v%X.%02X", major, minor);
  QString title = Q(Text(text::kAppName)) + " ";
  // Two characters from the end: inside the closing parenthesis of the version text.
  title.insert(std::max<qsizetype>(0, title.size() - 2), QString::fromLatin1(fw));
  return title;
}

}  // namespace

MainWindow::MainWindow(Services& services)
    : services_(services),
      ui_(this),
      ws_(*services.records, *services.ispContainer, ui_),
      progress_(nullptr) {
  setObjectName("mainWindow");
  BuildControls();
  progress_.SetField(status_);
  ctx_.emplace(MakeFlowContext(*services_.driver, ui_, *services_.clock, progress_));
  ctx_->firmwareImage = &services_.firmware;
  // A differing firmware brings the update dialog, whose worker does the update.
  ui_.SetConfirmHook([this](const std::string& text) -> std::optional<bool> {
    if (text.rfind(FlowText(kTextFirmwareMismatch), 0) != 0) return std::nullopt;
    RunFirmwareUpdate(false);
    return false;
  });
  InitControls();

  // Device arrival and removal.
  std::string why;
  monitor_ = services_.makeMonitor ? services_.makeMonitor(&why) : nullptr;
  if (!monitor_) {
    QTimer::singleShot(0, this, [this, why] {
      ui_.Message("Error for RegisterDeviceNotification" + (why.empty() ? "" : ": " + why),
                  "Talbrex 8051 ICP Programmer", platform::Icon::kWarning);
    });
  } else if (monitor_->Fd() >= 0) {
    notifier_ = new QSocketNotifier(monitor_->Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { PollDevices(); });
  } else {
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, [this] { PollDevices(); });
    pollTimer_->start(services_.pollMilliseconds);
  }

  // Detection runs once the window is up, so that its status text is seen.
  QTimer::singleShot(200, this, [this] { Detect(services_.args.autoUpdateMode); });
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  auto* banner = new Banner(this);
  auto* about = new QToolButton(banner);
  about->setObjectName("about");
  about->setText("?");
  about->setAutoRaise(true);
  about->setToolTip(Q(Text(101)).isEmpty() ? "About Chipforge" : Q(Text(101)));
  about->setStyleSheet("QToolButton { color: white; font-weight: bold; }");
  connect(about, &QToolButton::clicked, this, &MainWindow::About);

  // Programmer type and the H/W option update are fixed for in-circuit programming.
  auto* typeGroup = Group(1049);
  auto* isp = new QRadioButton("ISP");
  auto* icp = new QRadioButton("ICP");
  isp->setEnabled(false);
  icp->setEnabled(false);
  icp->setChecked(true);
  auto* typeLayout = new QHBoxLayout(typeGroup);
  typeLayout->addWidget(isp);
  typeLayout->addWidget(icp);

  auto* partGroup = Group(1050);
  partList_ = new QComboBox;
  partList_->setObjectName("partList");
  partList_->setMinimumWidth(150);
  (new QVBoxLayout(partGroup))->addWidget(partList_);

  auto* hwGroup = Group(1051);
  auto* no = new QRadioButton(Label(1003));
  auto* yes = new QRadioButton(Label(1004));
  no->setEnabled(false);
  yes->setEnabled(false);
  yes->setChecked(true);
  auto* hwLayout = new QHBoxLayout(hwGroup);
  hwLayout->addWidget(no);
  hwLayout->addWidget(yes);

  auto* areaGroup = Group(1052);
  userDefine_ = new QRadioButton("User Define");
  userDefine_->setObjectName("userDefine");
  wholeChip_ = new QRadioButton("Whole-chip");
  wholeChip_->setObjectName("wholeChip");
  address_ = new QLineEdit;
  address_->setObjectName("startAddress");
  address_->setReadOnly(true);
  address_->setMaximumWidth(70);
  auto* areaLayout = new QGridLayout(areaGroup);
  areaLayout->addWidget(userDefine_, 0, 0);
  areaLayout->addWidget(wholeChip_, 0, 1);
  areaLayout->addWidget(new QLabel(Label(1045)), 1, 0, Qt::AlignRight);
  areaLayout->addWidget(address_, 1, 1);
  // The area comes from the loaded project; a click cannot change what will be erased.
  connect(userDefine_, &QRadioButton::clicked, this, [this] { RefreshArea(); });
  connect(wholeChip_, &QRadioButton::clicked, this, [this] { RefreshArea(); });

  auto* left = new QVBoxLayout;
  left->addWidget(typeGroup);
  left->addWidget(partGroup);
  left->addWidget(hwGroup);
  left->addWidget(areaGroup);
  left->addStretch();

  // H/W option setting.
  auto* optGroup = Group(1053);
  auto* ispGroup = Group(1054);
  ispList_ = new QComboBox;
  ispList_->setObjectName("ispList");
  auto* ispLayout = new QHBoxLayout(ispGroup);
  ispLayout->addWidget(new QLabel(Label(1055)));
  ispLayout->addWidget(ispList_, 1);
  auto* iapGroup = Group(1056);
  iapList_ = new QComboBox;
  iapList_->setObjectName("iapList");
  iaplb_ = new QLineEdit;
  iaplb_->setObjectName("iaplb");
  iaplb_->setReadOnly(true);
  iaplb_->setMaximumWidth(60);
  auto* iapLayout = new QHBoxLayout(iapGroup);
  iapLayout->addWidget(new QLabel(Label(1057)));
  iapLayout->addWidget(iapList_, 1);
  iapLayout->addWidget(new QLabel(Label(1058)));
  iapLayout->addWidget(iaplb_);
  auto* wdGroup = new QGroupBox("HWENW");
  hwwidl_ = new QCheckBox("HWWIDL");
  hwwidl_->setObjectName("hwwidl");
  hwps_ = new QComboBox;
  hwps_->setObjectName("hwps");
  auto* wdLayout = new QHBoxLayout(wdGroup);
  wdLayout->addWidget(hwwidl_);
  wdLayout->addWidget(new QLabel("HWPSx"));
  wdLayout->addWidget(hwps_, 1);
  auto* boxGrid = new QGridLayout;
  for (int i = 0; i < kOptionBoxCount; ++i) {
    boxes_[i] = new QCheckBox;
    boxes_[i]->setObjectName(QString("option%1").arg(i));
    boxGrid->addWidget(boxes_[i], i % 6, i / 6);
    connect(boxes_[i], &QCheckBox::clicked, this, [this, i](bool checked) {
      ws_.part.ClickOptionBox(i, checked);
      RefreshOptionControls();
    });
  }
  auto* optLayout = new QVBoxLayout(optGroup);
  auto* lists = new QHBoxLayout;
  lists->addWidget(ispGroup, 2);
  lists->addWidget(iapGroup, 3);
  optLayout->addLayout(lists);
  optLayout->addWidget(wdGroup);
  optLayout->addLayout(boxGrid);

  connect(ispList_, &QComboBox::activated, this, [this](int index) {
    ws_.part.SelectIspIndex(index);
    RefreshOptionControls();
  });
  connect(iapList_, &QComboBox::activated, this, [this](int index) {
    ws_.part.SelectIapIndex(index);
    RefreshOptionControls();
  });
  connect(hwwidl_, &QCheckBox::clicked, this, [this](bool checked) { ws_.part.SetHwwidlChecked(checked); });
  connect(hwps_, &QComboBox::activated, this, [this](int index) { ws_.part.SelectHwpsIndex(index); });

  // Buttons.
  loadFile_ = new QPushButton(Label(1013));
  loadFile_->setObjectName("loadFile");
  saveTpj_ = new QPushButton(Label(1018));
  saveTpj_->setObjectName("saveTpj");
  updateTarget_ = new QPushButton(Label(1016));
  updateTarget_->setObjectName("updateTarget");
  updateProgrammer_ = new QPushButton(Label(1017));
  updateProgrammer_->setObjectName("updateProgrammer");
  updateProgrammer_->setEnabled(false);
  insertIsp_ = new QPushButton(Label(1014));
  insertIsp_->setObjectName("insertIsp");
  exit_ = new QPushButton(Label(2));
  exit_->setObjectName("exit");
  autoReload_ = new QCheckBox(Label(1149));
  autoReload_->setObjectName("autoReload");
  for (QPushButton* b : {loadFile_, saveTpj_, updateTarget_, updateProgrammer_, insertIsp_, exit_}) {
    b->setMinimumHeight(30);
    b->setAutoDefault(false);
  }
  connect(loadFile_, &QPushButton::clicked, this, &MainWindow::LoadFile);
  connect(saveTpj_, &QPushButton::clicked, this, &MainWindow::SaveTpj);
  connect(updateTarget_, &QPushButton::clicked, this, &MainWindow::UpdateTarget);
  connect(updateProgrammer_, &QPushButton::clicked, this, &MainWindow::UpdateProgrammer);
  connect(insertIsp_, &QPushButton::clicked, this, &MainWindow::InsertIsp);
  connect(exit_, &QPushButton::clicked, this, &QWidget::close);
  auto* buttons = new QVBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{loadFile_, saveTpj_, updateTarget_, updateProgrammer_,
                                                    insertIsp_, exit_}) {
    buttons->addWidget(w);
  }
  buttons->addSpacing(6);
  buttons->addWidget(autoReload_);
  buttons->addStretch();

  auto* top = new QHBoxLayout;
  top->addLayout(left, 0);
  top->addWidget(optGroup, 1);
  top->addLayout(buttons, 0);

  // The code buffer.
  auto* bufferGroup = Group(1059);
  auto* bufferLayout = new QVBoxLayout(bufferGroup);
  hex_ = services_.createHexView(bufferGroup);
  hex_->Widget()->setMinimumHeight(170);
  hex_->SetChangeHandler([this] { OnViewChanged(); });
  bufferLayout->addWidget(hex_->Widget());

  status_ = new StatusField(this);
  status_->setObjectName("statusPath");
  sizeField_ = new StatusField(this);
  sizeField_->setObjectName("statusSize");
  sizeField_->setMinimumWidth(160);
  checksumField_ = new StatusField(this);
  checksumField_->setObjectName("statusChecksum");
  checksumField_->setMinimumWidth(160);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(sizeField_);
  statusRow->addWidget(checksumField_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 6, 8, 8);
  body->addLayout(top);
  body->addWidget(bufferGroup, 1);
  body->addLayout(statusRow);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(banner);
  root->addLayout(body, 1);
  about->move(0, 0);
  QTimer::singleShot(0, about, [about, banner] { about->move(banner->width() - about->width() - 6, 6); });
}

void MainWindow::InitControls() {
  wholeChip_->setChecked(true);
  setWindowTitle(FirmwareTitle(services_.firmware));

  const std::vector<PartListItem> parts = FillPartList(*services_.records);
  for (const PartListItem& item : parts) partList_->addItem(Q(item.name), item.partIndex);
  connect(partList_, &QComboBox::activated, this, [this](int row) {
    if (row >= 0) ApplyPart(partList_->itemData(row).toInt());
  });

  int row = -1;
  if (!services_.args.partString.empty()) {
    row = MatchPartString(parts, services_.args.partString);
    // The caller fixed the part.
    if (row >= 0) partList_->setEnabled(false);
    updateTarget_->setDefault(true);
    updateTarget_->setFocus();
  } else {
    loadFile_->setDefault(true);
    loadFile_->setFocus();
    const int body = settings_.BodyId();
    for (int i = 0; i < partList_->count(); ++i) {
      if (partList_->itemData(i).toInt() == body) {
        row = i;
        restoreOptions_ = true;
      }
    }
  }
  if (row < 0) row = 0;
  if (partList_->count() > 0) {
    partList_->setCurrentIndex(row);
    ApplyPart(partList_->itemData(row).toInt());
  }
  if (restoreOptions_) {
    const QByteArray por = settings_.Por();
    if (por.size() == ws_.part.OptionCount()) {
      OptionBytes options = ws_.part.Options();
      std::copy(por.begin(), por.end(), options.begin());
      ws_.part.SetOptions(options);
      ws_.part.OptionsToControls();
      RefreshOptionControls();
    }
  }
  if (!services_.args.filePath.empty() && QFileInfo::exists(Q(services_.args.filePath))) {
    ws_.buffer.loadAddress = 0;
    LoadPath(Q(services_.args.filePath));
  }
}

void MainWindow::ApplyPart(int partIndex) {
  Status s = ApplySelectedPart(ws_, partIndex);
  if (!s) {
    ShowError(s.error(), Text(text::kErrorCaption));
    return;
  }
  pushing_ = true;
  hex_->Clear();
  hex_->SetEditableSize(ws_.part.FlashSize());
  pushing_ = false;
  currentPath_.clear();
  loadedFromProject_ = false;
  status_->SetText({});
  sizeField_->SetText({});
  checksumField_->SetText({});
  RefreshOptionControls();
  RefreshArea();
}

void MainWindow::RefreshOptionControls() {
  const PartModel& m = ws_.part;
  auto fill = [](QComboBox* box, const QStringList& items, int index, bool enabled) {
    QSignalBlocker block(box);
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(items.isEmpty() ? -1 : std::clamp(index, 0, static_cast<int>(items.size()) - 1));
    box->setEnabled(enabled);
  };
  QStringList isp;
  for (const Choice& c : m.IspChoices()) isp << Q(c.label);
  fill(ispList_, isp, m.IspIndex(), m.IspEnabled());
  QStringList iap;
  for (const std::string& c : m.IapChoices()) iap << Q(c);
  fill(iapList_, iap, m.IapIndex(), m.IapEnabled());
  iaplb_->setText(m.IapEnabled() ? Q(m.IaplbText()) : QString());

  const int language = LanguageIndex();
  for (int i = 0; i < kOptionBoxCount; ++i) {
    const OptionBox& b = m.Boxes()[static_cast<size_t>(i)];
    QSignalBlocker block(boxes_[i]);
    boxes_[i]->setEnabled(b.enabled);
    boxes_[i]->setText(Q(b.name));
    QString tip = Q(b.toolTip);
    if (language > 0) {
      // field | NAME | English | second language: the second when the record carries it.
      const QStringList parts = Q(RecordText(m.Record(), static_cast<uint16_t>(key::kOptionBitFirst + i))).split('|');
      if (parts.size() > 3 && !parts[3].trimmed().isEmpty()) tip = parts[3].trimmed();
    }
    boxes_[i]->setToolTip(tip);
    boxes_[i]->setChecked(b.enabled && b.checked);
  }

  QStringList hwps;
  for (const Choice& c : m.HwpsChoices()) hwps << Q(c.label);
  {
    QSignalBlocker block(hwps_);
    hwps_->clear();
    hwps_->addItems(hwps);
    hwps_->setCurrentIndex(m.HwpsIndex());
  }
  QSignalBlocker block(hwwidl_);
  hwwidl_->setChecked(m.WatchdogPresent() && m.HwwidlChecked());
  hwwidl_->setEnabled(m.WatchdogPresent() && m.WatchdogEnabled());
  hwps_->setEnabled(m.WatchdogPresent() && m.WatchdogEnabled());
}

void MainWindow::RefreshArea() {
  const bool user = ws_.buffer.UserDefine();
  userDefine_->setChecked(user);
  wholeChip_->setChecked(!user);
  address_->setText(user ? QString("%1").arg(ws_.buffer.startAddress & 0xFFFF, 4, 16, QChar('0')).toUpper()
                         : QString());
}

void MainWindow::PushBufferToView() {
  pushing_ = true;
  hex_->Clear();
  hex_->SetData(ws_.buffer.data.data(), ws_.buffer.data.size());
  pushing_ = false;
  OnViewChanged();
}

void MainWindow::OnViewChanged() {
  if (pushing_) return;
  // The view holds its own copy; what is typed there is what gets programmed.
  std::vector<uint8_t> data(hex_->Length());
  hex_->CopyData(data.data(), data.size());
  if (data != ws_.buffer.data) ws_.buffer.SetImage(std::move(data));
  ws_.buffer.codeLength = static_cast<uint32_t>(hex_->Length());
  ws_.buffer.checksum = hex_->Checksum();
  sizeField_->SetText(Q(SizeFieldText(ws_.buffer)));
  checksumField_->SetText(Q(ChecksumFieldText(ws_.buffer)));
}

void MainWindow::ShowPath() {
  if (currentPath_.isEmpty()) {
    status_->SetText({});
  } else if (loadedFromProject_ && !projectCodeName_.isEmpty()) {
    status_->SetText(QString("%1 (%2)").arg(currentPath_, projectCodeName_));
  } else {
    status_->SetText(currentPath_);
  }
}

void MainWindow::ShowError(const Error& e, const std::string& caption) {
  ui_.Message(e.text.empty() ? e.Describe() : e.text + (e.detail.empty() ? "" : "\n\n" + e.detail),
              e.caption.empty() ? caption : e.caption, platform::Icon::kStop);
}

void MainWindow::LoadFile() {
  AreaDialog area(this, ws_.part.IapLoadAddress());
  if (area.exec() != QDialog::Accepted) return;
  ws_.buffer.loadAddress = area.LoadAddress();

  QString start = settings_.Path(kLoadPath);
  QFileDialog dialog(this, Label(1013), QFileInfo(start).absolutePath(), {});
  dialog.setObjectName("loadFileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({"Support Format(*.bin *.hex *.ihx *.tpj)", "Bin Format(*.bin)",
                         "Hex Format(*.hex *.ihx)", "Project Format(*.tpj)", "all Format(*)"});
  if (!start.isEmpty() && QFileInfo(start).isFile()) dialog.selectFile(start);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  settings_.SetPath(kLoadPath, path);
  LoadPath(path);
}

bool MainWindow::LoadPath(const QString& path) {
  const int partBefore = ws_.part.PartIndex();
  Result<LoadReport> r = LoadCodeFile(ws_, U(path).c_str());
  if (!r) {
    const Error& e = r.error();
    // A file that cannot be opened, an empty one and a cancelled question change nothing
    // and say nothing more; everything else says what is wrong with the file.
    if (e.kind != ErrorKind::kCannotOpen && e.kind != ErrorKind::kEmpty && e.kind != ErrorKind::kCancelled) {
      ShowError(e, Text(text::kAppName));
    }
    if (ws_.part.PartIndex() != partBefore) ApplyPart(ws_.part.PartIndex());
    return false;
  }
  if (ws_.part.PartIndex() != partBefore) {
    // A project switched the part.
    for (int i = 0; i < partList_->count(); ++i) {
      if (partList_->itemData(i).toInt() == ws_.part.PartIndex()) partList_->setCurrentIndex(i);
    }
    hex_->SetEditableSize(ws_.part.FlashSize());
  }
  loadedFromProject_ = r.value().kind == LoadedKind::kProject;
  projectCodeName_ = Q(ws_.buffer.codeFileName);
  currentPath_ = path;
  RefreshOptionControls();
  RefreshArea();
  PushBufferToView();
  ShowPath();
  if (!r.value().warning.empty()) {
    ui_.Message(r.value().warning, Text(text::kWarningCaption), platform::Icon::kWarning);
  }
  return true;
}

void MainWindow::SaveTpj() {
  QString start = settings_.Path(kTpjSavePath);
  if (start.isEmpty()) start = QCoreApplication::applicationDirPath();
  QFileDialog dialog(this, Label(1018), start, {});
  dialog.setObjectName("saveTpjDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("tpj");
  dialog.setNameFilters({"Talbrex Project Format(*.tpj)", "All Format(*)"});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  settings_.SetPath(kTpjSavePath, path);
  Status s = SaveProject(ws_, U(path).c_str());
  RefreshOptionControls();
  if (!s) {
    ShowError(s.error(), Text(text::kErrorCaption));
    return;
  }
  ShowForm(path);
}

void MainWindow::ShowForm(const QString& projectPath) {
  FormDialog form(this, *services_.records, Q(ws_.part.DisplayName()));
  form.SetOpenSavedPictures(openSavedPictures_);
  if (form.Show(projectPath)) form.exec();
}

void MainWindow::UpdateTarget() {
  if (ctx_->busy) return;
  ws_.part.ControlsToOptions();
  progress_.Reset();
  programmer::UpdateTarget(*ctx_, MakeTargetJob(ws_));
  SetUpdateProgrammer(ctx_->offlineEnabled);
  ShowPath();
}

void MainWindow::UpdateProgrammer() {
  if (ctx_->busy) return;
  ws_.part.ControlsToOptions();
  ws_.serial = DefaultSerialSettings(ws_.part.FlashSize());
  SerialDialog dialog(this, ws_.serial, ws_.part.FlashSize());
  if (dialog.exec() != QDialog::Accepted) return;
  if (ws_.buffer.data.empty()) {
    ui_.Message(Text(text::kFileSizeZero), Text(text::kFailCaption), platform::Icon::kStop);
    return;
  }
  std::optional<std::string> notice;
  OfflineDownload job = MakeOfflineDownload(ws_, &notice);
  if (notice) ui_.Message(*notice, Text(text::kAppName), platform::Icon::kNone);
  progress_.Reset();
  DownloadOfflineJob(*ctx_, job);
  SetUpdateProgrammer(ctx_->offlineEnabled);
  ShowPath();
}

void MainWindow::InsertIsp() {
  IspDialog dialog(this, settings_);
  if (dialog.exec() != QDialog::Accepted) return;
  ws_.part.ControlsToOptions();
  Status s = dialog.UserFile() ? InsertIspCode(ws_, IspSource::kUserFile, U(dialog.Path()).c_str())
                               : InsertIspCode(ws_, IspSource::kDefault);
  if (!s) {
    ShowError(s.error(), Text(text::kFailCaption));
    return;
  }
  RefreshOptionControls();
  PushBufferToView();
}

int MainWindow::Detect(bool autoUpdate) {
  if (ctx_->busy) return 0;
  BusyScope busy(*ctx_);
  Detection d = DetectAdapter(*ctx_, autoUpdate);
  lastDetection_ = d;
  // An update cut short leaves the adapter in its loader: the update can start from there.
  if (!d.present && services_.driver->iceCreateDevice(kIceVendorId, kIceLoaderProductId) == 1) {
    services_.driver->iceCloseDevice();
    RunFirmwareUpdate(true);
  }
  if (d.infoValid) SetUpdateProgrammer(d.info[1] == 1);
  ShowPath();
  return d.result;
}

bool MainWindow::RunFirmwareUpdate(bool inLoader) {
  FirmwareDialog dialog(this);
  firmwareDialog_ = &dialog;
  bool started = false;
  bool finished = false;
  bool upgraded = false;
  QEventLoop waitWorker;
  FirmwareEvents events;
  events.progress = [this](int percent) {
    status_->SetPercent(percent);
    if (percent >= 0) progress_.OnProgress({ProgressKind::kProgress, percent, ""});
  };
  events.written = [this] {
    if (firmwareDialog_ != nullptr) firmwareDialog_->Written();
  };
  events.done = [&, this](bool closed) {
    finished = true;
    upgraded = closed;
    status_->SetPercent(-1);
    status_->SetText({});
    waitWorker.quit();
    if (closed) {
      ui_.Message(FlowText(kTextUpgraded), FlowText(kTextPass), platform::Icon::kInfo);
    } else {
      ui_.Message(FlowText(kTextCloseFailed), FlowText(kTextError), platform::Icon::kStop);
    }
  };
  events.failed = [&, this](const std::string& why) {
    finished = true;
    status_->SetPercent(-1);
    waitWorker.quit();
    if (firmwareDialog_ != nullptr) {
      firmwareDialog_->Failed(why);
    } else {
      ui_.Message(why, FlowText(kTextError), platform::Icon::kStop);
    }
  };
  dialog.SetStart([&, this] {
    started = true;
    worker_.Start(*services_.driver, services_.firmware, inLoader, services_.countWaits, this, std::move(events));
  });
  dialog.exec();
  firmwareDialog_ = nullptr;
  // The dialog closes as soon as the image is in; the adapter is left alone by this thread
  // until the worker has reset and closed it.
  if (started && !finished) waitWorker.exec();
  worker_.Join();
  if (services_.args.autoUpdateMode && (upgraded || !started)) {
    // Started by the driver for this update only: the program ends with it.
    services_.args.autoUpdateMode = false;
    QTimer::singleShot(0, this, &QWidget::close);
  }
  ShowPath();
  return upgraded;
}

void MainWindow::SetUpdateProgrammer(bool enabled) {
  ctx_->offlineEnabled = enabled;
  updateProgrammer_->setEnabled(enabled);
}

void MainWindow::PollDevices() {
  if (!monitor_) return;
  for (const platform::hotplug::Event& e : monitor_->Poll()) OnDeviceEvent(e);
}

void MainWindow::OnDeviceEvent(const platform::hotplug::Event& e) {
  deviceLog_.push_back(e);
  if (!e.arrived && e.device.vendorId == kIceVendorId) worker_.OnRemoval(e.device.productId);
  const bool ours = e.device.vendorId == kIceVendorId && e.device.productId == kIceProductId;
  if (e.arrived && ours) {
    SetUpdateProgrammer(false);
    // A transfer in progress owns the adapter; detection waits for the next arrival.
    if (!ctx_->busy) Detect(false);
  } else if (!e.arrived && ours) {
    SetUpdateProgrammer(false);
  }
  if (!ctx_->busy) ShowPath();
}

void MainWindow::SaveSettings() {
  ws_.part.ControlsToOptions();
  ws_.part.ResetIspIapFieldsToDefault();
  if (ws_.part.HasPart()) {
    settings_.SetBodyId(ws_.part.PartIndex());
    const OptionBytes& o = ws_.part.Options();
    settings_.SetPor(QByteArray(reinterpret_cast<const char*>(o.data()), ws_.part.OptionCount()));
  }
  settings_.Sync();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // A transfer runs between pumped events; it ends before the window may.
  if (ctx_->busy || worker_.Running()) {
    e->ignore();
    return;
  }
  SaveSettings();
  if (pollTimer_ != nullptr) pollTimer_->stop();
  e->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && autoReload_->isChecked() &&
      !currentPath_.isEmpty() && !ctx_->busy) {
    LoadPath(currentPath_);
  }
}

void MainWindow::About() {
  QMessageBox box(QMessageBox::Information, "Chipforge", Q(Text(text::kAppName)), QMessageBox::Ok, this);
  box.setObjectName("aboutBox");
  box.setInformativeText("In-circuit programmer for Talbrex 8051 chips through the OCD ICE adapter.");
  box.exec();
}

}  // namespace chipforge::window

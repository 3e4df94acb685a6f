/*
 * Hosts the WindowModel in Qt. The constructor copies the start-up services into the model's
 * service record, creates the model with the window as its host, creates a ModelBinding over it
 * and lays out the bound widgets. It then starts the model and syncs every control and the hex
 * buffer. The binding's afterChange hook sends changes back here to refresh the hex view, the
 * progress shown in the path field and the title. The window also runs dialog models as Qt
 * dialogs, picks files, queues or delays tasks, waits on the event loop and prints or saves the
 * form. Device events reach the model through a socket notifier on the monitor's descriptor or
 * through a polling timer.
 */
#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "firmware_update.h"
#include "form_dialog.h"

namespace chipforge::window {

using namespace programmer;

namespace {

// The banner across the top of the window.
class Banner : public QWidget {
 public:
  // Its fixed height keeps the banner's painted text rows inside it.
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
    // Four pins on each side, at y = 11 + 16 + 8i − 10, that is 17, 25, 33 and 41.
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

// A Qt name filter from a filter whose patterns are separated by ";".
QString QtFilter(const FileFilter& f) {
  // Keeps the label up to its first '(' and rebuilds the pattern part: label "Hex files (*.hex)"
  // with patterns "*.hex;*.ihx" becomes "Hex files (*.hex *.ihx)".
  QString label = Q(f.label);
  const qsizetype open = label.indexOf('(');
  if (open >= 0) label = label.left(open);
  return label + "(" + Q(f.patterns).replace(';', ' ') + ")";
}

}  // namespace

// The order matters: the service record is complete before the model is built, the binding exists
// before BuildLayout creates widgets through it, and afterChange is hooked before Start and
// SyncAll, so their changes reach OnChange.
MainWindow::MainWindow(Services& services) : services_(services), ui_(this) {
  setObjectName("mainWindow");
  modelServices_.driver = services_.driver;
  modelServices_.firmware = services_.firmware;
  modelServices_.records = services_.records;
  modelServices_.ispContainer = services_.ispContainer;
  modelServices_.clock = services_.clock;
  modelServices_.ui = &ui_;
  modelServices_.settings = &settings_;
  modelServices_.countWaits = services_.countWaits;
  modelServices_.start.partString = services_.args.partString;
  modelServices_.start.filePath = services_.args.filePath;
  modelServices_.start.autoUpdateMode = services_.args.autoUpdateMode;
  modelServices_.programFolder = U(QCoreApplication::applicationDirPath());
  model_ = std::make_unique<WindowModel>(modelServices_, *this);
  binding_ = std::make_unique<ModelBinding>(*model_);
  BuildLayout();
  binding_->afterChange = [this](int id) { OnChange(id); };
  model_->Start();
  setWindowTitle(Q(model_->Title()));
  binding_->SyncAll();
  // Returns early when the view already shows the model's code, so calling it after SyncAll costs
  // only a comparison.
  PushBufferToView();

  // Device arrival and removal.
  std::string why;
  // Without a monitor the warning is queued on the event loop and shows once the window is
  // running; why is captured by value because the local goes away.
  monitor_ = services_.makeMonitor ? services_.makeMonitor(&why) : nullptr;
  if (!monitor_) {
    QTimer::singleShot(0, this, [this, why] {
      ui_.Message(WindowModel::kDeviceNotificationText + (why.empty() ? "" : ": " + why),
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
}

MainWindow::~MainWindow() {
  // The binding goes before the model it listens to.
  binding_.reset();
  model_.reset();
}

void MainWindow::BuildLayout() {
  ModelBinding& b = *binding_;
  // Creates every drawable control; the hex view is the exception and is adopted further down.
  b.CreateAll(this, dlg::kMain);
  auto w = [&b](int id) { return b.Widget(id); };
  auto group = [&b](int id) { return b.As<QGroupBox>(id); };

  auto* banner = new Banner(this);
  // A child of the banner so it sits over the painted area; its final place is set once layout has
  // run.
  auto* about = new QToolButton(banner);
  about->setObjectName("about");
  about->setText("?");
  about->setAutoRaise(true);
  about->setToolTip("About Chipforge");
  about->setStyleSheet("QToolButton { color: white; font-weight: bold; }");
  connect(about, &QToolButton::clicked, this, [this] { model_->About(); });

  auto* typeLayout = new QHBoxLayout(group(ctl::kGroupType));
  typeLayout->addWidget(w(ctl::kIsp));
  typeLayout->addWidget(w(ctl::kIcp));
  w(ctl::kPartList)->setMinimumWidth(150);
  (new QVBoxLayout(group(ctl::kGroupPart)))->addWidget(w(ctl::kPartList));
  auto* hwLayout = new QHBoxLayout(group(ctl::kGroupHwUpdate));
  hwLayout->addWidget(w(ctl::kHwNo));
  hwLayout->addWidget(w(ctl::kHwYes));
  auto* areaLayout = new QGridLayout(group(ctl::kGroupArea));
  areaLayout->addWidget(w(ctl::kUserDefine), 0, 0);
  areaLayout->addWidget(w(ctl::kWholeChip), 0, 1);
  areaLayout->addWidget(w(ctl::kLabelAddress), 1, 0, Qt::AlignRight);
  areaLayout->addWidget(w(ctl::kStartAddress), 1, 1);
  w(ctl::kStartAddress)->setMaximumWidth(70);
  auto* left = new QVBoxLayout;
  for (int id : {ctl::kGroupType, ctl::kGroupPart, ctl::kGroupHwUpdate, ctl::kGroupArea}) left->addWidget(w(id));
  left->addStretch();

  auto* ispLayout = new QHBoxLayout(group(ctl::kGroupIsp));
  ispLayout->addWidget(w(ctl::kLabelIspSet));
  ispLayout->addWidget(w(ctl::kIspList), 1);
  auto* iapLayout = new QHBoxLayout(group(ctl::kGroupIap));
  iapLayout->addWidget(w(ctl::kLabelIapSet));
  iapLayout->addWidget(w(ctl::kIapList), 1);
  iapLayout->addWidget(w(ctl::kLabelIaplb));
  iapLayout->addWidget(w(ctl::kIaplb));
  // Wide enough for the longest value ("F600h", "N/A") with the frame around it.
  auto* iaplb = b.As<QLineEdit>(ctl::kIaplb);
  iaplb->setMinimumWidth(iaplb->fontMetrics().horizontalAdvance("FFFFFh") + 16);
  iaplb->setMaximumWidth(iaplb->minimumWidth() + 10);
  auto* wdLayout = new QHBoxLayout(group(ctl::kGroupWatchdog));
  wdLayout->addWidget(w(ctl::kHwwidl));
  wdLayout->addWidget(w(ctl::kLabelHwps));
  wdLayout->addWidget(w(ctl::kHwps), 1);
  auto* boxGrid = new QGridLayout;
  // Option boxes fill columns of six: box i goes to row i % 6, column i / 6, so box 7 is row 1,
  // column 1.
  for (int i = 0; i < kOptionBoxIds; ++i) boxGrid->addWidget(w(ctl::kOptionBoxFirst + i), i % 6, i / 6);
  auto* optLayout = new QVBoxLayout(group(ctl::kGroupOptions));
  auto* lists = new QHBoxLayout;
  // The ISP and IAP groups share the row 2 : 3.
  lists->addWidget(w(ctl::kGroupIsp), 2);
  lists->addWidget(w(ctl::kGroupIap), 3);
  optLayout->addLayout(lists);
  optLayout->addWidget(w(ctl::kGroupWatchdog));
  optLayout->addLayout(boxGrid);
  optLayout->addStretch();

  auto* buttons = new QVBoxLayout;
  for (int id : {ctl::kLoadFile, ctl::kSaveTpj, ctl::kUpdateTarget, ctl::kUpdateProgrammer, ctl::kInsertIsp,
                 ctl::kExit}) {
    w(id)->setMinimumHeight(30);
    buttons->addWidget(w(id));
  }
  buttons->addSpacing(6);
  buttons->addWidget(w(ctl::kAutoReload));
  buttons->addStretch();

  auto* top = new QHBoxLayout;
  top->addLayout(left, 0);
  top->addWidget(w(ctl::kGroupOptions), 1);
  top->addLayout(buttons, 0);

  // The code buffer.
  auto* bufferGroup = group(ctl::kGroupCode);
  auto* bufferLayout = new QVBoxLayout(bufferGroup);
  hex_ = services_.createHexView(bufferGroup);
  hex_->Widget()->setMinimumHeight(170);
  // Changes made while PushBufferToView loads the model's code are ignored, so they are not echoed
  // back as edits. Any other change hands the whole buffer to the model.
  hex_->SetChangeHandler([this] {
    if (pushing_) return;
    std::vector<uint8_t> data(hex_->Length());
    hex_->CopyData(data.data(), data.size());
    model_->CodeEdited(std::move(data));
  });
  bufferLayout->addWidget(hex_->Widget());
  b.Adopt(ctl::kHexView, hex_->Widget());

  w(ctl::kStatusSize)->setMinimumWidth(160);
  w(ctl::kStatusChecksum)->setMinimumWidth(160);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(w(ctl::kStatusPath), 1);
  statusRow->addWidget(w(ctl::kStatusSize));
  statusRow->addWidget(w(ctl::kStatusChecksum));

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
  // The banner's width is only known after the layout runs, so the button is moved on the next
  // event-loop turn, 6 pixels in from the top right.
  QTimer::singleShot(0, about, [about, banner] { about->move(banner->width() - about->width() - 6, 6); });
}

void MainWindow::OnChange(int id) {
  // kWholeWindow refreshes all three: buffer, progress and title.
  if (id == ctl::kHexView || id == kWholeWindow) PushBufferToView();
  if (id == ctl::kStatusPath || id == kWholeWindow) {
    if (StatusField* f = PathField()) {
      f->SetPercent(model_->Percent());
      // repaint() draws the progress at once rather than waiting for the event loop.
      f->repaint();
    }
  }
  if (id == kWholeWindow) setWindowTitle(Q(model_->Title()));
}

void MainWindow::PushBufferToView() {
  if (hex_ == nullptr) return;
  const std::vector<uint8_t>& code = model_->Code();
  // The editable size is matched first, then the shown bytes are compared with the model's. When
  // they are equal nothing is reloaded.
  if (hex_->EditableSize() != model_->EditableSize()) hex_->SetEditableSize(model_->EditableSize());
  std::vector<uint8_t> shown(hex_->Length());
  hex_->CopyData(shown.data(), shown.size());
  if (shown == code) return;
  // pushing_ brackets Clear and SetData so the change handler skips them. Empty code leaves the
  // view cleared.
  pushing_ = true;
  hex_->Clear();
  if (!code.empty()) hex_->SetData(code.data(), code.size());
  pushing_ = false;
}

bool MainWindow::RunDialog(DialogModel& dialog) {
  std::unique_ptr<ModelDialog> view;
  // Firmware and form models get their own views, which lay themselves out; every other model gets
  // the generic view and LayOut.
  if (auto* fw = dynamic_cast<FirmwareDialogModel*>(&dialog)) {
    view = std::make_unique<FirmwareDialog>(this, *fw);
  } else if (auto* form = dynamic_cast<FormDialogModel*>(&dialog)) {
    view = std::make_unique<FormDialog>(this, *form);
  } else {
    view = std::make_unique<ModelDialog>(this, dialog);
    view->LayOut();
  }
  // The previous open dialog is restored afterwards, so with nested dialogs openDialog_ always
  // names the innermost one still running.
  QDialog* outer = openDialog_;
  openDialog_ = view.get();
  const bool ok = view->Run();
  openDialog_ = outer;
  return ok;
}

std::optional<std::string> MainWindow::ChooseFile(const FileRequest& request) {
  QFileDialog dialog(this, Q(request.title), Q(request.folder));
  dialog.setObjectName(request.save ? "saveFileDialog" : "openFileDialog");
  // The non-native dialog is used so its detail view can be found below and its columns sized.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  if (request.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!request.defaultSuffix.empty()) dialog.setDefaultSuffix(Q(request.defaultSuffix));
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  QStringList filters;
  for (const FileFilter& f : request.filters) filters << QtFilter(f);
  dialog.setNameFilters(filters);
  if (!request.fileName.empty()) dialog.selectFile(Q(request.fileName));
  // Wide enough that names, sizes and dates show whole.
  dialog.resize(820, 480);
  // If no child named "treeView" is found, the columns keep their default sizing.
  if (auto* tree = dialog.findChild<QTreeView*>("treeView")) {
    QHeaderView* h = tree->header();
    h->setStretchLastSection(false);
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < h->count(); ++c) h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  }
  // Cancelling or selecting nothing gives nullopt; otherwise the first selected path is returned.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return U(dialog.selectedFiles().first());
}

void MainWindow::Post(std::function<void()> task) {
  // Queued, so the task runs on a later turn of this object's event loop even when posted from the
  // same thread.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void MainWindow::After(int milliseconds, std::function<void()> task) {
  // Bound to the window, so the task is dropped if the window is destroyed first.
  QTimer::singleShot(milliseconds, this, std::move(task));
}

void MainWindow::Pump() {
  // Between blocks the window answers, as the flows expect; the busy flag keeps a second
  // programming click out.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// An already-true condition returns at once. Otherwise a nested event loop keeps the window
// answering and checks done every 5 ms until it holds.
void MainWindow::WaitUntil(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer check;
  connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(5);
  loop.exec();
}

void MainWindow::CloseWindow() { close(); }

void MainWindow::Beep(platform::Icon) { QApplication::beep(); }

bool MainWindow::PrintForm(const std::string& formText) {
  // The open dialog, if any, is the parent, so the print or PDF dialog stays above it.
  return chipforge::window::PrintForm(openDialog_ != nullptr ? static_cast<QWidget*>(openDialog_) : this, Q(formText));
}

bool MainWindow::SaveFormPicture(const std::string& formText, const std::string& path) {
  // On failure the person is told which path could not be written, and false is returned.
  if (FormPicture(Q(formText)).save(Q(path), "BMP")) return true;
  ui_.Message(path + ": cannot be written", U(Label(1101)), platform::Icon::kStop);
  return false;
}

void MainWindow::OpenDocument(const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); }

void MainWindow::PollDevices() {
  if (!monitor_) return;
  for (const platform::hotplug::Event& e : monitor_->Poll()) {
    // Each event is logged, then handed to the model in the order the monitor returned it.
    deviceLog_.push_back(e);
    model_->OnDeviceEvent(e);
  }
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // The model may refuse the close; then the event is ignored and the window stays open.
  if (!model_->QueryClose()) {
    e->ignore();
    return;
  }
  // Polling stops once the close goes ahead.
  if (pollTimer_ != nullptr) pollTimer_->stop();
  e->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
  // Escape never closes the window.
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The model hears only about gaining activation, not losing it; the base handler runs first.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) model_->Activated();
}

}  // namespace chipforge::window

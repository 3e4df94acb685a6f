#include "firmware_update.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "ice/protocol.h"
#include "programmer/firmware_update.h"
#include "programmer/flow_texts.h"
#include "qt_ui.h"

namespace chipforge::window {

using namespace programmer;

namespace {

// The worker's progress, queued to the window.
class PostedProgress : public ProgressObserver {
 public:
  explicit PostedProgress(std::function<void(int)> post) : post_(std::move(post)) {}
  void OnProgress(const ProgressEvent& e) override {
    if (e.kind == ProgressKind::kProgress) post_(e.percent);
    if (e.kind == ProgressKind::kStarted) post_(0);
    if (e.kind == ProgressKind::kFinished || e.kind == ProgressKind::kFailed) post_(-1);
  }

 private:
  std::function<void(int)> post_;
};

// The worker asks nobody: its outcome goes back as events.
class SilentUi : public platform::Ui {
 public:
  void Message(const std::string&, const std::string&, platform::Icon) override {}
  bool Ask(const std::string&, const std::string&, platform::Icon) override { return false; }
};

constexpr int kLoaderTries = 50;
constexpr std::chrono::milliseconds kLoaderRetryPause{1000};
constexpr std::chrono::milliseconds kLoaderLeaveLimit{20000};

}  // namespace

template <class F>
void FirmwareWorker::Post(F&& f) {
  QMetaObject::invokeMethod(receiver_, std::forward<F>(f), Qt::QueuedConnection);
}

void FirmwareWorker::Start(Driver& driver, const std::vector<uint8_t>& image, bool inLoader, bool countWaits,
                           QObject* receiver, FirmwareEvents events) {
  Join();
  receiver_ = receiver;
  events_ = std::move(events);
  running_ = true;
  thread_ = std::thread([this, &driver, image, inLoader, countWaits] {
    Run(driver, image, inLoader, countWaits);
    running_ = false;
  });
}

void FirmwareWorker::OnRemoval(uint16_t productId) {
  if (!waitMark_.exchange(false)) return;
  if (productId == kIceLoaderProductId) leftLoader_.Set();
}

void FirmwareWorker::Run(Driver& drv, const std::vector<uint8_t>& image, bool inLoader, bool countWaits) {
  platform::SystemClock systemClock;
  platform::FakeClock countingClock;
  platform::Clock& clock = countWaits ? static_cast<platform::Clock&>(countingClock) : systemClock;
  SilentUi ui;
  PostedProgress progress([this](int percent) { Post([this, percent] { events_.progress(percent); }); });
  FlowContext ctx = MakeFlowContext(drv, ui, clock, progress);
  auto fail = [this](std::string why) { Post([this, why] { events_.failed(why); }); };

  // The application's removal as it enters its loader clears the mark; the loader's removal
  // after the reset sets the event.
  waitMark_ = true;
  leftLoader_.Reset();
  if (!inLoader) {
    drv.ice->command = ice::cmd::kEnterLoader;
    if (drv.iceWrite() != 1) return fail(kFirmwareEnterFailedText);
  }
  drv.iceCloseDevice();

  int opened = 0;
  for (int attempt = 0; attempt < kLoaderTries; ++attempt) {
    opened = drv.iceCreateDevice(kIceVendorId, kIceLoaderProductId);
    if (opened == 1) break;
    if (attempt + 1 < kLoaderTries) clock.SleepFor(kLoaderRetryPause);
  }
  if (opened != 1) return fail(kFirmwareNoLoaderText);

  if (TransferFirmware(ctx, image, nullptr) != 1) {
    drv.iceCloseDevice();
    return fail(kFirmwareTransferFailedText);
  }
  Post([this] { events_.written(); });
  leftLoader_.Reset();
  waitMark_ = true;
  const bool accepted = ResetLoaderToApplication(ctx) == 1;
  if (accepted || leftLoader_.WaitFor(countWaits ? std::chrono::milliseconds(0) : kLoaderLeaveLimit)) {
    const bool closed = drv.iceCloseDevice() == 1;
    Post([this, closed] { events_.done(closed); });
    return;
  }
  drv.iceCloseDevice();
  fail(FlowText(kTextResetFailed));
}

FirmwareDialog::FirmwareDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("firmwareDialog");
  setWindowTitle(" ");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xFB, 0xD1, 0x03));
  setPalette(pal);
  setAutoFillBackground(true);

  warning_ = new QLabel(Label(1107));
  warning_->setObjectName("warning");
  QFont impact("Impact");
  impact.setStyleHint(QFont::Fantasy);
  impact.setPixelSize(40);
  impact.setWeight(QFont::DemiBold);
  warning_->setFont(impact);
  warning_->setAlignment(Qt::AlignCenter);
  warning_->setMinimumHeight(56);
  warning_->setStyleSheet("QLabel { color: red; background: black; }");
  message_ = new QLabel(Label(1131));
  message_->setObjectName("message");
  message_->setWordWrap(true);
  QFont arial("Arial");
  arial.setStyleHint(QFont::SansSerif);
  arial.setPixelSize(16);
  arial.setWeight(QFont::DemiBold);
  message_->setFont(arial);
  message_->setMinimumHeight(64);
  ok_ = new QPushButton(Label(1142));
  ok_->setObjectName("ok");
  cancel_ = new QPushButton(Label(1143));
  cancel_->setObjectName("cancel");
  ok_->setAutoDefault(false);
  cancel_->setDefault(true);
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &FirmwareDialog::Tick);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (started_) return;
    started_ = true;
    message_->setText(Label(1127));
    ok_->hide();
    cancel_->hide();
    timer_->start(100);
    if (start_) start_();
  });

  auto* text = new QVBoxLayout;
  text->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  text->addLayout(buttons);
  auto* row = new QHBoxLayout;
  row->addSpacing(64);  // the animation's place
  row->addLayout(text, 1);
  auto* v = new QVBoxLayout(this);
  v->addWidget(warning_);
  v->addLayout(row);
  setFixedSize(520, 190);
}

void FirmwareDialog::Tick() {
  dots_ = (dots_ + 1) % 11;
  message_->setText(Label(1127) + QString(dots_, '.'));
  frame_ = frame_ % 8 + 1;
  warning_->setText(frame_ % 2 == 0 ? Label(1107) : QString());
  update();
}

void FirmwareDialog::Written() {
  timer_->stop();
  frame_ = 8;
  warning_->setText(Label(1107));
  update();
  QTimer::singleShot(50, this, &QDialog::accept);
}

void FirmwareDialog::Failed(const std::string& why) {
  timer_->stop();
  frame_ = 8;
  warning_->setText(Label(1107));
  message_->setText(Q(why));
  // A way out of a failed update: the dialog can be closed and the update tried again.
  cancel_->show();
  update();
}

void FirmwareDialog::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  // The warning triangle turns through eight frames; frame 8 is the whole triangle.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(40, 111);
  p.translate(c);
  if (frame_ > 0 && frame_ < 8) p.scale(std::cos(frame_ * 3.14159265 / 8), 1.0);
  QPainterPath tri;
  tri.moveTo(0, -20);
  tri.lineTo(22, 18);
  tri.lineTo(-22, 18);
  tri.closeSubpath();
  p.fillPath(tri, QColor(0xE0, 0x20, 0x10));
  p.setPen(QPen(Qt::black, 2));
  p.drawPath(tri);
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(0, -7), QPointF(0, 5));
  p.drawPoint(QPointF(0, 12));
}

}  // namespace chipforge::window

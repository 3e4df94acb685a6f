/*
 * Turns the model's Ui calls into modal message boxes over the current parent, converts text
 * between UTF-8 std::string and QString, and paints the status field either as text or as a
 * two-tone progress bar. Message, Ask and Confirm all go through one helper that builds a
 * plain-text box, sets its default button and runs it modally, so the caller blocks until the user
 * answers. The clock's waits spin a local event loop until a single-shot timer quits it.
 */
#include "qt_ui.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include "programmer/texts.h"

namespace chipforge::window {

// The size is passed explicitly, so the whole buffer is converted, including any embedded NUL
// bytes.
QString Q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string U(const QString& text) { return text.toUtf8().toStdString(); }
QString Label(uint16_t id) {
  const std::string t = programmer::Text(id);
  return Q(std::string(programmer::TextLabel(t)));
}

namespace {

// kError and kStop both map to Critical; kNone and any value not listed fall through to NoIcon.
QMessageBox::Icon BoxIcon(platform::Icon icon) {
  switch (icon) {
    case platform::Icon::kInfo: return QMessageBox::Information;
    case platform::Icon::kWarning: return QMessageBox::Warning;
    case platform::Icon::kQuestion: return QMessageBox::Question;
    case platform::Icon::kError:
    case platform::Icon::kStop: return QMessageBox::Critical;
    case platform::Icon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

// Returns exec()'s result, the StandardButton the user chose; the plain-text format keeps markup
// in the text from being rendered as rich text.
int Show(QWidget* parent, const std::string& text, const std::string& caption, platform::Icon icon,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
  QMessageBox box(BoxIcon(icon), Q(caption), Q(text), buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(defaultButton);
  box.setObjectName("messageBox");
  return box.exec();
}

}  // namespace

void QtUi::Message(const std::string& text, const std::string& caption, platform::Icon icon) {
  Show(parent_, text, caption, icon, QMessageBox::Ok, QMessageBox::Ok);
}

// Yes is the default, so Enter answers true; any other way of closing the box gives false.
bool QtUi::Ask(const std::string& text, const std::string& caption, platform::Icon icon) {
  return Show(parent_, text, caption, icon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

bool QtUi::Confirm(const std::string& text, const std::string& caption, platform::Icon icon) {
  // The cautious answer is the default: a stray Enter never truncates or updates.
  return Show(parent_, text, caption, icon, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
         QMessageBox::Ok;
}

StatusField::StatusField(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setMinimumHeight(22);
}

QSize StatusField::sizeHint() const { return {120, 22}; }

void StatusField::SetText(const QString& text) {
  text_ = text;
  setToolTip(text);
  update();
}

void StatusField::SetPercent(int percent) {
  // Any negative value becomes -1 (no bar), and values above 100 are capped, e.g. 150 gives 100
  // and -7 gives -1.
  percent_ = percent < 0 ? -1 : std::min(percent, 100);
  update();
}

void StatusField::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  QPainter p(this);
  // One pixel in from each side horizontally, so the fill does not touch the frame.
  const QRect inner = contentsRect().adjusted(1, 0, -1, 0);
  // Without a bar the text is left-aligned and elided in the middle, so both its start and its end
  // stay visible.
  if (percent_ < 0) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(inner.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text_, Qt::ElideMiddle, inner.width() - 6));
    return;
  }
  // The split is where the filled part ends, with integer division: a 200-pixel inner width
  // starting at x=1 and 42% gives split = 1 + 84 = 85.
  const int split = inner.left() + percent_ * inner.width() / 100;
  const QRect done(inner.left(), inner.top(), split - inner.left(), inner.height());
  const QRect rest(split, inner.top(), inner.right() - split + 1, inner.height());
  p.fillRect(rest, palette().color(QPalette::Button));
  p.fillRect(done, QColor(0x3A, 0x6E, 0xA5));
  QFont courier("Courier New");
  courier.setStyleHint(QFont::Monospace);
  courier.setPixelSize(13);
  courier.setBold(true);
  p.setFont(courier);
  // The same text is drawn twice over the whole rect, clipped once to the filled part in white and
  // once to the rest in dark blue, so each character contrasts with what lies under it.
  const QString text = QString("%1 ...%2%").arg(Label(1109)).arg(percent_);
  const QRect textRect = inner;
  // save/restore returns the pen and clip to their state before the white pass, so the second pass
  // starts from it.
  p.save();
  p.setClipRect(done);
  p.setPen(Qt::white);
  p.drawText(textRect, Qt::AlignCenter, text);
  p.restore();
  p.setClipRect(rest);
  p.setPen(QColor(0x0A, 0x35, 0x6A));
  p.drawText(textRect, Qt::AlignCenter, text);
}

// The loop ends when the single-shot timer fires; meanwhile paints and timers still run but user
// input events are not processed.
void EventLoopClock::SleepFor(Duration d) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(d.count()), &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace chipforge::window

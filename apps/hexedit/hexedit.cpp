// libhexedit.so: the code buffer's hex view. Rows of sixteen bytes with their address, hex and
// ASCII columns; bytes are typed in hex (two digits per byte), the data grows by typing past
// its end up to the editable size.
#include "hexedit.h"

#include <QAbstractScrollArea>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace {

// Row width shared by painting, hit-testing and cursor motion; the byte at index i sits in row i /
// 16, column i % 16.
constexpr int kBytesPerRow = 16;

class HexViewWidget : public QAbstractScrollArea, public hexedit::HexView {
 public:
  // The fixed-pitch system font gives every character cell the width of '0', and all column
  // positions rely on that. UpdateScroll runs once so the bars match the empty data before any
  // SetData.
  explicit HexViewWidget(QWidget* parent) : QAbstractScrollArea(parent) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName("hexView");
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateScroll();
  }

  QWidget* Widget() override { return this; }

  // Resets the cursor and nibble state so the cursor cannot point past the new data. Changed()
  // then rescales the bars and calls the handler, so the program also hears of its own SetData.
  void SetData(const uint8_t* bytes, size_t length) override {
    data_.assign(bytes, bytes + length);
    cursor_ = 0;
    lowNibble_ = false;
    Changed();
  }
  size_t Length() const override { return data_.size(); }
  // Copies min(length, Length()) bytes: a 4-byte buffer over 10 bytes of data gets the first 4,
  // and 4 is returned.
  size_t CopyData(uint8_t* buffer, size_t length) const override {
    size_t n = std::min(length, data_.size());
    std::copy_n(data_.begin(), n, buffer);
    return n;
  }
  // Sums into 32 bits and keeps the low 16: the bytes 0xFF, 0xFF and 0x03 sum to 0x0201.
  uint16_t Checksum() const override {
    uint32_t sum = 0;
    for (uint8_t b : data_) sum += b;
    return static_cast<uint16_t>(sum);
  }
  // Changes only the limit for later typing and cursor moves; data already longer is kept, and
  // nothing is repainted or notified.
  void SetEditableSize(size_t size) override { editable_ = size; }
  size_t EditableSize() const override { return editable_; }
  void Clear() override {
    data_.clear();
    cursor_ = 0;
    lowNibble_ = false;
    Changed();
  }
  void SetChangeHandler(std::function<void()> handler) override { onChange_ = std::move(handler); }

 protected:
  // Draws only the rows under the viewport, taking the vertical scroll value as the first row
  // index; each row has address, hex and ASCII columns at fixed character cells.
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    const QFontMetrics fm(font());
    const int cw = fm.horizontalAdvance('0');
    const int lh = fm.height();
    const int first = verticalScrollBar()->value();
    const int rows = viewport()->height() / lh + 1;
    const int xOff = -horizontalScrollBar()->value();
    // One cell past the data is shown while the editable size allows growth: 10 bytes give 11 with
    // editable 16, and 10 with editable 10.
    const size_t shownEnd = std::max(data_.size(), std::min(editable_, data_.size() + 1));
    for (int r = 0; r < rows; ++r) {
      const size_t rowStart = static_cast<size_t>(first + r) * kBytesPerRow;
      // Row 0 is always drawn, so empty data still shows its address; later rows stop at the first
      // one starting at or past shownEnd.
      if (rowStart >= shownEnd && !(rowStart == 0)) break;
      const int y = r * lh + fm.ascent() + 2;
      p.setPen(palette().color(QPalette::PlaceholderText));
      p.drawText(xOff + cw, y, QString("%1").arg(rowStart, 6, 16, QChar('0')).toUpper());
      for (int c = 0; c < kBytesPerRow; ++c) {
        const size_t i = rowStart + static_cast<size_t>(c);
        // Hex cells start at character 9, three cells per byte, with an extra blank after the
        // eighth byte: column 7 is at 30 and column 8 at 34. ASCII cells run from 60 to 75.
        const int hx = xOff + cw * (9 + c * 3 + (c >= 8 ? 1 : 0));
        const int ax = xOff + cw * (60 + c);
        // The mark is painted before the text, even on the empty growth cell; the hex mark covers
        // only the digit being typed, one cell further right for the low digit.
        if (i == cursor_ && hasFocus()) {
          p.fillRect(hx + (lowNibble_ ? cw : 0), y - fm.ascent(), cw, lh, palette().color(QPalette::Highlight));
          p.fillRect(ax, y - fm.ascent(), cw, lh, palette().color(QPalette::Midlight));
        }
        if (i >= data_.size()) continue;
        p.setPen(palette().color(QPalette::Text));
        p.drawText(hx, y, QString("%1").arg(data_[i], 2, 16, QChar('0')).toUpper());
        // Only printable ASCII from 0x20 to 0x7E is shown as itself; every other byte appears as
        // '.'.
        const char ch = data_[i] >= 0x20 && data_[i] < 0x7F ? static_cast<char>(data_[i]) : '.';
        p.drawText(ax, y, QString(QChar(ch)));
      }
    }
  }

  void resizeEvent(QResizeEvent* e) override {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScroll();
  }

  // Uses the same cell positions as paintEvent, shifted by the horizontal scroll; a click on a
  // byte's two hex cells or on its ASCII cell selects that byte.
  void mousePressEvent(QMouseEvent* e) override {
    const QFontMetrics fm(font());
    const int cw = fm.horizontalAdvance('0');
    const int x = static_cast<int>(e->position().x()) + horizontalScrollBar()->value();
    const int row = verticalScrollBar()->value() + static_cast<int>(e->position().y()) / fm.height();
    int col = -1;
    for (int c = 0; c < kBytesPerRow; ++c) {
      const int hx = cw * (9 + c * 3 + (c >= 8 ? 1 : 0));
      const int ax = cw * (60 + c);
      if ((x >= hx && x < hx + 2 * cw) || (x >= ax && x < ax + cw)) col = c;
    }
    if (col < 0) return;
    const size_t at = static_cast<size_t>(row) * kBytesPerRow + static_cast<size_t>(col);
    // Accepts an existing byte, or the cell just past the data only while the data is shorter than
    // the editable size.
    if (at <= data_.size() && at < std::max<size_t>(editable_, data_.size())) {
      cursor_ = at;
      lowNibble_ = false;
      viewport()->update();
    }
  }

  // A one-character text that parses in base 16 is typed as a digit; anything else is tried as a
  // navigation key and otherwise passed to the scroll area.
  void keyPressEvent(QKeyEvent* e) override {
    const QString t = e->text();
    bool ok = false;
    const int digit = t.size() == 1 ? t.toInt(&ok, 16) : -1;
    if (ok && digit >= 0) {
      TypeNibble(static_cast<uint8_t>(digit));
      return;
    }
    // The furthest cursor position: the last byte, or one past it while the data may still grow.
    // 10 bytes give 10 with editable 16, and 9 with editable 10.
    size_t limit = data_.empty() ? 0 : data_.size() - 1;
    if (data_.size() < editable_) limit = data_.size();
    switch (e->key()) {
      case Qt::Key_Left: Move(cursor_ > 0 ? cursor_ - 1 : 0, limit); return;
      case Qt::Key_Right: Move(cursor_ + 1, limit); return;
      case Qt::Key_Up: Move(cursor_ >= kBytesPerRow ? cursor_ - kBytesPerRow : cursor_, limit); return;
      case Qt::Key_Down: Move(cursor_ + kBytesPerRow, limit); return;
      // Page keys jump 16 rows (256 bytes); Up and PageUp stay put or stop at 0 rather than wrap
      // below zero.
      case Qt::Key_PageDown: Move(cursor_ + kBytesPerRow * 16, limit); return;
      case Qt::Key_PageUp: Move(cursor_ >= kBytesPerRow * 16 ? cursor_ - kBytesPerRow * 16 : 0, limit); return;
      case Qt::Key_Home: Move(0, limit); return;
      case Qt::Key_End: Move(limit, limit); return;
      default: QAbstractScrollArea::keyPressEvent(e);
    }
  }

 private:
  // At the cell past the data a 0xFF byte is appended first, so typing only the high digit '3'
  // gives 0x3F. The low digit completes the byte and moves on, except at the last editable byte:
  // there the cursor stays and the next digit rewrites that byte.
  void TypeNibble(uint8_t digit) {
    if (cursor_ >= editable_) return;
    if (cursor_ == data_.size()) data_.push_back(0xFF);
    uint8_t& b = data_[cursor_];
    b = lowNibble_ ? static_cast<uint8_t>((b & 0xF0) | digit) : static_cast<uint8_t>((b & 0x0F) | (digit << 4));
    if (!lowNibble_) {
      lowNibble_ = true;
    } else {
      lowNibble_ = false;
      if (cursor_ + 1 < editable_) ++cursor_;
    }
    // The handler runs after each digit, not only after a full byte.
    Changed();
    EnsureVisible();
  }
  void Move(size_t to, size_t limit) {
    cursor_ = std::min(to, limit);
    lowNibble_ = false;
    EnsureVisible();
    viewport()->update();
  }
  // Scrolls the least needed to bring the cursor's row among the fully visible rows; at least one
  // row counts as visible, so a tiny viewport still scrolls.
  void EnsureVisible() {
    const int row = static_cast<int>(cursor_ / kBytesPerRow);
    const int visible = std::max(1, viewport()->height() / QFontMetrics(font()).height());
    QScrollBar* v = verticalScrollBar();
    if (row < v->value()) v->setValue(row);
    if (row >= v->value() + visible) v->setValue(row - visible + 1);
  }
  // Counts (size + 16) / 16 rows, one more than full rows need, so the growth cell after a full
  // last row can be reached: 16 bytes give 2 rows. The horizontal range covers 78 character cells.
  void UpdateScroll() {
    const QFontMetrics fm(font());
    const int rows = static_cast<int>((data_.size() + kBytesPerRow) / kBytesPerRow);
    const int visible = std::max(1, viewport()->height() / fm.height());
    verticalScrollBar()->setRange(0, std::max(0, rows - visible));
    verticalScrollBar()->setPageStep(visible);
    const int width = fm.horizontalAdvance('0') * 78;
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
  }
  // Scroll ranges are updated before the repaint is queued and the handler runs.
  void Changed() {
    UpdateScroll();
    viewport()->update();
    if (onChange_) onChange_();
  }

  std::vector<uint8_t> data_;
  size_t editable_ = 0;
  size_t cursor_ = 0;
  bool lowNibble_ = false;
  std::function<void()> onChange_;
};

}  // namespace

// C linkage and default visibility keep the name hexedit_create unmangled and exported, so the
// program can look it up by name; the widget belongs to the given parent.
extern "C" __attribute__((visibility("default"))) hexedit::HexView* hexedit_create(QWidget* parent) {
  return new HexViewWidget(parent);
}

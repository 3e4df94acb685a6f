/*
 * Gives the firmware-update dialog its Qt look on top of ModelDialog. The constructor restyles the
 * warning and message labels the binding already holds, sets them beside the OK and cancel
 * buttons, and fixes the dialog's size. paintEvent then draws the warning triangle in the 64-pixel
 * gap left at the start of the text row, squeezed sideways by the model's current frame so it
 * seems to turn. WarningFont picks the band's face from the model's list.
 */
#include "firmware_update.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "qt_ui.h"

namespace chipforge::window {

using namespace programmer;

// Walks the model's faces in order and keeps the first name the font database lists (case
// ignored). If none is present it falls back to the system's general font, and either way forces
// 40-pixel bold condensed sans-serif.
QFont WarningFont() {
  const QStringList families = QFontDatabase::families();
  QString chosen;
  for (const std::string& f : FirmwareDialogModel::WarningFonts()) {
    // A family is taken only when the system has it under that very name: a fallback that the
    // font system substitutes may be a symbol face.
    if (families.contains(Q(f), Qt::CaseInsensitive)) {
      chosen = Q(f);
      break;
    }
  }
  QFont font = chosen.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(chosen);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(40);
  font.setWeight(QFont::Bold);
  font.setStretch(QFont::Condensed);
  return font;
}

FirmwareDialog::FirmwareDialog(QWidget* parent, FirmwareDialogModel& model) : ModelDialog(parent, model) {
  setObjectName("firmwareDialog");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xFB, 0xD1, 0x03));
  setPalette(pal);
  setAutoFillBackground(true);

  // The binding must already hold a label under kFwWarning (and kFwMessage below): As uses
  // dynamic_cast, so a missing id or another widget type yields null.
  auto* warning = binding_.As<QLabel>(ctl::kFwWarning);
  warning->setFont(WarningFont());
  warning->setAlignment(Qt::AlignCenter);
  warning->setMinimumHeight(56);
  warning->setStyleSheet("QLabel { color: red; background: black; }");
  auto* message = binding_.As<QLabel>(ctl::kFwMessage);
  message->setWordWrap(true);
  QFont arial("Arial");
  arial.setStyleHint(QFont::SansSerif);
  arial.setPixelSize(16);
  arial.setWeight(QFont::DemiBold);
  message->setFont(arial);
  message->setMinimumHeight(64);

  auto* text = new QVBoxLayout;
  text->addWidget(message);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(binding_.Widget(ctl::kFwOk));
  buttons->addWidget(binding_.Widget(ctl::kFwCancel));
  text->addLayout(buttons);
  auto* row = new QHBoxLayout;
  row->addSpacing(64);  // the animation's place
  row->addLayout(text, 1);
  auto* v = new QVBoxLayout(this);
  v->addWidget(warning);
  v->addLayout(row);
  // The triangle is painted at fixed coordinates, so it only lands in its gap while the dialog
  // keeps this fixed size.
  setFixedSize(520, 190);
}

void FirmwareDialog::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  // The warning triangle turns through eight frames; frame 8 is the whole triangle.
  const int frame = Frame();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The triangle's vertices are given around this origin, so the horizontal scale below pivots on
  // its vertical axis.
  p.translate(QPointF(40, 111));
  // The scale is cos(frame·π/8): frame 2 gives about 0.71, frame 4 gives 0 (edge-on), frames 5 to
  // 7 are negative and draw it mirrored. Frame 0, frame 8 and any other value draw it unscaled.
  if (frame > 0 && frame < 8) p.scale(std::cos(frame * 3.14159265 / 8), 1.0);
  QPainterPath tri;
  tri.moveTo(0, -20);
  tri.lineTo(22, 18);
  tri.lineTo(-22, 18);
  tri.closeSubpath();
  p.fillPath(tri, QColor(0xE0, 0x20, 0x10));
  p.setPen(QPen(Qt::black, 2));
  p.drawPath(tri);
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  // The white stroke and dot make an exclamation mark inside the triangle.
  p.drawLine(QPointF(0, -7), QPointF(0, 5));
  p.drawPoint(QPointF(0, 12));
}

}  // namespace chipforge::window

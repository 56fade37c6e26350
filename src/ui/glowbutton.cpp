/*
 * Paints a push button entirely by hand: a vertical gradient chosen by its state, a one-pixel
 * border, a dotted focus rectangle, and an optional picture centred together with the text as one
 * block. setPicture stores the pixmap and asks for a repaint.
 */
#include "ui/glowbutton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionButton>

// Hover tracking makes the button repaint when the mouse enters or leaves, which the underMouse
// test in paintEvent depends on.
GlowButton::GlowButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setAttribute(Qt::WA_Hover); }

void GlowButton::setPicture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void GlowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Shrunk by one pixel at the right and bottom so that the drawn border stays inside the widget.
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  const bool pressed = isDown() || isChecked();
  // A disabled button never lights, yet a disabled button that is down or checked still gets the
  // pressed gradient.
  const bool lit = isEnabled() && (pressed || underMouse());
  QLinearGradient fill(0, 0, 0, height());
  if (pressed) {
    fill.setColorAt(0, QColor(176, 206, 240));
    fill.setColorAt(1, QColor(214, 231, 250));
  } else if (lit) {
    fill.setColorAt(0, QColor(232, 242, 254));
    fill.setColorAt(0.5, QColor(208, 227, 250));
    fill.setColorAt(1, QColor(188, 214, 246));
  } else {
    fill.setColorAt(0, QColor(250, 251, 253));
    fill.setColorAt(1, QColor(230, 234, 241));
  }
  painter.fillRect(frame, fill);
  painter.setPen(lit ? QColor(160, 168, 180) : QColor(184, 190, 200));
  painter.drawRect(frame);
  if (hasFocus()) {
    painter.setPen(QPen(QColor(120, 150, 200), 1, Qt::DotLine));
    painter.drawRect(frame.adjusted(2, 2, -2, -2));
  }
  const int gap = picture_.isNull() ? 0 : 5;
  // Sizes are in device-independent pixels: a 40×32 pixmap at ratio 2 takes 20×16.
  const int pictureWidth = picture_.isNull() ? 0 : qRound(picture_.width() / picture_.devicePixelRatio());
  const int pictureHeight = picture_.isNull() ? 0 : qRound(picture_.height() / picture_.devicePixelRatio());
  const int textWidth = fontMetrics().horizontalAdvance(text());
  // Centres picture, gap and text as one block: a width of 233 with a 20-pixel picture, a gap of 5
  // and 100 pixels of text gives x = (233 − 20 − 5 − 100) / 2 = 54.
  int x = (width() - pictureWidth - gap - textWidth) / 2;
  if (!picture_.isNull()) {
    painter.drawPixmap(x, (height() - pictureHeight) / 2, picture_);
    x += pictureWidth + gap;
  }
  painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : QColor(150, 150, 150));
  painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

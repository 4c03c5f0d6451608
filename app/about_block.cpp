#include "app/about_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <initializer_list>

#include "widgets/named.h"

namespace {

const QColor kLinkBlue(0, 0, 255);
constexpr int PictureWidth = 128;
constexpr int PictureHeight = 80;

// The picture of the about block: a frame on the bus, drawn for this
// program, scaled to its box without distortion.
class TPictureBox final : public QWidget {
 public:
  TPictureBox() : picture_(Draw()) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize s = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect r(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.drawPixmap(r, picture_);
  }

 private:
  static QPixmap Draw() {
    QPixmap pm(240, 150);
    pm.fill(QColor(18, 32, 52));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The two bus wires with their differential swing: dominant bits pull
    // CAN_H up and CAN_L down.
    const int bits[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1};
    QPainterPath hi, lo;
    const int x0 = 12, step = 13, yRec = 75, swing = 22;
    hi.moveTo(x0, yRec);
    lo.moveTo(x0, yRec);
    int x = x0;
    for (int b : bits) {
      const int yh = b ? yRec : yRec - swing, yl = b ? yRec : yRec + swing;
      hi.lineTo(x, yh);
      lo.lineTo(x, yl);
      x += step;
      hi.lineTo(x, yh);
      lo.lineTo(x, yl);
    }
    p.setPen(QPen(QColor(255, 196, 0), 2.5));
    p.drawPath(hi);
    p.setPen(QPen(QColor(0, 200, 255), 2.5));
    p.drawPath(lo);
    // Two nodes hanging on the bus.
    p.setPen(QPen(QColor(200, 210, 220), 2));
    for (int nx : {40, 190}) {
      p.drawLine(nx, 110, nx, 124);
      p.setBrush(QColor(40, 70, 105));
      p.drawRoundedRect(nx - 18, 124, 36, 18, 4, 4);
    }
    p.drawLine(20, 110, 220, 110);
    p.setFont(NamedFont("Tahoma", QFont::SansSerif, 26, true));
    p.setPen(QColor(235, 240, 245));
    p.drawText(QRect(0, 4, 240, 36), Qt::AlignCenter, QStringLiteral("ZORVAN"));
    return pm;
  }

  QPixmap picture_;
};

// A label that reports a click.
class TClickLabel final : public QLabel {
 public:
  explicit TClickLabel(const QString& text) : QLabel(text) {}
  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    QLabel::mousePressEvent(e);
    if (OnClick) OnClick();
  }
};

}  // namespace

TAboutBlock::TAboutBlock(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AboutBlock"));
  auto* about = new QHBoxLayout(this);
  about->setContentsMargins(0, 0, 0, 0);
  Image1 = Named(new TPictureBox, "Image1");
  Image1->setFixedSize(PictureWidth, PictureHeight);
  about->addWidget(Image1);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  Label12 = Label("Label12", QStringLiteral("Zorvan Scanner \u2122  2024-2026  V "));
  Label13 = Label("Label13", QStringLiteral("Zorvan Scanner project"));
  Label15 =
      Label("Label15", QStringLiteral("Questions and reports: support@zorvan-scanner.example.org"));
  auto* link = new TClickLabel(QString::fromLatin1(WebAddress));
  Label14 = Named<QLabel>(link, "Label14");
  link->OnClick = [this] {
    if (OnWebAddressClick) OnWebAddressClick();
  };
  // Only these two are set: family and size come from the window.
  QFont lf;
  lf.setBold(true);
  lf.setUnderline(true);
  Label14->setFont(lf);
  SetTextColour(Label14, kLinkBlue);
  Label14->setCursor(Qt::PointingHandCursor);
  for (QLabel* l : {Label12, Label13, Label15, Label14}) texts->addWidget(l);
  texts->addStretch(1);
  about->addLayout(texts, 1);
}

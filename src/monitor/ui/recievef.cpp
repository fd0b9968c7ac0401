#include "monitor/ui/recievef.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "monitor/ui/winfuncties.h"

namespace korvane {

TRecieveForm* RecieveForm = nullptr;

namespace {

const QSize kOuterSize(432, 168);

QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top) {
  auto* label = new QLabel(QString::fromLatin1(caption), parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

void MakeBoldNavy(QLabel* label, int pixelSize) {
  QFont font = label->font();
  font.setBold(true);
  if (pixelSize > 0) font.setPixelSize(pixelSize);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
  label->setPalette(palette);
}

}  // namespace

TRecieveForm::TRecieveForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral(" Recieve System Excusieve Messages"));
  // The main window's font, so the labels keep their places: "Bytes
  // Recieved:" ends before the count.
  setFont(ProportionalFont(11));
  setModal(true);
  // Outer size 432 x 168 at 120, 183 on the screen, set again once the
  // window manager has framed the dialog (showEvent).
  move(120, 183);
  resize(kOuterSize);

  Label3 = MakeLabel(this, "[Enter] or Press [Start] on Unit to start Recieving Dump.", 60, 14);
  MakeBoldNavy(Label3, 0);
  Label3->adjustSize();
  Label1 = MakeLabel(this, "Bytes Recieved: ", 60, 50);

  StRecv = new QLabel(QStringLiteral("0"), this);
  StRecv->setGeometry(147, 48, 72, 18);
  StRecv->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StRecv->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  MakeBoldNavy(StRecv, 13);

  Label4 = MakeLabel(this, "Space for 500.000 bytes", 256, 50);

  BDone = new QPushButton(QStringLiteral("Done"), this);
  BDone->setGeometry(146, 70, 73, 23);
  BDone->setDefault(true);
  BDone->setFocus();
  connect(BDone, &QPushButton::clicked, this, &QDialog::accept);

  Label2 =
      MakeLabel(this, "Press Done when bytes do not increment for more than 3 seconds", 60, 102);
}

void TRecieveForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  SetOuterSize(this, kOuterSize);
}

void TRecieveForm::keyPressEvent(QKeyEvent* event) {
  // The dialog has no Cancel: a reception ends with Done or the close box, not
  // with a stray Escape in the middle of a dump.
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace korvane

#include "monitor/ui/monitorwidgets.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "controls/colors.h"
#include "controls/lineview.h"
#include "controls/spincw0r.h"
#include "controls/updown.h"
#include "monitor/core/eventhistory.h"
#include "monitor/core/sysexsend.h"
#include "monitor/ui/clocklabels.h"
#include "monitor/ui/filterdialog.h"
#include "monitor/ui/logpanel.h"
#include "monitor/ui/winfuncties.h"

namespace korvane {

namespace {

constexpr int kStatusBarHeight = 19;
// Timer1's own interval, and that of the status texts and of the look at the
// ports: started together, the three come due together (Qt rounds a coarse
// timer's timeouts to the same marks), so an idle window wakes five times a
// second rather than twelve; the wake-ups, not the work, are what it costs.
constexpr int kTickMs = 196;
// Within two seconds of a port coming or going the lists show it; each look
// costs the UI thread well under a millisecond (docs/performance.md).
constexpr int kPortWatchMs = kTickMs;

const QColor kLampRed(255, 0, 0);
const QColor kLampLime(0, 255, 0);
const QColor kActiveLit(255, 0, 0);
const QColor kActiveOut(128, 0, 0);

// Terminal and Courier New of the original layout: a fixed-pitch font.
QFont FixedFont(int pixelSize, bool bold = false) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// A label that takes the size of its text, from its top-left corner.
void AutoSize(QLabel* label) {
  label->resize(label->sizeHint());
}

void SetColors(QWidget* widget, const QColor* background, const QColor* text) {
  QPalette palette = widget->palette();
  if (background != nullptr) {
    palette.setColor(QPalette::Window, *background);
    palette.setColor(QPalette::Base, *background);
    widget->setAutoFillBackground(true);
  }
  if (text != nullptr) {
    palette.setColor(QPalette::WindowText, *text);
    palette.setColor(QPalette::Text, *text);
  }
  widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const char* text, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setGeometry(left, top, width, height);
  return label;
}

QTimer* MakeTimer(QObject* parent, int intervalMs) {
  auto* timer = new QTimer(parent);
  timer->setInterval(intervalMs);
  return timer;
}

}  // namespace

void TMonitorWidgets::MakeComponents(QMainWindow& window, TClockLabels& clock, TLogPanel& log) {
  window.setWindowTitle(QStringLiteral(
      "  Midi SMPTE / Data / Sysex Monitor    (use ctrl-c or ctrl-v to copy or paste)."));
  window.setFont(ProportionalFont(11));
  QPalette windowPalette = window.palette();
  windowPalette.setColor(QPalette::WindowText, Qt::black);
  window.setPalette(windowPalette);

  auto* client = new QWidget(&window);
  window.setCentralWidget(client);

  pnlColumnHeading = new QWidget(client);
  pnlColumnHeading->setGeometry(0, 0, kClientWidth, kPanelHeight);
  QWidget* panel = pnlColumnHeading;

  Ltc = MakeLabel(panel, "00:00:00:00", 3, 3, 186, 28);
  Ltc->setAlignment(Qt::AlignCenter);
  Ltc->setFont(FixedFont(27, true));
  {
    const QColor black(0, 0, 0), aqua(0, 255, 255);
    SetColors(Ltc, &black, &aqua);
  }
  Ltc->setContextMenuPolicy(Qt::CustomContextMenu);

  Label4 = MakeLabel(panel, "Active sensing", 211, 6, 69, 13);
  AutoSize(Label4);
  Lactive = MakeLabel(panel, "", 288, 10, 21, 8);
  SetColors(Lactive, &kActiveOut, nullptr);
  clock.Build(panel);
  clock.Lrate->setFont(FixedFont(10));

  SpTimer = new TSpincw0R(panel);
  SpTimer->setGeometry(287, 21, 48, 22);
  SpTimer->SetBKColor(clBtnFace);
  SpTimer->SetLedOffCol(RgbColor(128, 128, 128));
  // Applied before OnChange is bound, as a stored form does: the maximum is
  // still 127 when 1000 arrives, and nothing reaches the timer yet.
  SpTimer->SetValue(1000);
  SpTimer->SetMaxValue(6000);
  SpTimer->SetMinValue(1);
  SpTimer->setToolTip(QStringLiteral("lamp timer, ms"));

  UpDown1 = new TUpDown(panel);
  UpDown1->setGeometry(333, 21, 10, 21);
  UpDown1->SetRange(1, 6000);
  UpDown1->SetPosition(6);
  UpDown1->SetWrap(false);

  SBframes = new QToolButton(panel);
  SBframes->setGeometry(154, 30, 29, 8);
  SBframes->setText(QStringLiteral("- - -"));
  SBframes->setCheckable(true);
  SBframes->setAutoRaise(true);
  SBframes->setFocusPolicy(Qt::NoFocus);

  lvorig = MakeLabel(panel, "", 6, 34, 324, 15);
  Lmess = MakeLabel(panel, "", 6, 49, 324, 15);
  for (QLabel* label : {lvorig, Lmess}) {
    label->setFont(FixedFont(12));
    label->setTextFormat(Qt::PlainText);
  }
  clock.SetSmallViewLine(lvorig);

  Label1 = MakeLabel(panel, "Timestmp  Mess      Dt1  Dt2     Description", 5, 67, 352, 12);
  Label1->setFont(FixedFont(12));
  AutoSize(Label1);
  // Over the log's decoded column (48 characters in, past the log's 4-pixel
  // margin), one row above the heading where nothing else stands; never left
  // of the small view's lines.
  LdecodedHeading = new QLabel(QStringLiteral("Decoded"), panel);
  LdecodedHeading->setFont(FixedFont(12));
  LdecodedHeading->setTextFormat(Qt::PlainText);
  AutoSize(LdecodedHeading);
  LdecodedHeading->move(
      std::max(4 + QFontMetrics(FixedFont(12)).horizontalAdvance(QString(48, u' ')), 334), 52);
  LdecodedHeading->hide();

  cmbInput = new QComboBox(panel);
  cmbInput->setGeometry(400, 3, 136, 21);
  cmbInput->setMaxVisibleItems(12);
  Label2 = MakeLabel(panel, "Select In-port:", 401, 25, 66, 13);
  AutoSize(Label2);
  lopen = MakeLabel(panel, " Closed ", 475, 26, 38, 13);

  cmbOutput = new QComboBox(panel);
  cmbOutput->setGeometry(541, 3, 136, 21);
  cmbOutput->setMaxVisibleItems(12);
  Label3 = MakeLabel(panel, "Select Out-port:", 540, 26, 74, 13);
  AutoSize(Label3);
  lout = MakeLabel(panel, " Closed ", 619, 26, 38, 13);
  ShowPortLamp(lopen, false);
  ShowPortLamp(lout, false);
  // A name cut to the picker's width, or by the system's 31 bytes, is read
  // whole in its tooltip.
  for (QComboBox* combo : {cmbInput, cmbOutput})
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo](int at) {
      const QString whole = combo->itemData(at, Qt::ToolTipRole).toString();
      combo->setToolTip(whole.isEmpty() ? combo->currentText() : whole);
    });

  // Right-aligned on its right edge (467); wider to the left than the
  // original 67 so that the text and a six-digit count are never cut off.
  Lwritten = MakeLabel(panel, "Bytes written: ", 360, 66, 107, 13);
  Lwritten->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  QWidget::setTabOrder(cmbInput, cmbOutput);
  QWidget::setTabOrder(cmbOutput, UpDown1);
  QWidget::setTabOrder(UpDown1, SpTimer);

  StatusBar = new QStatusBar(&window);
  StatusBar->setFixedHeight(kStatusBarHeight);
  window.setStatusBar(StatusBar);
  auto* statusText = new QLabel(StatusBar);
  statusText->setObjectName(QStringLiteral("StatusText"));
  statusText->setTextFormat(Qt::PlainText);
  // A long text (a file path, the overflow notice) is cut at the window's
  // edge; it must never widen the window or hold it wider than the 200-pixel
  // timecode view.
  statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusText->setMinimumWidth(0);
  StatusBar->addWidget(statusText, 1);

  log.Build(client, StatusBar, lvorig, Lmess);
  Memo1 = log.View;
  Memo1->setFont(FixedFont(12));
  {
    const QColor background(10, 70, 4), lime(0, 255, 0);
    SetColors(Memo1, &background, &lime);
  }

  LogStatusTimer = MakeTimer(&window, kTickMs);
  Timer1 = MakeTimer(&window, kTickMs);
  PortTimer = MakeTimer(&window, kPortWatchMs);

  OpenDialog1 = std::make_unique<TFileDialog>(TFileDialogKind::Open);
  OpenDialog1->Title = "Save Sysex File";
  OpenDialog1->Filter = "Sysex Files|*.syx|All Files|*.*";
  OpenDialog1->DefaultExt = "*.syx";
  OpenDialog1->OverwritePrompt = true;
  OpenDialog1->HideReadOnly = true;
  OpenDialog1->CreatePrompt = true;
  SaveDialog1 = std::make_unique<TFileDialog>(TFileDialogKind::Save);
  SaveDialog1->HideReadOnly = true;
  SaveLogDialog1 = std::make_unique<TFileDialog>(TFileDialogKind::Save);
  SaveLogDialog1->Title = "Save Log";
  // The log as plain text, or as CSV for a spreadsheet.
  SaveLogDialog1->Filter = "Text files|*.txt|CSV|*.csv|All Files|*.*";
  SaveLogDialog1->DefaultExt = "*.txt";
  SaveLogDialog1->OverwritePrompt = true;
  SaveLogDialog1->HideReadOnly = true;
  SaveLogDialog1->OptionText = "&Whole system-exclusive messages, one line each";
}

void ShowPortLamp(QLabel* lamp, bool open) {
  lamp->setText(QString::fromLatin1(open ? " Open " : " Closed "));
  const QColor black(0, 0, 0);
  SetColors(lamp, open ? &kLampLime : &kLampRed, &black);
  AutoSize(lamp);
}

void ShowActiveLamp(QLabel* lamp, bool lit) {
  SetColors(lamp, lit ? &kActiveLit : &kActiveOut, nullptr);
}

std::optional<int> AskHistorySizeInDialog(QWidget* parent, int current) {
  bool ok = false;
  const int size = QInputDialog::getInt(parent, QStringLiteral("History"),
                                        QStringLiteral("Events the log keeps (255 to 1000000):"),
                                        current, static_cast<int>(TEventHistory::kDefaultCapacity),
                                        static_cast<int>(TEventHistory::kMaxCapacity), 1000, &ok);
  if (!ok) return std::nullopt;
  return size;
}

std::optional<TEventFilter> AskFilterInDialog(QWidget* parent, const TEventFilter& current) {
  TFilterDialog dialog(current, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Filter();
}

std::optional<int> AskSendDelayInDialog(QWidget* parent, int current) {
  bool ok = false;
  const int delay =
      QInputDialog::getInt(parent, QStringLiteral("Send Delay"),
                           QStringLiteral("Pause between sent messages in ms (0 to 2000):"),
                           current, kSendDelayMin, kSendDelayMax, 10, &ok);
  if (!ok) return std::nullopt;
  return delay;
}

}  // namespace korvane

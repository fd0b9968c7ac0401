#include "monitor/ui/sendsyxf.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>

#include "monitor/ui/errorreport.h"
#include "monitor/ui/winfuncties.h"

namespace korvane {

namespace {
using Clock = TSysexPacer::Clock;
}  // namespace

TSendSyxForm::TSendSyxForm(TMidiOutput& output, std::span<const std::uint8_t> buffer,
                           std::chrono::milliseconds delay, QWidget* parent)
    : QDialog(parent), output_(output), pacer_(buffer, SplitSysex(buffer), delay) {
  setWindowTitle(QStringLiteral("Send SYX"));
  setFont(ProportionalFont(11));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  LProgress = new QLabel(this);
  LProgress->setTextFormat(Qt::PlainText);
  LProgress->setMinimumWidth(260);
  Progress = new QProgressBar(this);
  // Counted in bytes: a dump of a few long messages moves smoothly too.
  Progress->setRange(0, static_cast<int>(std::min<std::size_t>(pacer_.ByteCount(), INT32_MAX)));
  BCancel = new QPushButton(QStringLiteral("Cancel"), this);
  layout->addWidget(LProgress);
  layout->addWidget(Progress);
  layout->addWidget(BCancel, 0, Qt::AlignRight);
  connect(BCancel, &QPushButton::clicked, this, [this] { Cancel(); });

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  // The pause is kept to the millisecond; a coarse timer could end it early.
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, [this] { RunGuarded([this] { Step(); }); });
  ShowProgress();
}

void TSendSyxForm::Start() {
  handle_ = output_.Handle();
  pacer_.Start(Clock::now());
  show();
  Step();
}

void TSendSyxForm::OutputDone() {
  // Thru may have long messages of its own on the same port; the one sent
  // here is done at the latest when none is left.
  if (pacer_.State() != TSysexPacer::TState::AwaitingDone || output_.LongMessagesInFlight() > 0)
    return;
  pacer_.MessageDone(Clock::now());
  Step();
}

void TSendSyxForm::Cancel() {
  pacer_.Cancel();
  Step();
}

void TSendSyxForm::reject() {
  Cancel();
}

void TSendSyxForm::Step() {
  while (!ended_) {
    const TSysexPacer::TAction action = pacer_.Next(Clock::now());
    switch (action.Kind) {
      case TSysexPacer::TAction::TKind::Send:
        // A port closed or replaced meanwhile (by the user or because its
        // device vanished) must not get the rest of a dump meant for another.
        if (output_.State() != TPortState::stOpen || output_.Handle() != handle_) {
          pacer_.Fail("the output port was closed");
          break;
        }
        try {
          output_.SendLong(action.Bytes.data(), static_cast<std::uint16_t>(action.Bytes.size()));
        } catch (const std::exception& e) {
          pacer_.Fail(e.what());
          break;
        }
        pacer_.MessageSent(Clock::now());
        // A driver may report the message done before SendLong returns.
        if (output_.LongMessagesInFlight() == 0) pacer_.MessageDone(Clock::now());
        ShowProgress();
        break;
      case TSysexPacer::TAction::TKind::Wait: {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(action.Until - Clock::now());
        timer_->start(static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        return;
      }
      case TSysexPacer::TAction::TKind::Done:
        End();
        return;
    }
  }
}

void TSendSyxForm::ShowProgress() {
  const QLocale english(QLocale::English);
  LProgress->setText(QStringLiteral("Message %1 of %2, %3 bytes sent")
                         .arg(english.toString(static_cast<qulonglong>(pacer_.MessagesSent())),
                              english.toString(static_cast<qulonglong>(pacer_.MessageCount())),
                              english.toString(static_cast<qulonglong>(pacer_.BytesSent()))));
  Progress->setValue(static_cast<int>(std::min<std::size_t>(pacer_.BytesSent(), INT32_MAX)));
}

void TSendSyxForm::End() {
  if (ended_) return;
  ended_ = true;
  timer_->stop();
  ShowProgress();
  hide();
  if (OnEnd) OnEnd(*this);
}

}  // namespace korvane

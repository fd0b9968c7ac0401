#include "monitor/ui/clocklabels.h"

#include <QLabel>
#include <QWidget>

#include "monitor/core/monitorstate.h"

namespace korvane {

void TClockLabels::Build(QWidget* panel) {
  panel_ = panel;
  // In free space beside the lamp and under the timecode.
  Ltempo = new QLabel(panel);
  Ltempo->setGeometry(313, 5, 85, 13);
  Ltransport = new QLabel(panel);
  Ltransport->setGeometry(345, 24, 53, 13);
  Lrate = new QLabel(panel);
  Lrate->setGeometry(6, 34, 147, 13);
  for (QLabel* label : {Ltempo, Ltransport, Lrate}) {
    label->setTextFormat(Qt::PlainText);
    label->hide();
  }
}

void TClockLabels::ShowAll() {
  ShowRate();
  ShowTransport();
  UpdateTempo();
}

void TClockLabels::ShowRate() {
  const QString text = QString::fromStdString(live_.RateText());
  if (Lrate->text() != text) Lrate->setText(text);
  // The small view's lines sit where it goes, and the timecode view has no
  // room under the time. In the normal view it takes the place of the small
  // view's upper line, which is blank there.
  const bool visible = !text.isEmpty() && extras_.TempoAndRate && MonitorState.SmallView == 0 &&
                       MonitorState.TcView == 0;
  if (Lrate->isVisibleTo(panel_) != visible) Lrate->setVisible(visible);
  if (smallViewLine_ != nullptr && smallViewLine_->isVisibleTo(panel_) == visible)
    smallViewLine_->setVisible(!visible);
}

void TClockLabels::TransportChanged() {
  Ltransport->setText(QString::fromLatin1(live_.Tempo().TransportText()));
  ShowTransport();
}

void TClockLabels::ShowTransport() {
  const bool visible =
      !Ltransport->text().isEmpty() && extras_.TempoAndRate && MonitorState.TcView == 0;
  if (Ltransport->isVisibleTo(panel_) != visible) Ltransport->setVisible(visible);
}

void TClockLabels::UpdateTempo() {
  const QString text = QString::fromStdString(live_.TempoText(SteadyMilliseconds()));
  if (Ltempo->text() != text) Ltempo->setText(text);
  // Beside the lamp, off the 200-pixel timecode view's width.
  const bool visible = !text.isEmpty() && extras_.TempoAndRate && MonitorState.TcView == 0;
  if (Ltempo->isVisibleTo(panel_) != visible) Ltempo->setVisible(visible);
}

}  // namespace korvane
